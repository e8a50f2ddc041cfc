#pragma once
// A confirmation dialog with its buttons in the order they were added (not reordered by the desktop's button
// layout), one default button (Return) and one escape button (Escape, closing the window). Tests answer it in
// advance with setNextAnswer instead of clicking into a window-modal dialog.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace vosperine::ui {

class ConfirmDialog : public QDialog {
  Q_OBJECT
 public:
  enum class Role { normal, destructive, cancel };

  // Title and message are shown as plain text: they may carry other people's names.
  ConfirmDialog(const QString& title, const QString& message, QWidget* parent);

  QPushButton* addButton(const QString& text, Role role, std::function<void()> action);
  void setDefault(QPushButton* button);
  void setEscape(QPushButton* button);

  QLabel* titleLabel() const { return title_; }
  QLabel* messageLabel() const { return message_; }
  std::vector<QPushButton*> buttons() const { return buttons_; }
  QPushButton* defaultButton() const { return default_; }
  QPushButton* escapeButton() const { return escape_; }
  // The text of the button that answered, once one did.
  const std::optional<QString>& answer() const { return answer_; }

  // Window-modal; a pending answer is given on the next turn of the event loop.
  void open() override;
  void reject() override;

  // The next dialog that opens is answered with the button of this text (once).
  static void setNextAnswer(const QString& buttonText);

 Q_SIGNALS:
  void answered(const QString& buttonText);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void choose(QPushButton* button, const std::function<void()>& action);

  QLabel* title_;
  QLabel* message_;
  QHBoxLayout* buttonRow_;
  std::vector<QPushButton*> buttons_;
  QPushButton* default_ = nullptr;
  QPushButton* escape_ = nullptr;
  std::optional<QString> answer_;
};

}  // namespace vosperine::ui
