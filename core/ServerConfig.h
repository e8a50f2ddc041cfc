#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Json.h"
#include "core/Uuid.h"

namespace vosperine {

class SharedStore;

// One board server: its id (boards and joins name their server by it), the user's label, and its address as
// entered (scheme, host, optional port, no path).
struct ServerConfig {
  Uuid id;
  std::string name;
  std::string url;

  static const Uuid defaultServerID;       // 00000000-0000-0000-0000-766F73706572
  static const Uuid secondServerID;        // 00000000-0000-0000-0000-0070656C6D6F
  static const Uuid defaultServerAliasID;  // 00000000-0000-0000-0000-6272616E7469

  // The built-in records; their addresses are settings of the build.
  static const ServerConfig& defaultServer();
  static const ServerConfig& secondServer();
  static const ServerConfig& defaultServerAlias();  // never listed
  static std::vector<ServerConfig> builtInServers();

  // `url` trimmed of white space and line breaks, then of every trailing "/". Every other rule works on it, and
  // requests append their paths to it.
  std::string baseURL() const;

  // Whether the address may be saved or used: it parses, has a scheme and a non-empty host, its scheme is exactly
  // "https" (or exactly "http" towards a local host), and it has no path. It must also carry no user information,
  // query or fragment: requests append their paths to the base address, so any of these would send a signed
  // request somewhere else.
  bool isValid() const;

  // False only when the base address parses with the scheme exactly "http".
  bool isSecure() const;

  // The short form shown to the user: host and port, with " · no TLS" for plain http.
  std::string displayHost() const;

  // The host of the base address (no scheme, no port); the base address itself when it has no host.
  std::string host() const;

  // How lists and sheets name the server: its name trimmed of spaces and tabs, else its host.
  std::string title() const;

  // The servers to choose from: the default server, the second server unless a custom server has the same base
  // address, then the custom servers of the store (those carrying a built-in's id are ignored, the alias's id is
  // not).
  static std::vector<ServerConfig> allServers(const SharedStore& store);
  // The same, from custom servers at hand.
  static std::vector<ServerConfig> allServers(std::vector<ServerConfig> custom);

  // The server of an optional server id; never fails. Absent and unknown ids give the default server.
  static ServerConfig resolveServer(const std::optional<Uuid>& id, const SharedStore& store);
  static ServerConfig resolveServer(const std::optional<Uuid>& id, const std::vector<ServerConfig>& custom);

  static ServerConfig fromJson(const Json& json);
  Json toJson() const;

  friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

// Whether a host name or address belongs to this machine or the user's own network: loopback names and addresses,
// ".local" names, 10/8, 169.254/16, 172.16/12, 192.168/16, fc00::/7 and fe80::/10.
bool isLocalHost(std::string_view host);

// The server ids of the board store's boards (absent for a board without one) and of its pending joins.
struct ServerUsage {
  std::vector<std::optional<Uuid>> boards;
  std::vector<Uuid> joins;
};

// How many boards (one without a server id counts for the default server) and pending joins use the server.
std::size_t boardsOnServer(const Uuid& id, const ServerUsage& usage);

}  // namespace vosperine

template <>
struct std::hash<vosperine::ServerConfig> {
  std::size_t operator()(const vosperine::ServerConfig& s) const noexcept {
    std::size_t h = std::hash<vosperine::Uuid>()(s.id);
    h = h * 31 + std::hash<std::string>()(s.name);
    return h * 31 + std::hash<std::string>()(s.url);
  }
};
