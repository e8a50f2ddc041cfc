#pragma once
// The name this device signs with on a board: the "Your name on this board" field of the sheets that start or join
// a board, and the row of chips with the names the user already signs with elsewhere.
#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/Published.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace vosperine {
class BoardModel;
}

namespace vosperine::ui {

// The default name for a new board: the author of the most recently added board (trimmed of spaces and tabs; boards
// without a date count as the oldest, ties keep the stored order), else the system's user name.
std::string suggestedAuthor(const BoardModel& model);

// A name offered in "Names you use:": the name on a capsule of the primary colour at a low opacity, the capsule its
// hit area. It is as wide as its name; when the row is narrower it gives way and the name ends in "…" (whole in the
// tooltip).
class NameChip : public QAbstractButton {
 public:
  NameChip(const QString& name, QWidget* parent);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The name as drawn at the chip's width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

// "Names you use:" and one chip per offered name except the one the bound field already holds (trimmed of spaces
// and tabs). A chip replaces the field's whole text with its name. The row hides itself when no chip is left.
class AuthorSuggestions : public QWidget {
  Q_OBJECT
 public:
  // Follows `field` (its text decides which chips show) and writes into it; the field must outlive this row or be
  // its sibling under one parent.
  explicit AuthorSuggestions(QLineEdit* field, QWidget* parent = nullptr);

  // The names to offer, in order (callers pass BoardModel::authorSuggestions()).
  void setNames(std::vector<std::string> names);
  const std::vector<std::string>& names() const { return names_; }
  // The names shown as chips for the field's current text.
  std::vector<std::string> shownNames() const;
  void pickName(const std::string& name);
  // The chip buttons on show, in order (tests).
  QList<QWidget*> chips() const;

 Q_SIGNALS:
  void namePicked(const QString& name);

 private:
  void rebuild();

  QLineEdit* field_;
  std::vector<std::string> names_;
  std::vector<std::string> shown_;
  QScrollArea* scroll_;
  QWidget* row_;
  QHBoxLayout* rowLayout_;
};

// The titled (or untitled) name field with its suggestions and hint. When it is shown with an empty text it fills in
// suggestedAuthor(); it never overwrites text the user typed (spaces count as text).
class NameField : public QWidget {
  Q_OBJECT
 public:
  NameField(BoardModel& model, bool titled, QWidget* parent = nullptr);

  QString name() const;
  void setName(const QString& name);
  void fillSuggestedName();

  QLineEdit* field() const { return field_; }
  AuthorSuggestions* suggestions() const { return suggestions_; }

 Q_SIGNALS:
  void nameChanged(const QString& name);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  BoardModel& model_;
  QLineEdit* field_;
  AuthorSuggestions* suggestions_;
  platform::Subscription boardsWatch_;
};

}  // namespace vosperine::ui
