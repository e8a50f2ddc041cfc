// The HTTP layer on its own: a handler that waits holds up no other connection, and stopping waits for it.
#include <httplib.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "server/HttpServer.h"

using namespace vosperine::server;

namespace {

// "/wait" answers once released; anything else at once.
struct WaitingHandler {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  HttpResponse operator()(const HttpRequest& request) {
    if (request.target == "/wait") {
      started.set_value();
      released.wait();
      return {200, {}, "{\"waited\":true}"};
    }
    return {200, {}, "{\"quick\":true}"};
  }
};

HttpSettings oneNetworkThread() {
  HttpSettings settings;
  settings.threads = 2;
  settings.networkThreads = 1;  // every connection on the same network thread
  settings.logInterval = std::chrono::milliseconds(0);
  return settings;
}

}  // namespace

TEST(HttpServerHandlers, AHandlerThatWaitsHoldsUpNoOtherConnection) {
  WaitingHandler handler;
  HttpServer server(oneNetworkThread(), [&](const HttpRequest& request) { return handler(request); });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port());

  auto waiting = std::async(std::launch::async, [&] {
    httplib::Client client(url);
    client.set_read_timeout(30);
    return client.Get("/wait");
  });
  handler.started.get_future().wait();

  httplib::Client other(url);
  other.set_read_timeout(10);
  const auto quick = other.Get("/quick");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->status, 200);
  EXPECT_EQ(quick->body, "{\"quick\":true}");

  handler.release.set_value();
  const auto waited = waiting.get();
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->status, 200);
  EXPECT_EQ(waited->body, "{\"waited\":true}");
  // The same connections go on serving.
  const auto again = other.Get("/quick");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST(HttpServerHandlers, StoppingWaitsForAHandlerUnderWay) {
  WaitingHandler handler;
  HttpServer server(oneNetworkThread(), [&](const HttpRequest& request) { return handler(request); });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port());

  auto waiting = std::async(std::launch::async, [&] {
    httplib::Client client(url);
    client.set_read_timeout(30);
    return client.Get("/wait");
  });
  handler.started.get_future().wait();
  auto stopped = std::async(std::launch::async, [&] { server.stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  handler.release.set_value();
  stopped.get();
  // Answered or cut off with the server, but never left hanging.
  const auto waited = waiting.get();
  if (waited) {
    EXPECT_EQ(waited->status, 200);
  }
  server.stop();  // again: nothing more to do
}
