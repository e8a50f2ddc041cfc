#include "sync/HttpExchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>

#include "sync/BackendError.h"
#include "sync/Cancellation.h"

namespace vosperine {
namespace {

struct Collected {
  HttpResponse response;
  std::size_t headerBytes = 0;
  bool tooLarge = false;
  int sends = 0;
};

// Called each time the request is about to go out on a connection: once, or twice when curl sends it again.
int countSend(void* context, char*, char*, int, int) {
  ++static_cast<Collected*>(context)->sends;
  return CURL_PREREQFUNC_OK;
}

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* collected = static_cast<Collected*>(context);
  const std::size_t bytes = size * count;
  if (collected->response.body.size() + bytes > maximumResponseBody) {
    collected->tooLarge = true;
    return 0;  // aborts the transfer
  }
  collected->response.body.insert(collected->response.body.end(), data, data + bytes);
  return bytes;
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto* collected = static_cast<Collected*>(context);
  const std::size_t bytes = size * count;
  collected->headerBytes += bytes;
  if (collected->headerBytes > maximumResponseHeaders) {
    collected->tooLarge = true;
    return 0;  // aborts the transfer
  }
  const std::string line(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after "100 Continue", say) starts the headers afresh.
    collected->response.headers.clear();
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon != std::string::npos)
    collected->response.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  return bytes;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

// One connection's worth of handles: an easy handle under a multi handle of its own that keeps at most one
// connection, so that the connection of a finished exchange stays open in the multi handle's pool and the next
// exchange to the same server that takes this lane reuses it (curl checks a pooled connection before reusing it and
// connects afresh when the server has closed it). Only ever touched by the thread that holds the lane;
// curl_multi_wakeup, the one call that comes from a cancelling thread, is safe from any thread.
struct Lane {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  Lane() {
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  ~Lane() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

// The lanes of the process, `keptConnectionsPerServer` per server, taken by one exchange at a time.
class ConnectionPool {
 public:
  // A lane held for one exchange: one of the server's kept lanes, or a lane of its own whose connection closes with
  // the exchange.
  class Held {
   public:
    Held(ConnectionPool* pool, Lane* kept) : pool_(pool), lane_(kept) {}
    explicit Held(std::unique_ptr<Lane> own) : own_(std::move(own)), lane_(own_.get()) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      if (pool_) pool_->giveBack(lane_);
    }
    Lane& lane() const { return *lane_; }
    bool kept() const { return pool_ != nullptr; }

   private:
    ConnectionPool* pool_ = nullptr;
    std::unique_ptr<Lane> own_;
    Lane* lane_ = nullptr;
  };

  // Waits until `waitUntil` at most for a kept lane of the server; then a lane of its own. Throws OperationCancelled.
  std::unique_ptr<Held> take(const std::string& server, std::chrono::steady_clock::time_point waitUntil,
                             const std::shared_ptr<Cancellation>& cancellation) {
    // The cancellation's own lock is held while it wakes this wait, so the wait never asks the cancellation under
    // the pool's lock; the wake leaves word here instead. Registered before the pool's lock is taken: a cancellation
    // that came already wakes at once, on this thread.
    bool cancelled = false;  // mutex_
    const auto registration = Cancellation::onCancel(cancellation, [this, &cancelled] {
      const std::lock_guard lock(mutex_);
      cancelled = true;
      freed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    auto& lanes = servers_[server];
    for (;;) {
      if (cancelled) throw OperationCancelled();
      for (Slot& slot : lanes) {
        if (slot.busy) continue;
        if (!slot.lane) slot.lane = std::make_unique<Lane>();
        slot.busy = true;
        return std::make_unique<Held>(this, slot.lane.get());
      }
      if (freed_.wait_until(lock, waitUntil) == std::cv_status::timeout) break;
    }
    lock.unlock();
    return std::make_unique<Held>(std::make_unique<Lane>());
  }

 private:
  struct Slot {
    std::unique_ptr<Lane> lane;
    bool busy = false;
  };

  void giveBack(Lane* lane) {
    const std::lock_guard lock(mutex_);
    for (auto& [server, lanes] : servers_)
      for (Slot& slot : lanes)
        if (slot.lane.get() == lane) slot.busy = false;
    freed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<std::string, std::array<Slot, keptConnectionsPerServer>> servers_;
};

// Made once and never destroyed: a thread may still be ending an exchange while the process exits.
ConnectionPool& connectionPool() {
  static ConnectionPool* const pool = new ConnectionPool;
  return *pool;
}

// Which connections an exchange may share: the scheme, host and port of its URL (the default port filled in).
std::string serverOf(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  std::string server;
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) == CURLUE_OK && text) {
      server += text;
      curl_free(text);
    }
    server += ' ';
  }
  std::transform(server.begin(), server.end(), server.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return server;
}

// The easy handle's time under the multi handle: detached again however the exchange ends. A transfer detached
// before it finished (a cancellation) has its connection closed rather than pooled.
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      easy_ = nullptr;
      throw BackendError::connectionFailed("the HTTP client could not start");
    }
  }
  ~Attached() {
    if (easy_) curl_multi_remove_handle(multi_, easy_);
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

bool isCancelled(const std::shared_ptr<Cancellation>& cancellation) {
  return cancellation && cancellation->isCancelled();
}

// Runs the transfer on this thread, in curl's event loop under the thread's multi handle. With a cancellation, a
// cancel wakes the loop's wait at once, so the exchange ends without waiting for a time-out. Throws
// OperationCancelled.
CURLcode runTransfer(CURLM* multi, CURL* easy, const std::shared_ptr<Cancellation>& cancellation) {
  if (isCancelled(cancellation)) throw OperationCancelled();
  const Attached attached(multi, easy);
  // Declared after the attachment, so it is unregistered (and no wake-up is running) before the handle leaves.
  const auto registration = Cancellation::onCancel(cancellation, [multi] { curl_multi_wakeup(multi); });
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) throw BackendError::connectionFailed("the HTTP client failed");
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
    if (isCancelled(cancellation)) throw OperationCancelled();
    if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
      throw BackendError::connectionFailed("the HTTP client failed");
    if (isCancelled(cancellation)) throw OperationCancelled();
  }
}

