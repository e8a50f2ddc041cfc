#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/Thread.h"

namespace vosperine::platform {

// The name of the token file in the container folder whose replacement asks the widgets to reload.
inline constexpr std::string_view widgetReloadTokenName = "widget-reload";

// The app's side: asks the widget process to reload every timeline by atomically replacing the token file in a
// folder (a unique temporary file in the same folder, written, mode 0600, renamed over the token). Nothing is flushed
// to disk: a request lost to a power cut asks for nothing that matters after it.
// Any thread. Like the request it stands for, it returns at once and reports nothing: a failed write is logged.
class WidgetReloads {
 public:
  explicit WidgetReloads(std::filesystem::path folder) : folder_(std::move(folder)) {}

  void reloadAllTimelines();
  // Requests made so far, written or not.
  std::uint64_t requestCount() const { return requests_.load(); }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::atomic<std::uint64_t> requests_{0};
};

// The widget process's side: watches the folder (not the token itself: a rename over it would end a watch on the
// file) and calls `onReload` on a thread of its own once a burst of token replacements has been quiet for the
// debounce interval (or, in a steady stream of them, four intervals after the burst began). A missing folder is made (0700). Throws std::system_error when the folder cannot be watched.
// The destructor stops and joins the thread; it may also be run from within `onReload`.
class WidgetReloadWatcher {
 public:
  static constexpr std::chrono::milliseconds defaultDebounce{250};

  WidgetReloadWatcher(std::filesystem::path folder, std::function<void()> onReload,
                      std::chrono::milliseconds debounce = defaultDebounce);
  ~WidgetReloadWatcher();
  WidgetReloadWatcher(const WidgetReloadWatcher&) = delete;
  WidgetReloadWatcher& operator=(const WidgetReloadWatcher&) = delete;

  // The folder events read so far, whether they asked for a reload or not. A batch is counted after the reload it
  // makes due at once (with a zero debounce), so a caller that sees the count grow knows what those events caused.
  std::uint64_t handledEventCount() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  Thread thread_;
};

}  // namespace vosperine::platform
