#include "settings/ConfirmDialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/Brand.h"
#include "ui/UiKit.h"

namespace vosperine::ui {
namespace {

std::optional<QString>& nextAnswer() {
  static std::optional<QString> answer;
  return answer;
}

// The red of a button that destroys something, readable on the dark look.
constexpr int textWidth = 320;

// Qt's own label, held to plain text: it wraps by its height-for-width, which the dialog's fixed size follows.
QLabel* textOnly(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QColor destructiveColour() { return QColor::fromRgbF(1.0f, 0.42f, 0.38f); }

}  // namespace

ConfirmDialog::ConfirmDialog(const QString& title, const QString& message, QWidget* parent) : QDialog(parent) {
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose);
  // The title bar shows the title too; "[*]" there would be read as the modified marker.
  QString windowTitle = title;
  windowTitle.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  setWindowTitle(windowTitle);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(8);
  title_ = textOnly(title, this);
  title_->setObjectName(QStringLiteral("confirmTitle"));
  title_->setFont(ui::font(TextStyle::headline));
  title_->setWordWrap(true);
  column->addWidget(title_);
  message_ = textOnly(message, this);
  message_->setObjectName(QStringLiteral("confirmMessage"));
  message_->setFont(ui::font(TextStyle::callout));
  message_->setWordWrap(true);
  QPalette palette = message_->palette();
  palette.setColor(QPalette::WindowText, secondaryLabel());
  message_->setPalette(palette);
  column->addWidget(message_);
  column->addSpacing(8);
  buttonRow_ = new QHBoxLayout;
  buttonRow_->setSpacing(8);
  buttonRow_->addStretch(1);
  column->addLayout(buttonRow_);
  // Wrapped text of a known width gives the dialog its height; the dialog keeps the size its content needs.
  for (QLabel* label : {title_, message_}) label->setFixedWidth(textWidth);
  column->setSizeConstraint(QLayout::SetFixedSize);
}

QPushButton* ConfirmDialog::addButton(const QString& text, Role role, std::function<void()> action) {
  auto* button = borderedButton(menuText(text), this);
  button->setObjectName(text);
  if (role == Role::destructive) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, destructiveColour());
    button->setPalette(palette);
  }
  connect(button, &QPushButton::clicked, this, [this, button, action = std::move(action)] { choose(button, action); });
  buttonRow_->addWidget(button);
  buttons_.push_back(button);
  if (role == Role::cancel && !escape_) escape_ = button;
  return button;
}

void ConfirmDialog::setDefault(QPushButton* button) {
  if (default_) default_->setDefault(false);
  default_ = button;
  if (button) {
    button->setDefault(true);
    button->setFocus();
  }
}

void ConfirmDialog::setEscape(QPushButton* button) { escape_ = button; }

void ConfirmDialog::choose(QPushButton* button, const std::function<void()>& action) {
  if (answer_) return;
  answer_ = button->objectName();
  // The action runs while the dialog's own state is still set; closing then clears it.
  if (action) action();
  done(button == escape_ ? QDialog::Rejected : QDialog::Accepted);
  Q_EMIT answered(*answer_);
}

void ConfirmDialog::open() {
  QDialog::open();
  if (default_) default_->setFocus();
  std::optional<QString> pending = std::exchange(nextAnswer(), std::nullopt);
  if (!pending) return;
  QTimer::singleShot(0, this, [self = QPointer<ConfirmDialog>(this), text = *pending] {
    if (!self) return;
    for (QPushButton* button : self->buttons_)
      if (button->objectName() == text) button->click();
  });
}

void ConfirmDialog::reject() {
  // Escape and the window's close box answer with the escape button; without one the dialog only closes.
  if (!answer_ && escape_) {
    escape_->click();
    return;
  }
  QDialog::reject();
}

void ConfirmDialog::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
      default_) {
    default_->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ConfirmDialog::setNextAnswer(const QString& buttonText) { nextAnswer() = buttonText; }

}  // namespace vosperine::ui
