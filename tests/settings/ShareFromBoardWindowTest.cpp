// The board window's Share button opens the invite sheet over that window when the app gives it the hook, and the
// settings window at that board when it does not.
#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

#include "app/AppFixture.h"
#include "app/EditorView.h"
#include "app/LoginItem.h"
#include "settings/ShareBoardView.h"
#include "support/TestBoards.h"

using namespace vosperine;
using namespace vosperine::ui;

namespace {

// Reports itself as enabled and accepts registration without doing anything, so launching the app
// in these tests leaves the login items alone.
struct NoLoginItem : LoginItem {
  Status status() const override { return Status::enabled; }
  bool registerItem() override { return true; }
};

class ShareFromBoardWindow : public AppFixture {
 protected:
  // The hook has to be chosen before launch(), because the environment is moved into it.
  void launchWith(bool hook) {
    AppDelegate::Environment environment;
    environment.loginItem = std::make_shared<NoLoginItem>();
    environment.makeEditorView = [this](const Uuid& board, const std::optional<std::string>& page) -> QWidget* {
      // The view shares the fixture's model and toast, and its last two dependencies are left
      // empty.
      return new EditorView({model, toast, {}, {}}, board, page);
    };
    environment.makeSettingsView = [this](const std::optional<Uuid>&, const std::optional<BoardInvite>&) -> QWidget* {
      ++settingsViews;
      return new QWidget;
    };
    // With hook false the member is not assigned, and that is the state the second test relies on.
    if (hook)
      environment.openShareSheet = [this](QWidget* window, const Uuid& board) {
        openShareSheet(*model, window, board);
      };
    launch(std::move(environment));
  }

  int settingsViews = 0;
};

TEST_F(ShareFromBoardWindow, ShareOpensTheInviteSheetOverTheBoardWindow) {
  const BoardConfig board = test::createTestBoard(*store, server->baseURL());
  storeBoards({board});
  launchWith(true);
  delegate->openEditor(board.id, std::nullopt);
  AppWindow* window = editorOf(board.id);
  ASSERT_TRUE(window);
  auto* editor = window->findChild<EditorView*>();
  QTest::mouseClick(editor->shareButton(), Qt::LeftButton);
  auto* sheet = window->findChild<ShareBoardView*>();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->board().id, board.id);
  // The two routes exclude each other: once the sheet is up, no settings window may exist.
  EXPECT_FALSE(delegate->settingsWindow());
  // The sheet is visible before its link exists, so the link gets up to 20 s, and a timeout prints
  // the sheet's own problem text.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->url().has_value(); }, 20000)) << sheet->problem().toStdString();
  sheet->reject();
  // A hidden sheet would still be found as a child, so this passes when the dismissed sheet has
  // left the window's object tree.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->findChild<ShareBoardView*>(); }, 10000));
}

TEST_F(ShareFromBoardWindow, WithoutTheHookShareOpensTheSettingsWindow) {
  const BoardConfig board = test::createTestBoard(*store, server->baseURL());
  storeBoards({board});
  launchWith(false);
  delegate->openEditor(board.id, std::nullopt);
  AppWindow* window = editorOf(board.id);
  ASSERT_TRUE(window);
  QTest::mouseClick(window->findChild<EditorView*>()->shareButton(), Qt::LeftButton);
  EXPECT_FALSE(window->findChild<ShareBoardView*>());
  ASSERT_TRUE(delegate->settingsWindow());
  EXPECT_TRUE(delegate->settingsWindow()->isVisible());
}

}  // namespace
