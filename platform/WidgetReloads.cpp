#include "platform/WidgetReloads.h"

#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"

namespace vosperine::platform {
namespace {

void logFailure(const char* what, const std::filesystem::path& path, int error) {
  std::fprintf(stderr, "vosperine: %s %s: %s\n", what, path.c_str(), std::strerror(error));
}


}  // namespace

void WidgetReloads::reloadAllTimelines() {
  const auto number = ++requests_;
  makePrivateFolders(folder_);  // a failure shows in the write below
  // The content only has to differ between requests; the rename is what the widget side hears.
  const std::string token = std::to_string(::getpid()) + " " + std::to_string(number) + "\n";
  try {
    // A request is a signal, not data to keep across a power cut: replaced as atomically, but not flushed to disk.
    writeFileAtomically(folder_ / widgetReloadTokenName, bytesOf(token), Durability::cache);
  } catch (const std::system_error& error) {
    logFailure("cannot write a reload request in", folder_, error.code().value());
  }
}

struct WidgetReloadWatcher::Shared {
  std::filesystem::path folder;
  std::function<void()> onReload;
  std::chrono::milliseconds debounce;
  int inotifyFd = -1;
  int stopFd = -1;
  std::atomic<std::uint64_t> handledEvents{0};

  ~Shared() {
    if (inotifyFd >= 0) ::close(inotifyFd);
    if (stopFd >= 0) ::close(stopFd);
  }

  // Reads every queued event, adding them to `count`; answers whether one of them replaced or rewrote the token.
  bool readEvents(std::uint64_t& count) {
    bool heard = false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return heard;  // EAGAIN: drained
      }
      if (n == 0) return heard;
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        ++count;
        if (event->mask & IN_Q_OVERFLOW) {
          heard = true;  // events were lost: reload to be safe
        } else if (event->mask & IN_IGNORED) {
          std::fprintf(stderr, "vosperine: the watch on %s ended\n", folder.c_str());
        } else if (event->len > 0 && std::string_view(event->name) == widgetReloadTokenName) {
          heard = true;
        }
      }
    }
  }

  void run() {
    using Steady = std::chrono::steady_clock;
    std::optional<Steady::time_point> fireAt;  // set while a burst is under way
    Steady::time_point burstStart;
    for (;;) {
      int timeout = -1;
      if (fireAt) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*fireAt - Steady::now()).count();
        timeout = static_cast<int>(std::max<decltype(left)>(left, 0));
      }
      pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        logFailure("cannot watch", folder, errno);
        return;
      }
      if (fds[1].revents != 0) return;
      std::uint64_t eventsRead = 0;
      if ((fds[0].revents & POLLIN) && readEvents(eventsRead)) {
        // Fire once the burst has been quiet for the debounce interval, but never later than four intervals
        // after its first replacement, so a steady stream of requests cannot hold the reload back for good.
        const auto now = Steady::now();
        if (!fireAt) burstStart = now;
        fireAt = std::min(now + debounce, burstStart + 4 * debounce);
      }
      if (fireAt && Steady::now() >= *fireAt) {
        fireAt.reset();
        try {
          onReload();
        } catch (...) {
          reportBackgroundException("the widget reload watcher");
        }
      }
      handledEvents += eventsRead;
    }
  }
};

WidgetReloadWatcher::WidgetReloadWatcher(std::filesystem::path folder, std::function<void()> onReload,
                                         std::chrono::milliseconds debounce)
    : shared_(std::make_shared<Shared>()) {
  shared_->folder = std::move(folder);
  shared_->onReload = std::move(onReload);
  shared_->debounce = debounce;
  makePrivateFolders(shared_->folder);
  shared_->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (shared_->inotifyFd < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  // The watch is in place before the constructor returns, so no replacement made after it goes unheard.
  if (::inotify_add_watch(shared_->inotifyFd, shared_->folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR) < 0)
    throw std::system_error(errno, std::generic_category(), "inotify_add_watch " + shared_->folder.string());
  shared_->stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (shared_->stopFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  thread_ = Thread("vosperine.reload", 0, [shared = shared_] { shared->run(); });
}

std::uint64_t WidgetReloadWatcher::handledEventCount() const { return shared_->handledEvents.load(); }

WidgetReloadWatcher::~WidgetReloadWatcher() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(shared_->stopFd, &one, sizeof one);
  // Thread's destructor joins, or detaches when this runs on the watcher's own thread (from onReload); the thread
  // keeps the shared block, and with it the descriptors, until it ends.
}

}  // namespace vosperine::platform
