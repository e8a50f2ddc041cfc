#pragma once
#include <QObject>
#include <functional>
#include <optional>

#include "core/Uuid.h"

class QWidget;

namespace vosperine::ui {

// What a key press in a board window does, before its text editor sees it.
enum class EditorKeyAction { pass, post, close };

// The Caps Lock bit of a key event's native modifiers (the X11 and XKB lock mask): Qt reports no modifier for it.
inline constexpr quint32 nativeCapsLock = 0x2;

// Return or keypad Enter with Shift or Ctrl (other modifiers may be held too) posts; Escape with no modifier at all
// (keypad included) and Caps Lock off closes the window; everything else goes on to the editor.
EditorKeyAction editorKeyAction(int key, Qt::KeyboardModifiers modifiers, quint32 nativeModifiers = 0);

// The key monitor: an application-wide event filter that acts on key presses in board windows only. It asks which
// board a top-level window belongs to; posting and closing are the owner's. Each press acts at most once: an action
// swallows the event, so it never reaches a parent as well.
class KeyMonitor : public QObject {
  Q_OBJECT
 public:
  using BoardOfWindow = std::function<std::optional<Uuid>(const QWidget* window)>;
  using Act = std::function<void(EditorKeyAction action, const Uuid& board, QWidget* window)>;

  KeyMonitor(BoardOfWindow boardOfWindow, Act act, QObject* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  BoardOfWindow boardOfWindow_;
  Act act_;
};

}  // namespace vosperine::ui
