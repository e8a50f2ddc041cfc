// The desktop host on a real scheduler, store and server: clicks on the chips, the refresh button and elsewhere, the
// context menu (board, size, removal) and the gallery.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <chrono>

#include "app/ScreenshotSupport.h"
#include "platform/ManualMainQueue.h"
#include "support/TestBoards.h"
#include "widget/BoardEntity.h"
#include "widget/BoardWidgetView.h"
#include "widget/RenderCommand.h"
#include "widget/WidgetHost.h"
#include "widget/WidgetScheduler.h"
#include "widget/WidgetStore.h"
#include "WidgetFixture.h"

namespace vosperine::widget {
namespace {

using namespace std::chrono_literals;

// Drives the host the way a user would, but with all main-queue work held back until the test runs
// it. The usual order is to write boards and snapshots into the store, call open(), add widgets
// through the scheduler, then settle() before looking at an entry. State read between adding and
// settling is what the widget shows before its timeline arrives.
class WidgetHostTest : public test::WidgetFixture {
 protected:
  // The host holds a reference to the scheduler, so it goes first. The scheduler goes before the
  // queue it was given is closed, and the base class puts the clock back last, when nothing here
  // reads it any more.
  void TearDown() override {
    host.reset();
    scheduler.reset();
    main->close();
    WidgetFixture::TearDown();
  }

  // The scheduler is started before the host is built, so the host meets whatever widgets the
  // store already holds. A test that wants stored widgets must therefore save them before calling
  // this. Links the host would open are collected in `opened` instead.
  void open() {
    scheduler = std::make_unique<WidgetScheduler>(
        WidgetScheduler::Environment{.store = store, .mainQueue = main, .reloadFolder = {}, .workers = 2});
    scheduler->start();
    host = std::make_unique<WidgetHost>(*scheduler, [this](const QUrl& url) { opened.push_back(url); });
  }

  // Waits for timelines and refreshes, not for the cross-fade a new entry starts: a window may
  // still be fading when this returns true. Tests that take pictures wait for the fade separately.
  bool settle() { return main->runUntil([&] { return scheduler->isIdle(); }, 20s); }

  // The front is looked up anew on each pass because removing a widget changes the list being
  // read.
  void removeAll() {
    while (!scheduler->widgets().empty()) scheduler->removeWidget(scheduler->widgets().front().id);
  }

  // A board on the real server with a fresh snapshot of two notes (so a timeline does not fetch it).
  BoardConfig boardWithNotes(const std::string& author = "Ann") {
    // The server gets the board but not the notes, which are written only to the local snapshot. A
    // forced fetch thus replaces the two notes with none, and the refresh test relies on that.
    BoardConfig board = test::createTestBoard(*store, server->baseURL(), author);
    BoardSnapshot snapshot = emptySnapshot(board.id);
    // Newest first, 60 and 900 seconds old. With no author chosen, a single widget shows the first
    // of them.
    snapshot.notes = {noteOf("Ann", Date::now().addingSeconds(-60), "Soup is on the stove"),
                      noteOf("Bo Lindqvist", Date::now().addingSeconds(-900), "Back at six")};
    snapshot.syncedAt = Date::now();
    writeSnapshot(snapshot, board.id);
    return board;
  }

  // An item's box is in the window's own logical coordinates, so its centre can be clicked without
  // any conversion.
  static QPoint centreOf(const SceneItem& item) { return item.box.center().toPoint(); }

  // An empty author finds the Latest chip, and null means there is no such chip. The result points
  // into the window's scene, so look the chip up again after a reload rather than keep the
  // pointer.
  static const SceneItem* chipFor(const WidgetWindow& window, const std::string& author) {
    for (const auto* chip : window.scene().findAll("chip"))
      if (chip->click->author == author) return chip;
    return nullptr;
  }

