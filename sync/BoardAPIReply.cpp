#include <cstdio>
#include <ctime>

#include "core/Text.h"
#include "sync/BoardAPI.h"

namespace vosperine::BoardAPI {

std::optional<Json> Reply::jsonObject() const {
  if (data.empty()) return std::nullopt;
  try {
    Json parsed = json::parse(textOf(data));
    if (parsed.is_object()) return parsed;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

BackendError errorForReply(const Reply& reply) {
  std::string message;
  if (const auto object = reply.jsonObject()) {
    if (auto it = object->find("error"); it != object->end() && it->is_string()) message = it->get<std::string>();
  }
  switch (reply.status) {
    case 401: return BackendError::unauthorized(reply.date);
    case 404:
      return BackendError::refused(
          "This board isn't available \u2014 it may not be approved yet, or this device is not on it.");
    case 413: return BackendError::refused("That is too big for the server.");
    case 429: return BackendError::refused("The server is rate-limiting this device. Try again later.");
    default: break;
  }
  std::string reason = message;
  if (reason.empty()) reason = prefixCharacters(validUtf8(textOf(reply.data)), 200);
  if (reason.empty()) reason = "no reason given";
  return BackendError::refused("The server refused (" + std::to_string(reply.status) + "): " + reason);
}

std::optional<Date> parseHTTPDate(std::string_view text) {
  static constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "EEE, dd MMM yyyy HH:mm:ss zzz": exactly 29 characters with the zone "GMT".
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    return std::nullopt;
  bool knownWeekday = false;
  for (const char* day : weekdays) knownWeekday |= text.substr(0, 3) == day;
  if (!knownWeekday) return std::nullopt;
  int month = -1;
  for (int m = 0; m < 12; ++m)
    if (text.substr(8, 3) == months[m]) month = m;
  if (month < 0) return std::nullopt;
  auto number = [&](std::size_t at, std::size_t digits) -> int {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const int day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
            second = number(23, 2);
  if (day < 1 || day > 31 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 60)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const time_t seconds = timegm(&tm);
  if (tm.tm_mday != day) return std::nullopt;  // 31 Feb and the like roll over
  return Date::fromUnixSeconds(static_cast<double>(seconds));
}

std::string hexString(ByteView digest) { return lowercaseHex(digest); }

}  // namespace vosperine::BoardAPI
