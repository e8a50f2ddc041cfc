// The widget program on a real X server (Xvfb): its placed widgets come up as frameless windows at their stored
// places, kept below other windows and on every desktop, as a window manager reads it from their properties.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <map>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "core/SharedStore.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"
#include "ui/SingleInstance.h"
#include "vosperine/BuildConfig.h"
#include "widget/PlacedWidget.h"

namespace vosperine::widget {
namespace {

// The checks here run X tools, each of which can take seconds on a busy machine. QtTest counts a QTRY_ wait in the
// pauses between checks, so checks that take long would stretch a 20-second wait to hours: here it is real time.
#undef QTRY_LOOP_IMPL
#define QTRY_LOOP_IMPL(expr, timeoutValue, step)                                                       \
  if (!(expr)) {                                                                                      \
    QTest::qWait(0);                                                                                  \
  }                                                                                                   \
  int qt_test_i = 0;                                                                                  \
  for (const QDeadlineTimer qt_test_deadline(timeoutValue); !qt_test_deadline.hasExpired() && !(expr); \
       qt_test_i = int((timeoutValue)-qt_test_deadline.remainingTime())) {                            \
    QTest::qWait(step);                                                                               \
  }                                                                                                   \
  (void)qt_test_i;

// One X server on a display number it picks itself, for the life of a test. It does not start over when its last
// client leaves (each X tool the test runs is a client; a program connecting during such a reset is turned away).
// The tests' X servers run one at a time (a lock shared by the test processes): a server that is ending removes its
// display's files, and one starting beside it may have taken that display's number. A display that takes no client
// is started afresh.
class XServer {
 public:
  XServer() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) return;
    lock_ = ::open("/tmp/vosperine-tests-x-server.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) return;
    for (int attempt = 0; attempt < 3 && display_.isEmpty(); ++attempt) {
      if (attempt > 0) stop();
      process_.setProgram(program);
      process_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-noreset")});
      process_.start();
      // The server writes its display number once it accepts clients.
      if (!process_.waitForStarted(10000)) continue;
      QByteArray output;
      for (int waited = 0; !output.contains('\n') && waited < 200; ++waited) {
        process_.waitForReadyRead(100);
        output += process_.readAllStandardOutput();
      }
      bool ok = false;
      const int number = output.trimmed().toInt(&ok);
      if (ok && takesClients(QStringLiteral(":%1").arg(number))) display_ = QStringLiteral(":%1").arg(number);
    }
  }
  ~XServer() {
    stop();
    if (lock_ >= 0) ::close(lock_);
  }

  const QString& display() const { return display_; }

 private:
  static bool takesClients(const QString& display) {
    xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
    const bool connected = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return connected;
  }
  // Given time to remove its display's files before it is killed.
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(20000)) process_.kill();
    process_.waitForFinished(5000);
  }

  QProcess process_;
  QString display_;
  int lock_ = -1;
};

