#pragma once
#include <QMainWindow>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppNotifications.h"
#include "core/BoardInvite.h"
#include "core/BoardRecords.h"
#include "core/Uuid.h"
#include "platform/Published.h"

namespace vosperine {
class BoardModel;
namespace platform {
class MainQueue;
class Toast;
}  // namespace platform
}  // namespace vosperine

namespace vosperine::ui {

class KeyMonitor;
class LoginItem;
class WakeSource;

// Shows a window (hidden or minimised) in front, keeping it maximised, full-screen or at its size as it was.
void bringWindowForward(QWidget* window);

// A window of the app: the brand backdrop behind its root view, the toast layer over it, the main menu, and
// closing that only hides it (the delegate keeps it for the next time).
class AppWindow : public QMainWindow {
  Q_OBJECT
 public:
  AppWindow(QWidget* root, std::shared_ptr<platform::Toast> toast, QSize contentSize);
  QWidget* root() const { return root_; }

 Q_SIGNALS:
  void willClose();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* root_;
};

// The spine of the app shell: owns the settings window and one board window per board, decides what a launch, a
// reopen or a link opens, runs the periodic check-in, nudges the watchers after a wake, registers the login item
// once a board is ready, and follows the board list to retitle and close board windows. Main thread only.
class AppDelegate : public QObject {
  Q_OBJECT
 public:
  struct Environment {
    std::shared_ptr<BoardModel> model;
    std::shared_ptr<platform::MainQueue> mainQueue;
    std::shared_ptr<platform::Toast> toast;
    std::shared_ptr<LoginItem> loginItem;
    WakeSource* wake = nullptr;  // not owned; none: no wake handling
    // The root views of the two kinds of window.
    std::function<QWidget*(const Uuid& board, const std::optional<std::string>& page)> makeEditorView;
    std::function<QWidget*(const std::optional<Uuid>& select, const std::optional<BoardInvite>& invite)>
        makeSettingsView;
    // Opens the invite sheet of a board over that board's window; none: Share opens the settings window at the board.
    std::function<void(QWidget* window, const Uuid& board)> openShareSheet;
    // Seconds.
    double checkInInterval = 300;
    double wakeNudgeDelay = 5;
    double inviteHandOffDelay = 0.35;
    double linkToastSeconds = 5;
  };

  explicit AppDelegate(Environment environment, QObject* parent = nullptr);
  ~AppDelegate() override;

  // The delegate of this run, set at the start of launch; views reach the windows through it.
  static AppDelegate* current();

  // Launch: the key monitor, the store's start, the timer, the board-list subscription, the wake observer, then
  // the login item for a ready board or else the settings window.
  void finishLaunching();
  void becameActive();
  // A second launch without links (or the desktop reopening the app).
  void reopen();
  void handleURLs(const std::vector<std::string>& urls);
  void handleInviteLink(const std::optional<BoardInvite>& invite, const std::string& url);
  void forwardInvite(const BoardInvite& invite);
  void postSelectBoard(const Uuid& board);

  void showSettings(const std::optional<Uuid>& select, const std::optional<BoardInvite>& invite);
  void openEditor(const std::optional<Uuid>& board, const std::optional<std::string>& author);
  void registerLoginItem();
  void syncEditorWindows(const std::vector<BoardConfig>& boards);
  void dropToAccessoryIfIdle();
  void closeEditor(const Uuid& board);

  // State as tests and views read it.
  const std::map<Uuid, QPointer<AppWindow>>& editors() const { return editors_; }
  AppWindow* settingsWindow() const { return settingsWindow_; }
  // Whether the app shows as a regular application (a window of it is up) rather than an accessory one.
  bool isRegular() const { return regular_; }
  bool askedForLogin() const { return askedForLogin_; }
  const Environment& environment() const { return environment_; }

 private:
  void showWindow(AppWindow* window);
  AppWindow* makeWindow(QWidget* root, const QString& title, QSize size);
  std::optional<Uuid> boardOfWindow(const QWidget* window) const;

  Environment environment_;
  std::map<Uuid, QPointer<AppWindow>> editors_;
  QPointer<AppWindow> settingsWindow_;
  KeyMonitor* keyMonitor_ = nullptr;
  QTimer checkTimer_;
  platform::Subscription boardsWatch_;
  bool askedForLogin_ = false;
  bool regular_ = false;
};

}  // namespace vosperine::ui
