/*
 * Decides which board servers can be chosen, which one a stored id stands for, and whether an
 * address may be used. Address questions all start from baseURL, so surrounding white space and
 * trailing slashes never change an answer; isValid adds isLocalHost to admit plain http on the
 * user's own network. Built-in records are made once, on first call, and allServers merges them
 * with the custom servers. resolveServer searches that merged list first and falls back to
 * built-in records, so a server always comes back.
 */
#include "core/ServerConfig.h"


#include "core/SharedStore.h"
#include "core/Text.h"
#include "core/Uri.h"
#include "vosperine/BuildConfig.h"

namespace vosperine {
namespace {

// The text must be a well-formed UUID: the parse result is dereferenced without a check.
Uuid fixedID(const char* text) { return *Uuid::parse(text); }

// Testing the range after every digit keeps the value below 2560, so a long run of digits cannot
// overflow. "256" fails at its third digit, while leading zeros are accepted and "010" reads as
// 10.
std::optional<unsigned> decimalOctet(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return value;
}

// Bounded after every digit like decimalOctet; the group's length is not limited, so "0fe80" still
// reads as 0xFE80.
std::optional<unsigned> hexGroup(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : piece) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > 0xFFFF) return std::nullopt;
  }
  return value;
}

// The pieces are views into the caller's text, which must outlive them. There is always at least
// one piece: "a::b" gives "a", "" and "b", and empty text gives one empty piece.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

const Uuid ServerConfig::defaultServerID = fixedID("00000000-0000-0000-0000-766F73706572");
const Uuid ServerConfig::secondServerID = fixedID("00000000-0000-0000-0000-0070656C6D6F");
const Uuid ServerConfig::defaultServerAliasID = fixedID("00000000-0000-0000-0000-6272616E7469");

// The id is parsed again here instead of copied from defaultServerID, so a call during another
// file's static initialization does not depend on that constant being ready. The two literals must
// stay equal.
const ServerConfig& ServerConfig::defaultServer() {
  static const ServerConfig server{fixedID("00000000-0000-0000-0000-766F73706572"), "", buildconfig::defaultServerURL};
  return server;
}

const ServerConfig& ServerConfig::secondServer() {
  static const ServerConfig server{fixedID("00000000-0000-0000-0000-0070656C6D6F"), "", buildconfig::secondServerURL};
  return server;
}

const ServerConfig& ServerConfig::defaultServerAlias() {
  static const ServerConfig server{fixedID("00000000-0000-0000-0000-6272616E7469"), "", buildconfig::defaultServerURL};
  return server;
}

std::vector<ServerConfig> ServerConfig::builtInServers() { return {defaultServer(), secondServer()}; }

