#pragma once
// The settings window on a launched app: the real store on Qt's main queue, the real server on loopback, the
// settings view built by the delegate as the app builds it, with the polling's clock and check-in made visible.
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "app/AppFixture.h"
#include "core/SharedStore.h"
#include "settings/SettingsView.h"
#include "core/SealedRecords.h"
#include "support/TestBoards.h"
#include "sync/SlotSync.h"

namespace vosperine::ui {

class SettingsFixture : public AppFixture {
 protected:
  // Launches the app (once) and shows the settings window, selecting `select` as the delegate does.
  SettingsView* open(std::optional<Uuid> select = std::nullopt, std::optional<BoardInvite> invite = std::nullopt) {
    if (!delegate) {
      AppDelegate::Environment environment;
      environment.makeEditorView = [](const Uuid&, const std::optional<std::string>&) -> QWidget* {
        return new QWidget;
      };
      environment.makeSettingsView = [this](const std::optional<Uuid>& s,
                                            const std::optional<BoardInvite>& i) -> QWidget* {
        SettingsView::Environment settings{.model = model};
        settings.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        if (customise) customise(settings);
        return new SettingsView(std::move(settings), s, i);
      };
      launch(std::move(environment));
    }
    delegate->showSettings(select, invite);
    auto* view = qobject_cast<SettingsView*>(delegate->settingsWindow()->root());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(delegate->settingsWindow()));
    QCoreApplication::processEvents();
    return view;
  }

  // A ready board on the suite's server whose sealed settings carry this name and reaction set.
  BoardConfig readyBoard(const std::string& name, const std::string& author = "Ann",
                         std::optional<std::vector<std::string>> emoji = std::nullopt) {
    BoardConfig board = test::createTestBoard(*store, server->baseURL(), author);
    board.name = name;
    board.emoji = emoji;
    saveBoardSettings(*store, name, emoji.value_or(defaultReactions()), board);
    return board;
  }

  static QListWidgetItem* rowOf(SettingsView* view, const Uuid& board) {
    QListWidget* list = view->boardList();
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->data(SettingsView::boardIdRole).toString() == QString::fromStdString(board.text()))
        return list->item(i);
    return nullptr;
  }

  // A click on a board's row, as a person makes it.
  static void clickRow(SettingsView* view, const Uuid& board) {
    QListWidgetItem* item = rowOf(view, board);
    ASSERT_TRUE(item);
    QListWidget* list = view->boardList();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
  }

  // Replaces a field's text as typing does (an input method's commit carries emoji whole).
  static void typeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    if (text.isEmpty()) return;
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(field, &event);
  }

  std::function<void(SettingsView::Environment&)> customise;
  std::vector<QUrl> opened;
};

}  // namespace vosperine::ui