long milliseconds(double seconds) { return static_cast<long>(std::ceil(std::max(seconds, 0.001) * 1000)); }

// Whether curl gave up on a header line longer than it takes (100 KB), before the line reached collectHeader: curl 7
// reports that as running out of memory, curl 8.6 and later with a code of their own. (Lines it takes count towards
// maximumResponseHeaders, far below curl's own limit for all of them.)
bool curlRefusedALongHeader(CURLcode result, bool requestSent) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (result == CURLE_TOO_LARGE) return true;
#endif
  return result == CURLE_OUT_OF_MEMORY && requestSent;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  return std::nullopt;
}

void initializeHttp() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isValidURL(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  return parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
}

HttpResponse performExchange(const HttpRequest& request) {
  initializeHttp();
  if (!isValidURL(request.url)) throw BackendError::notConfigured();
  const auto started = std::chrono::steady_clock::now();
  const auto hardDeadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(std::max(request.hardLimitSeconds, 0.0)));
  const auto waitUntil =
      std::min(hardDeadline, started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(keptConnectionWait)));
  const std::shared_ptr<Cancellation>& cancellation = CancellationScope::current();
  const auto held = connectionPool().take(serverOf(request.url), waitUntil, cancellation);
  Lane& lane = held->lane();
  if (!lane.easy || !lane.multi) throw BackendError::connectionFailed("the HTTP client could not start");
  CURL* h = lane.easy;
  // Every option of the previous exchange goes; its connection stays in the lane.
  curl_easy_reset(h);
  Collected collected;
  char* errorBuffer = lane.errorBuffer;
  errorBuffer[0] = '\0';
  HeaderList headerList;
  // What is left of the hard limit once a lane was found.
  const double remaining =
      std::chrono::duration<double>(hardDeadline - std::chrono::steady_clock::now()).count();

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(std::min(request.timeoutSeconds, remaining)));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(request.timeoutSeconds))));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(remaining));
  // A connection of its own is not kept for anybody once its exchange ends.
  if (!held->kept()) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, countSend);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &collected);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maximumResponseBody));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &collected);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->empty() ? "" : reinterpret_cast<const char*>(request.body->data()));
  }

  // curl's own defaults are replaced: no "Accept: */*", no form content type, no "Expect: 100-continue".
  headerList.list = curl_slist_append(headerList.list, "Expect:");
  if (!request.body) headerList.list = curl_slist_append(headerList.list, "Content-Type:");
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    headerList.list = curl_slist_append(headerList.list, line.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.list);

  const CURLcode result = runTransfer(lane.multi, h, cancellation);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  double connectTime = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME, &connectTime);
  long requestBytes = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes);
  if (collected.tooLarge || result == CURLE_FILESIZE_EXCEEDED ||
      curlRefusedALongHeader(result, requestBytes > 0))
    throw BackendError::malformed("the answer is too large");
  // A connection was made (this exchange's own, or a pooled one the request went out on) and no answer came in time:
  // the server did not answer, whichever of the client's limits (the idle one or the hard one) ran out first. Only a
  // connection that was never made is the client's own failure to connect.
  const bool connectionMade = connectTime > 0 || requestBytes > 0;
  if (result == CURLE_OPERATION_TIMEDOUT && (connectionMade || elapsed >= request.hardLimitSeconds - 0.05))
    throw BackendError::io("the server did not answer in time");
  // Garbage from a connected peer (curl refuses HTTP/0.9) is an answer of the wrong kind, not a failed connection.
  // A pooled connection was connected before this exchange: its peer address tells that it is there.
  const char* peer = nullptr;
  curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &peer);
  const bool connected = connectionMade || (peer && *peer);
  if (result == CURLE_WEIRD_SERVER_REPLY || (result == CURLE_UNSUPPORTED_PROTOCOL && connected))
    throw BackendError::malformed("not an HTTP reply");
  if (result != CURLE_OK) {
    std::string description = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
    throw BackendError::connectionFailed(description);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 100 || status > 999) throw BackendError::malformed("not an HTTP reply");
  collected.response.status = status;
  collected.response.timesSent = collected.sends;
  return std::move(collected.response);
}

}  // namespace vosperine
