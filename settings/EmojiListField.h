#pragma once
// The editor of a board's reaction set: a text field, a row of removable emoji chips (the distinct emoji of the
// text, at most 12) and a count caption.
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace vosperine::ui {

class EmojiListField : public QWidget {
  Q_OBJECT
 public:
  explicit EmojiListField(QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  // The parsed list: distinct emoji in order of first appearance, at most 12.
  std::vector<std::string> list() const;
  // Rewrites the text as the list without that emoji, joined by single spaces.
  void removeEmoji(const std::string& emoji);

  QLineEdit* field() const { return field_; }
  QLabel* captionLabel() const { return caption_; }
  QList<QWidget*> chips() const;

 Q_SIGNALS:
  void textChanged(const QString& text);

 private:
  void refresh();

  QLineEdit* field_;
  QScrollArea* strip_;
  QWidget* row_;
  QHBoxLayout* rowLayout_;
  QLabel* caption_;
  std::vector<std::string> shown_;
};

}  // namespace vosperine::ui