// Runs an X client tool against the display and returns what it printed.
QString runTool(const QString& display, const QString& tool, QStringList arguments) {
  QProcess process;
  arguments << QStringLiteral("-display") << display;
  process.start(tool, arguments);
  if (!process.waitForFinished(10000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

struct TopWindow {
  QString id;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
};

// The windows named `title` among the root's children: `0x400007 "List": ("vosperine-widget" …)  364x382+40+60  …`.
std::vector<TopWindow> windowsNamed(const QString& display, const QString& title) {
  const QString tree = runTool(display, QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
  const QRegularExpression line(QStringLiteral("^\\s*(0x[0-9a-f]+) \"%1\":.*\\s(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)")
                                    .arg(QRegularExpression::escape(title)),
                                QRegularExpression::MultilineOption);
  std::vector<TopWindow> found;
  for (auto match = line.globalMatch(tree); match.hasNext();) {
    const auto m = match.next();
    found.push_back({m.captured(1), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                     m.captured(5).toInt()});
  }
  return found;
}

// The process that owns a top-level window, as it says itself (_NET_WM_PID); 0 when it does not say.
qint64 ownerOf(const QString& display, const TopWindow& window) {
  const QString property =
      runTool(display, QStringLiteral("xprop"), {QStringLiteral("-id"), window.id, QStringLiteral("_NET_WM_PID")});
  const auto match = QRegularExpression(QStringLiteral("= (\\d+)")).match(property);
  return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// Presses and releases the first mouse button at a point of a window (in its own coordinates), as the X server
// reports a click to the program that made the window.
bool clickAt(const QString& display, const TopWindow& window, int x, int y) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), &screenNumber);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return false;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const auto target = xcb_window_t(window.id.toUInt(nullptr, 16));
  for (const bool press : {true, false}) {
    xcb_button_press_event_t event{};
    event.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
    event.detail = 1;
    event.root = screen->root;
    event.event = target;
    event.child = XCB_NONE;
    event.root_x = int16_t(window.x + x);
    event.root_y = int16_t(window.y + y);
    event.event_x = int16_t(x);
    event.event_y = int16_t(y);
    event.state = press ? 0 : XCB_BUTTON_MASK_1;
    event.same_screen = 1;
    xcb_send_event(connection, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  }
  // A round trip: the server has the events before the connection closes.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  xcb_disconnect(connection);
  return true;
}

// The program's folders under a temporary home, with its container.
struct WidgetHome {
  test::TemporaryFolder folder;
  std::filesystem::path dataHome = folder.path() / "data";
  std::filesystem::path runtime = [this] {
    const auto path = folder.path() / "runtime";
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }();
  SharedStore store{dataHome, buildconfig::appGroupID};

  QProcessEnvironment environment(const QString& display) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(folder.path().string()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dataHome.string()));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
    // No session bus: the program does not need one, and looking for one must not stall the test.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + QString::fromStdString((runtime / "no-bus").string()));
    return environment;
  }
};

TEST(DesktopHostX11, PlacedWidgetsAreFramelessBelowOthersAndOnEveryDesktop) {
  XServer x;
  ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start (scripts/setup installs it)";

  WidgetHome home;
  PlacedWidget list{.style = BoardStyle::feed, .family = WidgetFamily::large, .board = {}, .x = 40, .y = 60};
  PlacedWidget split{.style = BoardStyle::split, .family = WidgetFamily::medium, .board = {}, .x = 500, .y = 80};
  ASSERT_TRUE(savePlacedWidgets(home.store, {list, split}));

  QProcess program;
  program.setProcessEnvironment(home.environment(x.display()));
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QStringLiteral(VOSPERINE_WIDGET_PATH), {});
  ASSERT_TRUE(program.waitForStarted(10000));

  std::vector<TopWindow> lists;
  std::vector<TopWindow> splits;
  QTRY_VERIFY_WITH_TIMEOUT((lists = windowsNamed(x.display(), QStringLiteral("List")),
                            splits = windowsNamed(x.display(), QStringLiteral("Split")),
                            lists.size() == 1 && splits.size() == 1),
                           20000);
  struct Expected {
    const TopWindow& window;
    int width, height, x, y;
  };
  for (const Expected& e : {Expected{lists[0], 364, 382, 40, 60}, Expected{splits[0], 364, 170, 500, 80}}) {
    SCOPED_TRACE(e.window.id.toStdString());
    EXPECT_EQ(e.window.width, e.width);
    EXPECT_EQ(e.window.height, e.height);
    EXPECT_EQ(e.window.x, e.x);
    EXPECT_EQ(e.window.y, e.y);
    const QString properties =
        runTool(x.display(), QStringLiteral("xprop"),
                {QStringLiteral("-id"), e.window.id, QStringLiteral("_NET_WM_DESKTOP"), QStringLiteral("_NET_WM_STATE"),
                 QStringLiteral("_MOTIF_WM_HINTS")});
    EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"))) << properties.toStdString();
    EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_STATE_STICKY"))) << properties.toStdString();
    EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_STATE_BELOW"))) << properties.toStdString();
    // Frameless: the Motif hints carry decorations (flags bit 2) and ask for none.
    const auto motif = QRegularExpression(QStringLiteral("_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = 0x([0-9a-f]+), "
                                                         "0x[0-9a-f]+, 0x([0-9a-f]+)"))
                           .match(properties);
    ASSERT_TRUE(motif.hasMatch()) << properties.toStdString();
    EXPECT_TRUE(motif.captured(1).toUInt(nullptr, 16) & 2u) << properties.toStdString();
    EXPECT_EQ(motif.captured(2).toUInt(nullptr, 16), 0u) << properties.toStdString();
  }

  program.terminate();
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

// Places kept from a larger screen (or a smaller scale) come up whole on the screen: at scale 2 the 1280×800 screen
// is 640×400 logical pixels, and widgets stored further out are shown on it, drawn at twice the pixels; the gallery
// fits the screen too. Only the windows move: started again at scale 1, every widget is back at its own place.
TEST(DesktopHostX11, WidgetsStoredOffTheScreenComeUpOnItAtScaleTwoAndKeepTheirPlaces) {
  XServer x;
  ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start (scripts/setup installs it)";
  WidgetHome home;
  const std::vector<PlacedWidget> stored{
      {.style = BoardStyle::feed, .family = WidgetFamily::large, .board = {}, .x = 40, .y = 60},
      {.style = BoardStyle::split, .family = WidgetFamily::medium, .board = {}, .x = 500, .y = 80},
      {.style = BoardStyle::single, .family = WidgetFamily::small, .board = {}, .x = 900, .y = 600},
  };
  ASSERT_TRUE(savePlacedWidgets(home.store, stored));
  const auto shownWidgets = [&] {
    std::vector<TopWindow> shown;
    for (const char* title : {"List", "Split", "Newest note"})
      for (const TopWindow& window : windowsNamed(x.display(), QString::fromLatin1(title))) shown.push_back(window);
    return shown;
  };

  {
    QProcess program;
    QProcessEnvironment environment = home.environment(x.display());
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(VOSPERINE_WIDGET_PATH), {QStringLiteral("--gallery")});
    ASSERT_TRUE(program.waitForStarted(10000));

    std::vector<TopWindow> shown;
    QTRY_VERIFY_WITH_TIMEOUT((shown = shownWidgets(), shown.size() == 3), 20000);
    for (const TopWindow& window : shown) {
      SCOPED_TRACE(window.id.toStdString());
      EXPECT_GE(window.x, 0);
      EXPECT_GE(window.y, 0);
      EXPECT_LE(window.x + window.width, 1280);
      EXPECT_LE(window.y + window.height, 800);
      EXPECT_TRUE(window.width == 2 * 170 || window.width == 2 * 364) << window.width;
    }
    // The gallery, taller than the screen at this scale, fits it: its kinds scroll. It is fitted just after it is
    // shown, so a busy machine may show it whole for a moment first.
    std::vector<TopWindow> galleries;
    QTRY_VERIFY_WITH_TIMEOUT((galleries = windowsNamed(x.display(), QStringLiteral("Widgets")),
                              galleries.size() == 1 && galleries[0].y + galleries[0].height <= 800),
                             20000);
    EXPECT_GE(galleries[0].y, 0);
    EXPECT_LE(galleries[0].y + galleries[0].height, 800);
    EXPECT_LE(galleries[0].x + galleries[0].width, 1280);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
  }
  // Bringing them on screen wrote nothing.
  EXPECT_EQ(loadPlacedWidgets(home.store).widgets, stored);

  QProcess program;
  program.setProcessEnvironment(home.environment(x.display()));
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QStringLiteral(VOSPERINE_WIDGET_PATH), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  std::map<QString, std::pair<int, int>> places;
  QTRY_VERIFY_WITH_TIMEOUT((places.clear(), [&] {
                             for (const char* title : {"List", "Split", "Newest note"})
                               for (const TopWindow& window : windowsNamed(x.display(), QString::fromLatin1(title)))
                                 places[QString::fromLatin1(title)] = {window.x, window.y};
                           }(),
                            places.size() == 3),
                           20000);
  EXPECT_EQ(places[QStringLiteral("List")], std::pair(40, 60));
  EXPECT_EQ(places[QStringLiteral("Split")], std::pair(500, 80));
  EXPECT_EQ(places[QStringLiteral("Newest note")], std::pair(900, 600));

  program.terminate();
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitCode(), 0);
}

