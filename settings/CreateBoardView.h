#pragma once
// "Start a board": name, reactions, server and the creator's name; asks the chosen server for the new board, which
// then waits for the server's operator to approve it.
#include <QDialog>
#include <QString>

#include "core/BoardRecords.h"
#include "core/Uuid.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vosperine {
class BoardModel;
}

namespace vosperine::ui {

class EmojiListField;
class NameField;

class CreateBoardView : public QDialog {
  Q_OBJECT
 public:
  // Call open() to show it window-modal over `parent`. A success shows the toast "Asked for …" and closes the sheet
  // (accepted) after boardCreated; a request still under way when the sheet is cancelled still adds the board.
  CreateBoardView(BoardModel& model, QWidget* parent);

  bool working() const { return working_; }
  const QString& problem() const { return problem_; }
  bool canCreate() const;
  Uuid chosenServer() const;
  void createAction();

  QLineEdit* nameField() const { return name_; }
  EmojiListField* emojiField() const { return emoji_; }
  QComboBox* serverPicker() const { return server_; }
  NameField* authorField() const { return author_; }
  QLabel* problemLabel() const { return problemLabel_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* createButton() const { return create_; }

 Q_SIGNALS:
  // The store has added the new board (not yet approved).
  void boardCreated(const BoardConfig& board);

 private:
  void refresh();

  BoardModel& model_;
  bool working_ = false;
  QString problem_;
  QLineEdit* name_;
  EmojiListField* emoji_;
  QComboBox* server_;
  NameField* author_;
  QLabel* problemLabel_;
  QPushButton* cancel_;
  QPushButton* create_;
};

}  // namespace vosperine::ui
