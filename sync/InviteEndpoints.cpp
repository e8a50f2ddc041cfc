#include <ctime>

#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/SharedStore.h"
#include "core/Text.h"
#include "sync/BoardAPI.h"

namespace vosperine::BoardAPI {
namespace {

std::optional<std::string> text(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<Bytes> decodedText(const Json& object, const char* key) {
  const auto value = text(object, key);
  if (!value) return std::nullopt;
  return base64urlDecode(*value);
}

Bytes body(std::initializer_list<std::pair<const char*, ByteView>> members) {
  Json object = Json::object();
  for (const auto& [name, value] : members) object[name] = base64urlEncode(value);
  return bytesOf(json::dump(object));
}

// Every element must be an object, or the whole list counts as empty.
template <class T, class Parse>
std::vector<T> readList(const Json& object, const char* key, Parse parse) {
  std::vector<T> out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  if (!std::all_of(it->begin(), it->end(), [](const Json& e) { return e.is_object(); })) return out;
  for (const auto& element : *it)
    if (auto parsed = parse(element)) out.push_back(std::move(*parsed));
  return out;
}

int digits(std::string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<Date> parseInternetDate(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2), hour = digits(s, 11, 2),
            minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  std::size_t at = 19;
  double fraction = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    double scale = 0.1;
    const std::size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      fraction += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  int offsetSeconds = 0;
  if (at < s.size() && s[at] == 'Z') {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    const int sign = s[at] == '+' ? 1 : -1;
    const int oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
    if (oh < 0 || om < 0 || at + 3 >= s.size() || s[at + 3] != ':' || oh > 23 || om > 59) return std::nullopt;
    offsetSeconds = sign * (oh * 3600 + om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const time_t seconds = timegm(&tm);
  if (tm.tm_mday != day) return std::nullopt;
  return Date::fromUnixSeconds(static_cast<double>(seconds) + fraction - offsetSeconds);
}

CreatedInvite createInvite(const SharedStore& store, const BoardConfig& board, ByteView commit) {
  const BoardContext context = boardContext(store, board);
  const Reply reply = signedCall(store, context.server, "POST", "/v2/boards/" + context.boardID + "/invites",
                                 body({{"commit", commit}}), &context.keys, {}, defaultTimeout);
  const auto object = reply.jsonObject();
  std::optional<std::string> invite;
  if (object)
    if (auto value = text(*object, "invite")) invite = boardUUID(*value);
  if (!invite) throw BackendError::malformed("no invite id in the answer");
  std::optional<Date> expires;
  if (auto value = text(*object, "expires")) expires = parseInternetDate(*value);
  return CreatedInvite{*invite, expires.value_or(Date::now().addingSeconds(86400))};
}

void redeemInvite(const SharedStore& store, const ServerConfig& server, std::string_view invite, ByteView redeem,
                  ByteView x) {
  signedCall(store, server, "POST", "/v2/invites/" + std::string(invite) + "/redeem", body({{"redeem", redeem}, {"x", x}}),
             nullptr, {}, defaultTimeout);
}

std::optional<SentInvite> parseSentInvite(const Json& entry) {
  auto invite = text(entry, "invite"), board = text(entry, "board"), state = text(entry, "state");
  if (!invite || !board || !state) return std::nullopt;
  SentInvite sent{lowercased(*invite), lowercased(*board), *state, std::nullopt};
  if (auto it = entry.find("receiver"); it != entry.end() && it->is_object()) {
    const auto device = text(*it, "device");
    const auto deviceID = device ? boardUUID(*device) : std::nullopt;
    if (deviceID) {
      auto dpk = decodedText(*it, "device_pk");
      if (dpk && dpk->size() == 91) {
        auto x = decodedText(*it, "x");
        if (x && x->size() == 158) sent.receiver = SentInvite::Receiver{*deviceID, std::move(*dpk), std::move(*x)};
      }
    }
  }
  return sent;
}

std::optional<ReceivedInvite> parseReceivedInvite(const Json& entry) {
  auto invite = text(entry, "invite"), board = text(entry, "board"), state = text(entry, "state");
  if (!invite || !board || !state) return std::nullopt;
  return ReceivedInvite{lowercased(*invite), lowercased(*board), *state, decodedText(entry, "sealed")};
}

MyInvites fetchMyInvites(const SharedStore& store, const ServerConfig& server) {
  const Reply reply = signedCall(store, server, "GET", "/v2/invites/me", std::nullopt, nullptr, {}, defaultTimeout);
  const auto object = reply.jsonObject();
  if (!object) throw BackendError::malformed("not a list of invites");
  return MyInvites{readList<SentInvite>(*object, "sent", parseSentInvite),
                   readList<ReceivedInvite>(*object, "received", parseReceivedInvite)};
}

void acceptInvite(const SharedStore& store, const BoardConfig& board, std::string_view invite, ByteView sealed) {
  const BoardContext context = boardContext(store, board);
  signedCall(store, context.server, "POST", "/v2/invites/" + std::string(invite) + "/accept", body({{"sealed", sealed}}),
             &context.keys, {}, defaultTimeout);
}

void deleteInvite(const SharedStore& store, const ServerConfig& server, std::string_view invite) {
  signedCall(store, server, "DELETE", "/v2/invites/" + std::string(invite), std::nullopt, nullptr, {}, defaultTimeout);
}

}  // namespace vosperine::BoardAPI