  // Declared ahead of the scheduler and host, so that it is also destroyed after them.
  std::shared_ptr<platform::ManualMainQueue> main = std::make_shared<platform::ManualMainQueue>();
  std::unique_ptr<WidgetScheduler> scheduler;
  std::unique_ptr<WidgetHost> host;
  std::vector<QUrl> opened;
};

// The blocks share one window and build on each other, so their order matters. The refresh empties
// the board's notes and has to follow the chip blocks that need them, and the count of opened
// links carries over from block to block.
TEST_F(WidgetHostTest, ClicksGoToTheChipsTheRefreshButtonAndTheLink) {
  const BoardConfig board = boardWithNotes();
  listBoards({board});
  open();
  const PlacedWidget placed = scheduler->addWidget(BoardStyle::single, WidgetFamily::medium, 20, 20);
  // Before its board is even known, a click opens nothing (not some other board's window).
  ASSERT_NE(host->window(placed.id), nullptr);
  // settle() has not run yet, so the first timeline is still to come and the entry has no board to
  // link to.
  ASSERT_FALSE(host->window(placed.id)->entry().board);
  QTest::mouseClick(host->window(placed.id), Qt::LeftButton, {}, QPoint(60, 40));
  EXPECT_TRUE(opened.empty());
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
    // Taken before the click, since adding the widget has already asked for a timeline. The check
    // below asks for more than this, not for an exact number.
    const auto requests = scheduler->timelineRequests(placed.id);
    const SceneItem* chip = chipFor(*window, "Bo Lindqvist");
    ASSERT_NE(chip, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(*chip));
    ASSERT_TRUE(settle());
    // The choice is checked along its whole path: in the store, in the entry the reload produced,
    // and in the scene drawn from it. Bo's note is the older one, so it can only be on show
    // because it was chosen.
    EXPECT_EQ(loadSelection(*store, board.id).author, "Bo Lindqvist");
    EXPECT_GT(scheduler->timelineRequests(placed.id), requests);
    EXPECT_EQ(window->entry().selection.author, "Bo Lindqvist");
    EXPECT_EQ(window->scene().find("note")->text->drawnText(), "Back at six");
    // Looked up again, because `chip` belongs to the scene from before the reload.
    EXPECT_EQ(chipFor(*window, "Bo Lindqvist")->fill, QColor::fromRgbF(1, 1, 1, 0.26f));
    EXPECT_TRUE(opened.empty());
    // The old note fades out and the chosen one in.
    EXPECT_TRUE(window->fading());
    // Runs the Qt event loop until the fade ends, so that the picture below shows one note and not
    // a blend of two.
    QTRY_VERIFY(!window->fading());
    ui::saveScreenshot(window, "widget-host-single-medium-chosen");
  }
  {
    SCOPED_TRACE("the Latest chip clears the choice");
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(*chipFor(*window, "")));
    ASSERT_TRUE(settle());
    // With the choice cleared the widget falls back to the newest note, which is Ann's.
    EXPECT_EQ(loadSelection(*store, board.id), BoardSelection::empty());
    EXPECT_EQ(window->scene().find("note")->text->drawnText(), "Soup is on the stove");
  }
  {
    SCOPED_TRACE("anywhere else opens the entry's link");
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(60, 40));
    // Exactly one link in all also proves that none of the earlier chip clicks opened anything.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.back().toString(QUrl::FullyEncoded).toStdString(),
              *window->entry().editURL(BoardStyle::single));
    // The literal is checked besides editURL(), so a mistake inside editURL() itself would not
    // pass unseen. The author is Ann because the note on show is hers.
    EXPECT_EQ(opened.back().toString(QUrl::FullyEncoded).toStdString(), "vosperine://edit?board=" + board.id.text() +
                                                                            "&author=Ann");
  }
  {
    SCOPED_TRACE("the refresh button fetches once");
    const std::size_t fetches = boardFetches(board);
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(*window->scene().find("refresh")));
    ASSERT_TRUE(settle());
    // The snapshot was synced at the pinned present, so a plain reload would leave it alone and
    // only a forced refresh fetches. Exactly one more also means that the reload after the refresh
    // does not fetch a second time.
    EXPECT_EQ(boardFetches(board), fetches + 1);
    EXPECT_EQ(opened.size(), 1u);
    // The server's board has no notes yet: the fetched snapshot replaced the stored one.
    EXPECT_TRUE(window->entry().snapshot.notes.empty());
    EXPECT_NE(window->scene().find("empty"), nullptr);
  }
  {
    SCOPED_TRACE("dragging moves the widget and is no click");
    // From (60, 40) to (120, 90) is a drag of 60 across and 50 down, which takes the widget from
    // (20, 20) to (80, 70). The release must add nothing to that and must not count as a click.
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(60, 40));
    // A move event is caused by no button, hence NoButton, but it has to report the left button as
    // held for the window to see a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(120, 90), window->mapToGlobal(QPointF(120, 90)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(window, &move);
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(120, 90));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(scheduler->widget(placed.id)->x, 80);
    EXPECT_EQ(scheduler->widget(placed.id)->y, 70);
  }
}

