#include "sync/HttpExchange.h"

#include <curl/curl.h>

#include <chrono>
#include <cmath>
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
};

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

// The exchanges of one thread run on one easy handle under one multi handle, so that the connections of finished
// exchanges stay open in the multi handle's pool and the next exchange to the same server reuses one (curl checks a
// pooled connection before reusing it and connects afresh when the server has closed it). Only ever touched by its
// own thread; curl_multi_wakeup, the one call that comes from a cancelling thread, is safe from any thread.
struct ThreadConnections {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  ThreadConnections() = default;
  ThreadConnections(const ThreadConnections&) = delete;
  ThreadConnections& operator=(const ThreadConnections&) = delete;
  ~ThreadConnections() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

ThreadConnections& threadConnections() {
  thread_local ThreadConnections connections;
  return connections;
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
  ThreadConnections& connections = threadConnections();
  if (!connections.easy || !connections.multi) throw BackendError::connectionFailed("the HTTP client could not start");
  CURL* h = connections.easy;
  // Every option of the previous exchange goes; its connections stay in the pool.
  curl_easy_reset(h);
  Collected collected;
  char* errorBuffer = connections.errorBuffer;
  errorBuffer[0] = '\0';
  HeaderList headerList;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.timeoutSeconds));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(request.timeoutSeconds))));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(request.hardLimitSeconds));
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

  const auto started = std::chrono::steady_clock::now();
  const CURLcode result = runTransfer(connections.multi, h, CancellationScope::current());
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
  return std::move(collected.response);
}

}  // namespace vosperine
