#include "app/KeyMonitor.h"

#include <QKeyEvent>
#include <QWidget>

namespace vosperine::ui {

EditorKeyAction editorKeyAction(int key, Qt::KeyboardModifiers modifiers, quint32 nativeModifiers) {
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (modifiers & (Qt::ShiftModifier | Qt::ControlModifier)))
    return EditorKeyAction::post;
  if (key == Qt::Key_Escape && modifiers == Qt::NoModifier && !(nativeModifiers & nativeCapsLock))
    return EditorKeyAction::close;
  return EditorKeyAction::pass;
}

KeyMonitor::KeyMonitor(BoardOfWindow boardOfWindow, Act act, QObject* parent)
    : QObject(parent), boardOfWindow_(std::move(boardOfWindow)), act_(std::move(act)) {}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event) {
  // A shortcut override comes before the press; answering it for our keys keeps shortcuts from taking them.
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return false;
  QWidget* window = widget->window();
  const auto* key = static_cast<QKeyEvent*>(event);
  const EditorKeyAction action = editorKeyAction(key->key(), key->modifiers(), key->nativeModifiers());
  if (action == EditorKeyAction::pass) return false;
  const auto board = boardOfWindow_(window);
  if (!board) return false;
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();  // deliver it as a key press, where it is acted on
    return false;
  }
  act_(action, *board, window);
  return true;
}

}  // namespace vosperine::ui