// These styles show several authors at once, so their link names the board and carries no author,
// unlike that of the single style.
TEST_F(WidgetHostTest, SplitAndListWidgetsLinkToTheBoardOnly) {
  const BoardConfig board = boardWithNotes();
  listBoards({board});
  open();
  for (BoardStyle style : {BoardStyle::split, BoardStyle::feed}) {
    const PlacedWidget placed = scheduler->addWidget(style, WidgetFamily::small, 0, 0);
    ASSERT_TRUE(settle());
    // The list still holds the link of the previous style, and the check below expects one.
    opened.clear();
    QTest::mouseClick(host->window(placed.id), Qt::LeftButton, {}, QPoint(30, 30));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.back().toString(QUrl::FullyEncoded).toStdString(), "vosperine://edit?board=" + board.id.text());
  }
}

// The menu is built anew for each action and its actions are triggered directly, without being
// shown. The board and size choices are checked right after the trigger; only the entry has to
// wait for a timeline.
TEST_F(WidgetHostTest, ContextMenuChoosesBoardAndSizeAndRemoves) {
  const BoardConfig first = boardWithNotes();
  BoardConfig second = test::createTestBoard(*store, server->baseURL(), "Cy");
  // A name with an ampersand and markup, to show that a menu treats neither as anything but text.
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
    // Board actions carry the board's ID as their data, which identifies them whatever their title
    // says.
    if (action->data().toString().toStdString() == second.id.text()) secondAction = action;
  }
  EXPECT_TRUE(titles.contains("Choose a board"));
  EXPECT_TRUE(titles.contains("First ready board"));
  EXPECT_TRUE(titles.contains("Add a Widget…"));
  EXPECT_TRUE(titles.contains("Remove Widget"));
  ASSERT_NE(secondAction, nullptr);
  // A single ampersand in an action's text marks a shortcut letter and would vanish from view, so
  // the menu doubles it. What follows the dash is left unchecked.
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
  // Resizing needs no new timeline: the family and the window's size change at once. Medium and
  // large are equally wide, 364, so only the height grows, from 170 to 382 in a large widget.
  EXPECT_EQ(scheduler->widget(placed.id)->family, WidgetFamily::large);
  EXPECT_EQ(window->size(), QSize(364, 382));
  delete menu;

  menu = window->makeContextMenu();
  menu->findChild<QAction*>("removeWidget")->trigger();
  // The window may outlast the trigger of its own menu action, so its removal is awaited in the
  // event loop.
  QTRY_VERIFY(host->window(placed.id) == nullptr);
  EXPECT_TRUE(scheduler->widgets().empty());
}

