#pragma once
#include <QString>

class QMenuBar;
class QWidget;

namespace vosperine::ui {

// The app's menu: "Vosperine" (Settings…, Hide, Quit), "Edit" (Undo, Redo, Cut, Copy, Paste, Select All) and
// "Window" (Close, then the open windows). Ctrl stands in for Command. Each app window carries one.
QMenuBar* buildMainMenu(QWidget* parent);

// The title of a window as its title bar shows it (the text given to windowTitleText).
QString shownWindowTitle(const QWidget* window);

}  // namespace vosperine::ui
