/*
 * Converts between seconds since 1970 and two fixed text forms of a date, working in UTC
 * throughout. Writing splits the seconds into calendar fields with utc() and prints them. Reading
 * first checks the separators at their fixed positions, then cuts out the number fields with
 * digitsAt() and lets unixSeconds() judge and combine them. A parser that meets anything
 * unexpected returns nothing rather than a partial date.
 */
#include "platform/InternetTime.h"

#include <cstdio>
#include <ctime>

namespace vosperine {
namespace {

constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm utc(std::int64_t unixSeconds) {
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// The decimal number in text[at, at + count), or -1 when it is not all digits or runs past the end.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Seconds since 1970 of a UTC calendar time; nothing for a day the month does not have (31 Feb rolls over).
std::optional<std::int64_t> unixSeconds(int year, int month, int day, int hour, int minute, int second) {
  // These ranges also refuse the -1 that digitsAt() gives for a bad field and the month 0 that
  // parseHTTPDate() passes for an unknown name, so callers hand over their fields untested.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const time_t seconds = timegm(&tm);
  // timegm normalises tm in place: 31 April comes back as 1 May, and the day, now 1 instead of 31,
  // gives the impossible date away.
  if (tm.tm_mday != day) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

}  // namespace

std::string httpDate(std::int64_t unixSeconds) {
  const std::tm tm = utc(unixSeconds);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", weekdays[tm.tm_wday % 7], tm.tm_mday,
                months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::optional<Date> parseHTTPDate(std::string_view text) {
  // "EEE, dd MMM yyyy HH:mm:ss zzz": exactly 29 characters with the zone "GMT".
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    return std::nullopt;
  bool knownWeekday = false;
  for (const char* day : weekdays) knownWeekday |= text.substr(0, 3) == day;
  if (!knownWeekday) return std::nullopt;
  int month = 0;
  for (int m = 0; m < 12; ++m)
    if (text.substr(8, 3) == months[m]) month = m + 1;
  const auto seconds = unixSeconds(digitsAt(text, 12, 4), month, digitsAt(text, 5, 2), digitsAt(text, 17, 2),
                                   digitsAt(text, 20, 2), digitsAt(text, 23, 2));
  if (!seconds) return std::nullopt;
  return Date::fromUnixSeconds(static_cast<double>(*seconds));
}

std::string internetDate(std::int64_t unixSeconds) {
  const std::tm tm = utc(unixSeconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::optional<Date> parseInternetDate(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  // Index 19 is just past the seconds; the size check above guarantees that it exists.
  std::size_t at = 19;
  double fraction = 0;
  if (s[at] == '.') {
    ++at;
    double scale = 0.1;
    const std::size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // For ".25" this adds 2 * 0.1 and then 5 * 0.01, giving 0.25.
      fraction += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    // A point needs at least one digit after it.
    if (at == start) return std::nullopt;
  }
  int offsetSeconds = 0;
  if (at < s.size() && s[at] == 'Z') {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    const int sign = s[at] == '+' ? 1 : -1;
    const int oh = digitsAt(s, at + 1, 2), om = digitsAt(s, at + 4, 2);
    // The order matters: om is non-negative only if the text reaches at + 6, so s[at + 3] is read
    // once it is known to exist.
    if (oh < 0 || om < 0 || s[at + 3] != ':' || oh > 23 || om > 59) return std::nullopt;
    offsetSeconds = sign * (oh * 3600 + om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the zone makes the whole date invalid.
  if (at != s.size()) return std::nullopt;
  const auto seconds = unixSeconds(digitsAt(s, 0, 4), digitsAt(s, 5, 2), digitsAt(s, 8, 2), digitsAt(s, 11, 2),
                                   digitsAt(s, 14, 2), digitsAt(s, 17, 2));
  if (!seconds) return std::nullopt;
  // The offset says how far the written time is ahead of UTC, so it is subtracted: 10:00:00+02:00
  // has an offset of 7200 and gives 08:00:00 UTC.
  return Date::fromUnixSeconds(static_cast<double>(*seconds) + fraction - offsetSeconds);
}

}  // namespace vosperine
