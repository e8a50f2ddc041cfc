// The desktop host on a real scheduler, store and server: clicks on the chips, the refresh button and elsewhere, the
// context menu (board, size, removal) and the gallery.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <chrono>

#include "app/ScreenshotSupport.h"
#include "platform/ManualMainQueue.h"
#include "support/TestBoards.h"
#include "widget/BoardEntity.h"
#include "widget/WidgetHost.h"
#include "widget/WidgetScheduler.h"
#include "widget/WidgetStore.h"
#include "WidgetFixture.h"

namespace vosperine::widget {
namespace {

using namespace std::chrono_literals;

class WidgetHostTest : public test::WidgetFixture {
 protected:
  void TearDown() override {
    host.reset();
    scheduler.reset();
    main->close();
    WidgetFixture::TearDown();
  }

  void open() {
    scheduler = std::make_unique<WidgetScheduler>(
        WidgetScheduler::Environment{.store = store, .mainQueue = main, .reloadFolder = {}, .workers = 2});
    scheduler->start();
    host = std::make_unique<WidgetHost>(*scheduler, [this](const QUrl& url) { opened.push_back(url); });
  }

  bool settle() { return main->runUntil([&] { return scheduler->isIdle(); }, 20s); }

  // A board on the real server with a fresh snapshot of two notes (so a timeline does not fetch it).
  BoardConfig boardWithNotes(const std::string& author = "Ann") {
    BoardConfig board = test::createTestBoard(*store, server->baseURL(), author);
    BoardSnapshot snapshot = emptySnapshot(board.id);
    snapshot.notes = {noteOf("Ann", Date::now().addingSeconds(-60), "Soup is on the stove"),
                      noteOf("Bo Lindqvist", Date::now().addingSeconds(-900), "Back at six")};
    snapshot.syncedAt = Date::now();
    writeSnapshot(snapshot, board.id);
    return board;
  }

  static QPoint centreOf(const SceneItem& item) { return item.box.center().toPoint(); }

  static const SceneItem* chipFor(const WidgetWindow& window, const std::string& author) {
    for (const auto* chip : window.scene().findAll("chip"))
      if (chip->click->author == author) return chip;
    return nullptr;
  }

  std::shared_ptr<platform::ManualMainQueue> main = std::make_shared<platform::ManualMainQueue>();
  std::unique_ptr<WidgetScheduler> scheduler;
  std::unique_ptr<WidgetHost> host;
  std::vector<QUrl> opened;
};

TEST_F(WidgetHostTest, ClicksGoToTheChipsTheRefreshButtonAndTheLink) {
  const BoardConfig board = boardWithNotes();
  listBoards({board});
  open();
  const PlacedWidget placed = scheduler->addWidget(BoardStyle::single, WidgetFamily::medium, 20, 20);
  ASSERT_TRUE(settle());
  WidgetWindow* window = host->window(placed.id);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnBottomHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window->size(), QSize(364, 170));
  ASSERT_EQ(window->entry().snapshot.notes.size(), 2u);
  ui::saveScreenshot(window, "widget-host-single-medium");

  {
    SCOPED_TRACE("a chip writes the selection and reloads");
    const auto requests = scheduler->timelineRequests(placed.id);
    const SceneItem* chip = chipFor(*window, "Bo Lindqvist");
    ASSERT_NE(chip, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(*chip));
    ASSERT_TRUE(settle());
    EXPECT_EQ(loadSelection(*store, board.id).author, "Bo Lindqvist");
    EXPECT_GT(scheduler->timelineRequests(placed.id), requests);
    EXPECT_EQ(window->entry().selection.author, "Bo Lindqvist");
    EXPECT_EQ(window->scene().find("note")->text->drawnText(), "Back at six");
    EXPECT_EQ(chipFor(*window, "Bo Lindqvist")->fill, QColor::fromRgbF(1, 1, 1, 0.26f));
    EXPECT_TRUE(opened.empty());
    // The old note fades out and the chosen one in.
    EXPECT_TRUE(window->fading());
    QTRY_VERIFY(!window->fading());
    ui::saveScreenshot(window, "widget-host-single-medium-chosen");
  }
  {
    SCOPED_TRACE("the Latest chip clears the choice");
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(*chipFor(*window, "")));
    ASSERT_TRUE(settle());
    EXPECT_EQ(loadSelection(*store, board.id), BoardSelection::empty());
    EXPECT_EQ(window->scene().find("note")->text->drawnText(), "Soup is on the stove");
  }
  {
    SCOPED_TRACE("anywhere else opens the entry's link");
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(60, 40));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.back().toString(QUrl::FullyEncoded).toStdString(),
              *window->entry().editURL(BoardStyle::single));
    EXPECT_EQ(opened.back().toString(QUrl::FullyEncoded).toStdString(), "vosperine://edit?board=" + board.id.text() +
                                                                            "&author=Ann");
  }
  {
    SCOPED_TRACE("the refresh button fetches once");
    const std::size_t fetches = boardFetches(board);
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(*window->scene().find("refresh")));
    ASSERT_TRUE(settle());
    EXPECT_EQ(boardFetches(board), fetches + 1);
    EXPECT_EQ(opened.size(), 1u);
    // The server's board has no notes yet: the fetched snapshot replaced the stored one.
    EXPECT_TRUE(window->entry().snapshot.notes.empty());
    EXPECT_NE(window->scene().find("empty"), nullptr);
  }
  {
    SCOPED_TRACE("dragging moves the widget and is no click");
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(60, 40));
    QMouseEvent move(QEvent::MouseMove, QPointF(120, 90), window->mapToGlobal(QPointF(120, 90)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(window, &move);
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(120, 90));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(scheduler->widget(placed.id)->x, 80);
    EXPECT_EQ(scheduler->widget(placed.id)->y, 70);
  }
}