std::string ServerConfig::baseURL() const {
  std::string base = trimmedWhitespaceAndNewlines(url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool ServerConfig::isValid() const {
  const auto parts = splitUri(baseURL());
  if (!parts || !parts->scheme || !parts->host) return false;
  if (*parts->scheme == "https") {
    // accepted towards any host
  } else if (*parts->scheme != "http" || !isLocalHost(*parts->host)) {
    return false;
  }
  if (parts->host->empty() || !parts->path.empty()) return false;
  return !parts->userInfo && !parts->query && !parts->fragment;
}

// An address that does not parse counts as secure here, so this does not replace isValid.
bool ServerConfig::isSecure() const {
  const auto parts = splitUri(baseURL());
  return !(parts && parts->scheme && *parts->scheme == "http");
}

std::string ServerConfig::displayHost() const {
  const std::string base = baseURL();
  const auto parts = splitUri(base);
  if (!parts || !parts->host || parts->host->empty()) return base;
  std::string shown = *parts->host;
  if (parts->port) shown += ":" + std::to_string(*parts->port);
  if (!isSecure()) shown += " \u00B7 no TLS";
  return shown;
}

std::string ServerConfig::host() const {
  const std::string base = baseURL();
  const auto parts = splitUri(base);
  if (!parts || !parts->host || parts->host->empty()) return base;
  return *parts->host;
}

std::string ServerConfig::title() const {
  const std::string trimmed = trimmedSpacesAndTabs(name);
  return trimmed.empty() ? host() : trimmed;
}

std::vector<ServerConfig> ServerConfig::allServers(const SharedStore& store) { return allServers(store.loadServers()); }

std::vector<ServerConfig> ServerConfig::allServers(std::vector<ServerConfig> stored) {
  std::vector<ServerConfig> custom;
  for (auto& server : stored)
    if (server.id != defaultServerID && server.id != secondServerID) custom.push_back(std::move(server));

  std::vector<ServerConfig> all{defaultServer()};
  // Base addresses are compared as text, so a custom entry differing only by a trailing "/" still
  // replaces the second server in the list.
  const std::string secondBase = secondServer().baseURL();
  bool secondShadowed = false;
  for (const auto& server : custom)
    if (server.baseURL() == secondBase) secondShadowed = true;
  if (!secondShadowed) all.push_back(secondServer());
  all.insert(all.end(), custom.begin(), custom.end());
  return all;
}

ServerConfig ServerConfig::resolveServer(const std::optional<Uuid>& id, const SharedStore& store) {
  // Answered before the store is touched, so the default server needs no load.
  if (!id || *id == defaultServerID) return defaultServer();
  return resolveServer(id, store.loadServers());
}

ServerConfig ServerConfig::resolveServer(const std::optional<Uuid>& id, const std::vector<ServerConfig>& custom) {
  if (!id || *id == defaultServerID) return defaultServer();
  for (auto& server : allServers(custom))
    if (server.id == *id) return server;
  // Reached when a custom server with the same address has taken the second server's place in the
  // list; its id still resolves to the built-in record.
  if (*id == secondServerID) return secondServer();
  // Tested after the list, so a custom server stored under the alias's id wins over the built-in
  // alias.
  if (*id == defaultServerAliasID) return defaultServerAlias();
  return defaultServer();
}

// The address is taken as stored, without applying isValid.
ServerConfig ServerConfig::fromJson(const Json& json) {
  json::requireObject(json, "a server");
  return ServerConfig{json::requireUuid(json, "id"), json::requireString(json, "name"), json::requireString(json, "url")};
}

Json ServerConfig::toJson() const { return Json{{"id", json::uuidValue(id)}, {"name", name}, {"url", url}}; }

bool isLocalHost(std::string_view hostText) {
  std::string lowered = lowercased(hostText);
  // This view points into the lowered copy, which must stay alive and unchanged while the host is
  // examined.
  std::string_view host = lowered;
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);

  if (host == "localhost" || host == "::1" || host.ends_with(".local")) return true;

  const auto pieces = splitKeepingEmpty(host, '.');
  // Four pieces alone do not make an address: "10.example.my.org" fails at its second piece and
  // goes on to the checks below.
  if (pieces.size() == 4) {
    unsigned octets[4];
    bool numeric = true;
    for (std::size_t i = 0; i < 4 && numeric; ++i) {
      const auto octet = decimalOctet(pieces[i]);
      if (octet) octets[i] = *octet;
      else numeric = false;
    }
    if (numeric) {
      const unsigned a = octets[0], b = octets[1];
      return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
             (a == 192 && b == 168);
    }
  }

  if (host.find(':') != std::string_view::npos) {
    std::string_view first;
    for (const auto piece : splitKeepingEmpty(host, ':')) {
      if (!piece.empty()) {
        first = piece;
        break;
      }
    }
    const auto group = hexGroup(first);
    // A host of colons alone, such as "::", leaves the group empty and is not local.
    if (!group) return false;
    // The masks keep the top 7 and top 10 bits: 0xFD12 reduces to 0xFC00 and 0xFEBF to 0xFE80, but
    // 0xFEC0 stays 0xFEC0 and fails.
    return (*group & 0xFE00) == 0xFC00 || (*group & 0xFFC0) == 0xFE80;
  }
  return false;
}

// Ids are compared as stored, without resolveServer, so a board under an unknown id adds nothing
// to the default server's count.
std::size_t boardsOnServer(const Uuid& id, const ServerUsage& usage) {
  std::size_t count = 0;
  for (const auto& server : usage.boards)
    if (server.value_or(ServerConfig::defaultServerID) == id) ++count;
  for (const auto& server : usage.joins)
    if (server == id) ++count;
  return count;
}

}  // namespace vosperine
