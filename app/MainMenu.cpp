/*
 * Builds the menu bar of an app window and connects each item to a closure that finds its target
 * only when triggered. Editing commands look up the focused widget and call a slot on it by name,
 * so the menu keeps no pointer to an editor. The Window menu rebuilds its list of windows each
 * time it opens, keeping only its fixed first entry.
 */
#include "app/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <QWindow>

#include "app/AppDelegate.h"
#include "ui/UiKit.h"

namespace vosperine::ui {
namespace {

QAction* addItem(QMenu* menu, const QString& title, const QKeySequence& keys, std::function<void()> action) {
  QAction* item = menu->addAction(title);
  item->setShortcut(keys);
  // Window-wide, so the keys work wherever the focus is in the window that carries the menu.
  item->setShortcutContext(Qt::WindowShortcut);
  // The item is also the context object, so the connection and the closure it holds go away with
  // the item.
  QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
  return item;
}

// Editing commands go to the widget with the focus, as the responder chain would take them there.
void sendToFocus(const char* slot) {
  // The slot is found by name at run time. A focused widget without a slot of that name, such as a
  // button for "paste", leaves the command without effect, and so does having no focus.
  if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
}

void hideApplication() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) window->hide();
  // This comes after the loop, so the windows are already hidden when the delegate is asked.
  if (auto* delegate = AppDelegate::current()) delegate->dropToAccessoryIfIdle();
}

}  // namespace

QString shownWindowTitle(const QWidget* window) {
  // The title as the title bar shows it: Qt turns the escaped "[*][*]" back into "[*]" and drops a lone "[*]".
  if (const QWindow* handle = window->windowHandle()) return handle->title();
  // Without a native window there is no finished title to read, so the same conversion is done by
  // hand.
  QString out = window->windowTitle();
  // The escaped pair is parked as U+0001 so that the removal below cannot take it: "a[*][*]b[*]"
  // becomes "a\x01b[*]", then "a\x01b", then "a[*]b".
  out.replace(QStringLiteral("[*][*]"), QStringLiteral("\x01"));
  out.remove(QStringLiteral("[*]"));
  out.replace(QStringLiteral("\x01"), QStringLiteral("[*]"));
  return out;
}

QMenuBar* buildMainMenu(QWidget* parent) {
  auto* bar = new QMenuBar(parent);

  QMenu* app = bar->addMenu(QStringLiteral("Vosperine"));
  addItem(app, QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), [] {
    if (auto* delegate = AppDelegate::current()) delegate->showSettings(std::nullopt, std::nullopt);
  });
  app->addSeparator();
  addItem(app, QStringLiteral("Hide Vosperine"), QKeySequence(Qt::CTRL | Qt::Key_H), hideApplication);
  app->addSeparator();
  addItem(app, QStringLiteral("Quit Vosperine"), QKeySequence(Qt::CTRL | Qt::Key_Q), [] { QApplication::quit(); });

  QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
  addItem(edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), [] { sendToFocus("undo"); });
  addItem(edit, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [] { sendToFocus("redo"); });
  edit->addSeparator();
  addItem(edit, QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), [] { sendToFocus("cut"); });
  addItem(edit, QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), [] { sendToFocus("copy"); });
  addItem(edit, QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), [] { sendToFocus("paste"); });
  addItem(edit, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), [] { sendToFocus("selectAll"); });

  QMenu* window = bar->addMenu(QStringLiteral("Window"));
  addItem(window, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), [] {
    if (QWidget* active = QApplication::activeWindow()) active->close();
  });
  // The open windows, listed afresh each time the menu opens.
  QObject::connect(window, &QMenu::aboutToShow, window, [window] {
    // A copy of the list, so removing actions from the menu does not shift the indexes of the
    // loop.
    const auto actions = window->actions();
    // Index 0 is Close and stays. The rest, including the separator, is from the previous opening.
    for (qsizetype i = 1; i < actions.size(); ++i) {
      window->removeAction(actions[i]);
      // Removing an action does not delete it, and as a child of the menu it would otherwise pile
      // up with each opening.
      actions[i]->deleteLater();
    }
    window->addSeparator();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible() || !qobject_cast<AppWindow*>(top)) continue;
      QAction* item = window->addAction(menuText(shownWindowTitle(top)));
      // With the window as context, the connection ends when the window is destroyed, so the
      // captured pointer is not used after that.
      QObject::connect(item, &QAction::triggered, top, [top] { bringWindowForward(top); });
    }
  });
  return bar;
}

}  // namespace vosperine::ui