TEST_F(WidgetHostTest, GalleryOffersEveryKindInThreeSizes) {
  listBoards({boardWithNotes()});
  open();
  WidgetGallery* gallery = host->openGallery(QPoint(100, 100));
  ASSERT_NE(gallery, nullptr);
  // A second call hands back the open gallery, so a test has to see it gone before it can expect a
  // new one.
  EXPECT_EQ(host->openGallery(), gallery);  // one at a time
  const std::vector<std::tuple<std::string, std::string, std::string>> kinds{
      {"single", "Newest note", "The newest note on a board, as large as it fits."},
      {"split", "Split", "The newest note large on the left, everybody else's latest beside it."},
      {"feed", "List", "Everybody's latest note, newest first, all in one size."},
  };
  // The widgets in the gallery are found by object names made from the style's raw value, such as
  // "name-feed" or "add-feed-small". Renaming one breaks these lookups.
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

// A later entry that changes no text is neither laid out nor painted; one that changes the fetched line paints that
// line again and nothing else; either way the widget shows exactly what drawing the entry afresh shows.
TEST_F(WidgetHostTest, AnEntryPaintsAgainOnlyWhatItChanges) {
  BoardConfig board = test::createTestBoard(*store, server->baseURL(), "Ann");
  // Every later date in this test counts from here. The notes are 2.5 and 2.75 hours old, so the
  // 61 seconds added below do not carry either into its next hour.
  const Date synced = Date::now();
  BoardSnapshot snapshot = emptySnapshot(board.id);
  // Hours old: their ages change on the hour, not in the next minutes.
  snapshot.notes = {noteOf("Ann", synced.addingSeconds(-9000), "Soup is on the stove \U0001F372"),
                    noteOf("Bo Lindqvist", synced.addingSeconds(-9900), "Back at six")};
  snapshot.syncedAt = synced;
  writeSnapshot(snapshot, board.id);
  listBoards({board});
  open();
  for (const auto& [style, family] : {std::pair{BoardStyle::single, WidgetFamily::medium},
                                      std::pair{BoardStyle::feed, WidgetFamily::large},
                                      std::pair{BoardStyle::split, WidgetFamily::small}}) {
    SCOPED_TRACE(std::string(rawValue(style)) + " " + std::string(rawValue(family)));
    const PlacedWidget placed = scheduler->addWidget(style, family, 20, 20);
    ASSERT_TRUE(settle());
    WidgetWindow* window = host->window(placed.id);
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY(!window->fading());
    // Draws the window's current entry from nothing, with the host's measurer and the window's
    // pixel ratio. Comparing it with the window's own drawing catches stale pixels that a partial
    // repaint left behind.
    const auto drawnAfresh = [&] {
      const WidgetScene scene = BoardWidgetView{family, window->entry(), style}.render(host->measurer());
      return sceneImage(scene, window->devicePixelRatioF());
    };
    BoardEntry entry = window->entry();
    ASSERT_EQ(entry.snapshot.notes.size(), 2u);
    EXPECT_EQ(window->drawing(), drawnAfresh());
    // The baseline count: the entry at 30 seconds must leave it unchanged, and the one at 61
    // seconds must raise it by exactly one.
    const auto drawings = window->drawings();

    entry.date = synced.addingSeconds(30);
    window->setEntry(entry);
    EXPECT_EQ(window->drawings(), drawings);
    EXPECT_EQ(window->drawing(), drawnAfresh());

    entry.date = synced.addingSeconds(61);  // fetched a minute ago: the status row changes
    window->setEntry(entry);
    EXPECT_EQ(window->drawings(), drawings + 1);
    EXPECT_EQ(window->scene().find("fetched")->text->drawnText(), "fetched 1 min ago");
    // The status row: the fetched line, its dot and what shares the row with them.
    const QRect footer = window->scene().find("footer")->paintedArea().toAlignedRect();
    EXPECT_FALSE(window->lastPainted().isEmpty());
    // The footer's area was rounded outwards to whole pixels, so soft edges still count as inside
    // it. Anything painted among the notes would stretch the bounding rectangle beyond it.
    EXPECT_TRUE(footer.contains(window->lastPainted().boundingRect()))
        << window->lastPainted().boundingRect().x() << "," << window->lastPainted().boundingRect().y() << " "
        << window->lastPainted().boundingRect().width() << "x" << window->lastPainted().boundingRect().height();
    EXPECT_EQ(window->drawing(), drawnAfresh());
    scheduler->removeWidget(placed.id);
  }
}

// The place as the scheduler records it, which can differ from where the window is shown.
QRect rectOf(const PlacedWidget& widget) {
  const WidgetSize size = familySize(widget.family);
  return {widget.x, widget.y, size.width, size.height};
}

// Whether `a` and `b` lie apart, `gap` pixels at least.
bool apart(const QRect& a, const QRect& b, int gap) { return !a.adjusted(-gap, -gap, gap, gap).intersects(b); }

// A gap of 16 pixels is kept from the top-left corner and between widgets. It is not required at
// the right and bottom edges, where a widget may come closer.
TEST(WidgetPlacement, NewWidgetsGoToTheNextFreePlaceThenCascadeNeverWhollyOverAnother) {
  const QRect screen(0, 0, 1280, 800);
  const QSize small(170, 170);
  const QSize large(364, 382);
  struct Case {
    std::string what;
    QSize size;
    std::vector<QRect> taken;
    std::optional<QPoint> wanted;
    QPoint expected;
  };
  // Beside the first: 16 + 364 + 16 = 396. Past the edge: 1280 - 170 = 1110 and 800 - 170 = 630.
  // With the row full, a fourth large widget would start at 1156 and end at 1520, beyond 1280, so
  // it goes down to 16 + 382 + 16 = 414.
  const std::vector<Case> cases{
      {"an empty screen: the top-left corner", small, {}, std::nullopt, {16, 16}},
      {"beside the first", small, {QRect(16, 16, 364, 170)}, std::nullopt, {396, 16}},
      {"asked beside a widget, free there", small, {QRect(16, 16, 170, 170)}, QPoint(202, 16), {202, 16}},
      {"asked where another lies: the next free place", small, {QRect(16, 16, 170, 170), QRect(202, 16, 170, 170)},
       QPoint(202, 16), {388, 16}},
      {"asked past the screen's edge: moved in when free", small, {}, QPoint(1250, 700), {1110, 630}},
      {"the first row full: the row under it", large,
       {QRect(16, 16, 364, 382), QRect(396, 16, 364, 382), QRect(776, 16, 364, 382)}, std::nullopt, {16, 414}},
  };
  for (const auto& c : cases) EXPECT_EQ(freePlace(c.size, screen, c.taken, c.wanted), c.expected) << c.what;

  // Fill a screen with large widgets, then keep adding: each lands on screen, apart from the others while there is
  // room, and never wholly over (or under) another once there is none.
  std::vector<QRect> taken;
  for (int i = 0; i < 40; ++i) {
    const QRect placed(freePlace(large, screen, taken, std::nullopt), large);
    EXPECT_TRUE(screen.contains(placed)) << i;
    // Columns start at 16, 396 and 776, rows at 16 and 414. The second row ends at 796, just
    // inside the 800 of the screen.
    const bool roomLeft = i < 6;  // three across and two rows of large widgets fit a gap apart
    for (const QRect& other : taken) {
      if (roomLeft) {
        EXPECT_TRUE(apart(placed, other, 16)) << i;
      }
      // All the widgets here are the same size, so one contains another only when both have the
      // same place. The check therefore demands forty different places.
      EXPECT_FALSE(placed.contains(other) || other.contains(placed)) << i;
    }
    taken.push_back(placed);
  }
}

TEST(WidgetPlacement, WidgetsOffTheScreensComeBackOntoTheOneShowingMostOfThem) {
  // The second screen is taller than the first, so the area under the first belongs to neither.
  const std::vector<QRect> screens{QRect(0, 0, 640, 400), QRect(640, 0, 1280, 1024)};
  struct Case {
    std::string what;
    QRect widget;
    QPoint expected;
  };
  // The one across both has 40 pixels of its width on the first screen and 324 on the second, so
  // it moves to x = 640. The others are pulled in by their size: 1920 - 364 = 1556, 400 - 170 =
  // 230 and 400 - 382 = 18.
  const std::vector<Case> cases{
      {"whole on the first screen: unmoved", QRect(40, 60, 364, 170), {40, 60}},
      {"whole on the second screen: unmoved", QRect(1000, 500, 364, 382), {1000, 500}},
      {"across both screens, mostly on the second", QRect(600, 20, 364, 170), {640, 20}},
      {"past the right edge of all screens", QRect(1800, 100, 364, 170), {1556, 100}},
      {"below the first screen only", QRect(40, 300, 170, 170), {40, 230}},
      {"nowhere near: onto the first (primary)", QRect(-5000, -5000, 170, 170), {0, 0}},
      {"taller than the room under it on the first screen", QRect(10, 100, 364, 382), {10, 18}},
  };
  for (const auto& c : cases) EXPECT_EQ(onScreen(c.widget, screens), c.expected) << c.what;
}

// Nine widgets added from the gallery (and one from a widget's own menu) lie on the screen, none over another; widgets
// stored off the screen (a smaller screen, or another scale) are shown on it at start, and keep their places.
TEST_F(WidgetHostTest, WidgetsAddedFromTheGalleryLieApartOnTheScreen) {
  listBoards({boardWithNotes()});
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The first sticks out over the right edge, starting 100 pixels before it; the second lies
  // wholly off to the left and below. Both are placed relative to the real screen, whose size the
  // test does not fix.
  std::vector<PlacedWidget> stored{
      PlacedWidget{.style = BoardStyle::feed, .family = WidgetFamily::medium, .board = {}, .x = screen.right() - 100,
                   .y = 20},
      PlacedWidget{.style = BoardStyle::single, .family = WidgetFamily::small, .board = {}, .x = -400,
                   .y = screen.bottom() + 300},
  };
  ASSERT_TRUE(savePlacedWidgets(*store, stored));
  open();
  for (const auto& window : host->windows())
    EXPECT_TRUE(screen.contains(window->geometry())) << window->x() << "," << window->y();
  // Only the windows moved: the places are those of the bigger screen, for when it comes back.
  EXPECT_EQ(scheduler->widgets(), stored);
  ASSERT_TRUE(main->runUntil([&] { return scheduler->isIdle(); }, 20s));
  // The stored file is read as well, since a corrected place written there would lose the original
  // for good.
  EXPECT_EQ(loadPlacedWidgets(*store).widgets, stored);
  // A screen that changes brings them on again, still without moving their places.
  host->keepWidgetsOnScreen();
  EXPECT_EQ(scheduler->widgets(), stored);
  // Moved by the user, a widget takes the place it was moved to.
  WidgetWindow* dragged = host->window(stored.front().id);
  const QPoint shownAt = dragged->pos();
  QTest::mousePress(dragged, Qt::LeftButton, {}, QPoint(60, 40));
  QMouseEvent move(QEvent::MouseMove, QPointF(20, 90), dragged->mapToGlobal(QPointF(20, 90)), Qt::NoButton,
                   Qt::LeftButton, {});
  QApplication::sendEvent(dragged, &move);
  QTest::mouseRelease(dragged, Qt::LeftButton, {}, QPoint(20, 90));
  const PlacedWidget movedTo = *scheduler->widget(stored.front().id);
  // The drag counts from where the window was shown, not from the stored place off the screen: 20
  // - 60 = -40 across and 90 - 40 = 50 down.
  EXPECT_EQ(QPoint(movedTo.x, movedTo.y), shownAt + QPoint(-40, 50));
  EXPECT_EQ(dragged->pos(), shownAt + QPoint(-40, 50));
  // Dropped partly off the screen, it stays where it was dropped.
  QTest::mousePress(dragged, Qt::LeftButton, {}, QPoint(60, 40));
  QMouseEvent out(QEvent::MouseMove, QPointF(60, -400), dragged->mapToGlobal(QPointF(60, -400)), Qt::NoButton,
                  Qt::LeftButton, {});
  QApplication::sendEvent(dragged, &out);
  QTest::mouseRelease(dragged, Qt::LeftButton, {}, QPoint(60, -400));
  // The second drag runs from y = 40 to y = -400, 440 up, on top of the 50 down of the first.
  EXPECT_EQ(dragged->pos(), shownAt + QPoint(-40, 50 - 440));
  EXPECT_EQ(scheduler->widget(stored.front().id)->y, dragged->y());
  // Clears the screen, so that the widgets added next are placed among themselves alone.
  removeAll();

  const std::vector<std::pair<const char*, WidgetFamily>> added{
      {"add-single-small", WidgetFamily::small}, {"add-split-medium", WidgetFamily::medium},
      {"add-feed-large", WidgetFamily::large},   {"add-single-medium", WidgetFamily::medium},
      {"add-split-small", WidgetFamily::small},  {"add-feed-small", WidgetFamily::small},
      {"add-single-large", WidgetFamily::large}, {"add-split-large", WidgetFamily::large},
      {"add-feed-medium", WidgetFamily::medium}};
  for (const auto& [button, family] : added) {
    WidgetGallery* gallery = host->openGallery();
    EXPECT_TRUE(screen.contains(gallery->frameGeometry())) << button;
    gallery->findChild<QPushButton*>(button)->click();
    // Waits for the gallery to go, or the next openGallery() could hand back the one that is
    // closing.
    QTRY_VERIFY(host->gallery() == nullptr);
  }
  // One more from the first widget's menu: beside it if there is room, else in the next free place.
  QMenu* menu = host->windows().front()->makeContextMenu();
  menu->findChild<QAction*>("addWidget")->trigger();
  delete menu;
  host->gallery()->findChild<QPushButton*>("add-feed-small")->click();
  QTRY_VERIFY(host->gallery() == nullptr);
  ASSERT_TRUE(settle());

  const auto& widgets = scheduler->widgets();
  ASSERT_EQ(widgets.size(), 10u);
  QImage desktop(screen.size(), QImage::Format_ARGB32_Premultiplied);
  desktop.fill(QColor(40, 44, 52));
  QPainter painter(&desktop);
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    const QRect placed = rectOf(widgets[i]);
    EXPECT_TRUE(screen.contains(placed)) << i;
    for (std::size_t j = 0; j < i; ++j) {
      const QRect other = rectOf(widgets[j]);
      // Partial overlap is allowed, because the screen may have no room for ten widgets side by
      // side.
      EXPECT_FALSE(placed.contains(other) || other.contains(placed)) << i << " wholly over " << j;
    }
    WidgetWindow* window = host->window(widgets[i].id);
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY(!window->fading());
    // Unlike the stored widgets above, one placed by the gallery is shown exactly at its recorded
    // place.
    EXPECT_EQ(window->pos(), placed.topLeft());
    // The available area need not start at (0, 0), so its corner is subtracted to get a position
    // within the picture.
    painter.drawPixmap(placed.topLeft() - screen.topLeft(), window->grab());
  }
  painter.end();
  if (const QString folder = qEnvironmentVariable("VOSPERINE_SCREENSHOTS"); !folder.isEmpty()) {
    QDir().mkpath(folder);
    desktop.save(folder + "/widget-host-ten-placed.png");
  }
}

