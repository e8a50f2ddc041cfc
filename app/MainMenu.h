#pragma once
#include <QString>

class QMenuBar;
class QWidget;

namespace vosperine::ui {

// The app's menu: "Vosperine" (Settings…, Hide, Quit), "Edit" (Undo, Redo, Cut, Copy, Paste, Select All) and
// "Window" (Close, then the open windows). Ctrl stands in for Command. Each app window carries one.
QMenuBar* buildMainMenu(QWidget* parent);

}  // namespace vosperine::ui