// A click on a widget opens that board's window in the app on a machine with no URL handler at all (no xdg-open, and
// a PATH with nothing on it): the widget program hands the link to the running app over its single-instance socket,
// and starts the app beside it with the link when none runs.
TEST(DesktopHostX11, AClickOnAWidgetOpensItsBoardsWindowInTheAppWithoutADesktopHandler) {
  XServer x;
  ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start (scripts/setup installs it)";
  WidgetHome home;
  // Two ready boards on a server that refuses at once: the windows need no fetch.
  const ServerConfig nowhere = test::customServer(home.store, "http://127.0.0.1:9");
  std::vector<BoardConfig> boards;
  for (const char* name : {"Kitchen", "Garden"}) {
    BoardConfig board;
    board.name = name;
    board.author = "Ann";
    board.setKeys(test::freshBoardKeys());
    board.boardID = Uuid::random().lowercase();
    board.approved = true;
    board.server = nowhere.id;
    boards.push_back(board);
  }
  ASSERT_TRUE(home.store.saveBoards(boards));
  const PlacedWidget garden{.style = BoardStyle::single, .family = WidgetFamily::medium,
                            .board = boards[1].id.text(), .x = 40, .y = 60};
  ASSERT_TRUE(savePlacedWidgets(home.store, {garden}));
  const auto emptyBin = home.folder.path() / "bin";
  std::filesystem::create_directories(emptyBin);
  QProcessEnvironment environment = home.environment(x.display());
  environment.insert(QStringLiteral("PATH"), QString::fromStdString(emptyBin.string()));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                     QString::fromStdString((home.folder.path() / "config").string()));
  environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + QString::fromStdString((home.runtime / "no-bus").string()));
  const QString appInstance = ui::instanceName(::getuid(), home.dataHome, QString::fromUtf8(buildconfig::appGroupID),
                                               QString::fromStdString(home.runtime.string()));

  // Clicks the widget's empty text (no chip, no button there) and waits for the board's window; gives its owner.
  const auto clickTheWidget = [&]() -> qint64 {
    std::vector<TopWindow> widgets;
    [&] { QTRY_VERIFY_WITH_TIMEOUT((widgets = windowsNamed(x.display(), QStringLiteral("Newest note")),
                                    widgets.size() == 1), 20000); }();
    if (widgets.size() != 1) return 0;
    EXPECT_TRUE(windowsNamed(x.display(), QStringLiteral("Garden")).empty());
    // A click that comes before the widget knows its board opens nothing: clicked again a while later.
    std::vector<TopWindow> opened;
    for (int attempt = 0; attempt < 6 && opened.empty(); ++attempt) {
      EXPECT_TRUE(clickAt(x.display(), widgets[0], 40, 30));
      const auto opens = [&] { return !(opened = windowsNamed(x.display(), QStringLiteral("Garden"))).empty(); };
      (void)QTest::qWaitFor(opens, 5000);
    }
    if (opened.size() != 1) return 0;
    EXPECT_TRUE(windowsNamed(x.display(), QStringLiteral("Kitchen")).empty());  // that board's window, no other
    return ownerOf(x.display(), opened[0]);
  };
  const auto stop = [](QProcess& program) {
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0);
  };

  {
    SCOPED_TRACE("the app runs: the link goes over its socket");
    // The widget program from a folder with no app beside it (and none on PATH): it cannot start one.
    const auto lonely = home.folder.path() / "lonely";
    std::filesystem::create_directories(lonely);
    std::error_code linked;
    std::filesystem::create_hard_link(VOSPERINE_WIDGET_PATH, lonely / "vosperine-widget", linked);
    if (linked) std::filesystem::copy_file(VOSPERINE_WIDGET_PATH, lonely / "vosperine-widget");
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(VOSPERINE_APP_PATH), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(ui::isOwnSocketFile(appInstance), 20000);
    QProcess widgets;
    widgets.setProcessEnvironment(environment);
    widgets.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    widgets.start(QString::fromStdString((lonely / "vosperine-widget").string()), {});
    ASSERT_TRUE(widgets.waitForStarted(10000));
    EXPECT_EQ(clickTheWidget(), app.processId());
    stop(widgets);
    stop(app);
  }
  {
    SCOPED_TRACE("no app runs: the widget program starts the one beside it with the link");
    QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(x.display(), QStringLiteral("Garden")).empty(), 20000);
    QProcess widgets;
    widgets.setProcessEnvironment(environment);
    widgets.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    widgets.start(QStringLiteral(VOSPERINE_WIDGET_PATH), {});
    ASSERT_TRUE(widgets.waitForStarted(10000));
    const qint64 started = clickTheWidget();
    EXPECT_GT(started, 0);
    EXPECT_NE(started, widgets.processId());
    stop(widgets);
    // The app the widget program started, ended by its id.
    if (started > 0) {
      ::kill(pid_t(started), SIGTERM);
      QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(started), 0) != 0, 30000);
    }
  }
}

}  // namespace
}  // namespace vosperine::widget