// The gallery fits the screen, its kinds scrolling when the screen is short, and its previews are drawn at the
// screen's pixel ratio.
TEST_F(WidgetHostTest, GalleryPreviewsAreSharpAndTheGalleryFitsTheScreen) {
  open();
  WidgetGallery* gallery = host->openGallery();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.contains(gallery->frameGeometry()));
  EXPECT_NE(gallery->findChild<QScrollArea*>("galleryKinds"), nullptr);
  for (const char* style : {"single", "split", "feed"}) {
    const QLabel* preview = gallery->findChild<QLabel*>(QString::fromLatin1("preview-") + QLatin1String(style));
    ASSERT_NE(preview, nullptr);
    const QPixmap pixmap = preview->pixmap();
    EXPECT_EQ(pixmap.devicePixelRatio(), gallery->devicePixelRatioF()) << style;
    // The pixmap holds device pixels: at a ratio of 2, a preview of 96 by 96 is 192 pixels each
    // way.
    EXPECT_EQ(pixmap.size(), QSize(96, 96) * gallery->devicePixelRatioF()) << style;
  }
  // Every kind in view on a screen tall enough, no scroll bar.
  QScrollArea* kinds = gallery->findChild<QScrollArea*>("galleryKinds");
  // Delivers the pending layout requests now. Until they have run, the scroll bar's visibility
  // says nothing about whether the kinds fit.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ui::saveScreenshot(gallery, "widget-gallery-tall");
  EXPECT_FALSE(kinds->verticalScrollBar()->isVisible());
  // A short screen (this one at a large scale): the gallery shrinks to it, the kinds scroll, "Done" is still in view.
  gallery->fitInto(QRect(screen.topLeft(), QSize(screen.width(), 300)));
  EXPECT_EQ(gallery->frameGeometry().height(), 300);
  QTRY_VERIFY(kinds->verticalScrollBar()->isVisible());
  ui::saveScreenshot(gallery, "widget-gallery-short");
  const QPushButton* done = nullptr;
  for (const QPushButton* button : gallery->findChildren<QPushButton*>())
    if (button->text() == "Done") done = button;
  ASSERT_NE(done, nullptr);
  // The button's bottom edge, converted to the gallery's coordinates, must not lie below the
  // gallery's own.
  EXPECT_LE(done->mapTo(gallery, QPoint(0, done->height())).y(), gallery->height());
}

}  // namespace
}  // namespace vosperine::widget
