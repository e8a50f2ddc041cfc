// How the HTTP layer shares connections among its network threads.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/HttpServer.h"

using namespace vosperine::server;

namespace {

// Sends one request on an open connection and reads the whole answer (the server closes after it).
std::string exchange(int fd, const std::string& request) {
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return {};
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  return answer;
}

}  // namespace

TEST(NetworkThreads, ConnectionsOpenedTogetherAreSpreadOverTheThreads) {
  // Left to themselves, pool threads sharing the listening socket let the first one awake take a whole burst: eight
  // connections opened at once all ended up on one thread.
  constexpr int threads = 8;
  constexpr int connections = 64;
  std::mutex mutex;
  std::map<std::thread::id, int> served;
  HttpSettings settings;
  settings.threads = threads;
  settings.connectionsPerAddress = connections;
  HttpServer server(settings, [&](const HttpRequest&) {
    std::lock_guard lock(mutex);
    ++served[std::this_thread::get_id()];
    return HttpResponse{204, {}, {}};
  });

  std::vector<int> sockets;
  for (int i = 0; i < connections; ++i) sockets.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : sockets) {
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  // Every connection is open before the first request goes out.
  for (int fd : sockets) {
    EXPECT_EQ(exchange(fd, "GET /x HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n").rfind("HTTP/1.1 204", 0), 0u);
    ::close(fd);
  }

  std::lock_guard lock(mutex);
  int requests = 0, most = 0;
  for (const auto& [thread, count] : served) {
    requests += count;
    most = std::max(most, count);
  }
  EXPECT_EQ(requests, connections);
  EXPECT_LE(most, 2 * connections / threads)
      << "of " << connections << " connections opened together, " << most << " were served by one thread";
}