TEST_F(WidgetHostTest, SplitAndListWidgetsLinkToTheBoardOnly) {
  const BoardConfig board = boardWithNotes();
  listBoards({board});
  open();
  for (BoardStyle style : {BoardStyle::split, BoardStyle::feed}) {
    const PlacedWidget placed = scheduler->addWidget(style, WidgetFamily::small, 0, 0);
    ASSERT_TRUE(settle());
    opened.clear();
    QTest::mouseClick(host->window(placed.id), Qt::LeftButton, {}, QPoint(30, 30));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.back().toString(QUrl::FullyEncoded).toStdString(), "vosperine://edit?board=" + board.id.text());
  }
}

TEST_F(WidgetHostTest, ContextMenuChoosesBoardAndSizeAndRemoves) {
  const BoardConfig first = boardWithNotes();
  BoardConfig second = test::createTestBoard(*store, server->baseURL(), "Cy");
  second.name = "R&D <b>bold</b>";
  listBoards({first, second});
  open();
  const PlacedWidget placed = scheduler->addWidget(BoardStyle::feed, WidgetFamily::small, 0, 0);
  ASSERT_TRUE(settle());
  WidgetWindow* window = host->window(placed.id);
  ASSERT_NE(window, nullptr);

  QMenu* menu = window->makeContextMenu();
  QAction* secondAction = nullptr;
  QStringList titles;
  for (QAction* action : menu->actions()) {
    titles << action->text();
    if (action->data().toString().toStdString() == second.id.text()) secondAction = action;
  }
  EXPECT_TRUE(titles.contains("Choose a board"));
  EXPECT_TRUE(titles.contains("First ready board"));
  EXPECT_TRUE(titles.contains("Add a Widget…"));
  EXPECT_TRUE(titles.contains("Remove Widget"));
  ASSERT_NE(secondAction, nullptr);
  EXPECT_TRUE(secondAction->text().startsWith("R&&D <b>bold</b> — "));  // shown as it stands
  secondAction->trigger();
  EXPECT_EQ(scheduler->widget(placed.id)->board, second.id.text());
  ASSERT_TRUE(settle());
  EXPECT_EQ(window->entry().board->id, second.id);
  delete menu;

  menu = window->makeContextMenu();
  QMenu* sizes = menu->findChild<QMenu*>("sizeMenu");
  ASSERT_NE(sizes, nullptr);
  for (QAction* action : sizes->actions())
    if (action->text() == "Large") action->trigger();
  EXPECT_EQ(scheduler->widget(placed.id)->family, WidgetFamily::large);
  EXPECT_EQ(window->size(), QSize(364, 382));
  delete menu;

  menu = window->makeContextMenu();
  menu->findChild<QAction*>("removeWidget")->trigger();
  QTRY_VERIFY(host->window(placed.id) == nullptr);
  EXPECT_TRUE(scheduler->widgets().empty());
}

TEST_F(WidgetHostTest, GalleryOffersEveryKindInThreeSizes) {
  listBoards({boardWithNotes()});
  open();
  WidgetGallery* gallery = host->openGallery(QPoint(100, 100));
  ASSERT_NE(gallery, nullptr);
  EXPECT_EQ(host->openGallery(), gallery);  // one at a time
  const std::vector<std::tuple<std::string, std::string, std::string>> kinds{
      {"single", "Newest note", "The newest note on a board, as large as it fits."},
      {"split", "Split", "The newest note large on the left, everybody else's latest beside it."},
      {"feed", "List", "Everybody's latest note, newest first, all in one size."},
  };
  for (const auto& [raw, name, description] : kinds) {
    EXPECT_EQ(gallery->findChild<QLabel*>(QString::fromStdString("name-" + raw))->text().toStdString(), name);
    EXPECT_EQ(gallery->findChild<QLabel*>(QString::fromStdString("description-" + raw))->text().toStdString(),
              description);
    for (const char* family : {"small", "medium", "large"})
      EXPECT_NE(gallery->findChild<QPushButton*>(QString::fromStdString("add-" + raw + "-" + family)), nullptr);
  }
  ui::saveScreenshot(gallery, "widget-gallery");
  gallery->findChild<QPushButton*>("add-split-large")->click();
  ASSERT_EQ(scheduler->widgets().size(), 1u);
  const PlacedWidget placed = scheduler->widgets().front();
  EXPECT_EQ(placed.style, BoardStyle::split);
  EXPECT_EQ(placed.family, WidgetFamily::large);
  ASSERT_NE(host->window(placed.id), nullptr);
  EXPECT_EQ(host->window(placed.id)->size(), QSize(364, 382));
  QTRY_VERIFY(host->gallery() == nullptr);
  ASSERT_TRUE(settle());
  // The placeholder gives way to the board's notes.
  WidgetWindow* window = host->window(placed.id);
  ASSERT_EQ(window->entry().snapshot.notes.size(), 2u);
  QTRY_VERIFY(!window->fading());
  EXPECT_EQ(window->scene().find("note")->text->drawnText(), "Soup is on the stove");
  ui::saveScreenshot(window, "widget-host-split-large");
}

}  // namespace
}  // namespace vosperine::widget
