/*
 * Converts between instants and calendar fields, in UTC or the system's local zone, and reads and
 * writes them as ISO 8601 text. A DateTime is just microseconds since the epoch plus a flag for
 * the zone it is shown in; fields() works out the calendar parts afresh for each getter. Calendar
 * input goes through wallMicros, and local readings then through localWallToInstant. The
 * constructor checks the range, so an existing value lies within kMaxMicros of the epoch.
 */
#include "platform/time/date_time.h"

#include <cstdio>
#include <ctime>

#include "toolkit/async/scheduler.h"

namespace selvane::platform {
namespace {

constexpr std::int64_t kMicrosPerMilli = 1000;
constexpr std::int64_t kMicrosPerSecond = 1000 * kMicrosPerMilli;
constexpr std::int64_t kMicrosPerMinute = 60 * kMicrosPerSecond;
constexpr std::int64_t kMicrosPerHour = 60 * kMicrosPerMinute;
constexpr std::int64_t kMicrosPerDay = 24 * kMicrosPerHour;
constexpr std::int64_t kMaxDays = 100'000'000;
// Comes to 8.64e18, below the int64 limit of about 9.22e18, so an instant in range fits.
constexpr std::int64_t kMaxMicros = kMaxDays * kMicrosPerDay;

// C++ division rounds towards zero, which would put instants before 1970 in the wrong unit: -1 /
// 1000 is 0, while floorDiv(-1, 1000) is -1. `b` must not be zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
  return a - floorDiv(a, b) * b;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // January and February count towards the year before, so that a leap day comes last in its
  // shifted year.
  y -= m <= 2;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Months count from March as 0, and (153 * month + 2) / 5 gives the days before each: 0 for
  // March, 31 for April, 61 for May.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day 0 to 1970-01-01. That date gives era 4 and
  // day 135080 within it: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil. Day 0 gives era 4, year 369 of it and day 306 of the shifted year,
// which is 1 January 1970.
void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, so that the last day of a leap year does not
  // spill into the next.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool isLeap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int daysInMonth(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Takes 128 bits so that a sum too large for int64 is caught here rather than wrapping before the
// test.
std::int64_t checked(__int128 micros) {
  if (micros > kMaxMicros || micros < -kMaxMicros) throw std::out_of_range("date-time out of range");
  return std::int64_t(micros);
}

// Microseconds since the epoch of a wall-clock reading taken as if it were UTC.
std::int64_t wallMicros(std::int64_t year, int month, int day, std::int64_t hour, std::int64_t minute,
                        std::int64_t second, std::int64_t millisecond, std::int64_t microsecond) {
  // Months outside 1 to 12 roll into other years: month 13 of 2025 is January 2026, and month 0 is
  // December 2024.
  const std::int64_t y = year + floorDiv(month - 1, 12);
  const int m = int(floorMod(month - 1, 12)) + 1;
  // A coarse bound, wider than the final range, that keeps the day count small; checked() decides
  // at the end.
  if (y > 400'000 || y < -400'000) throw std::out_of_range("date-time out of range");
  // The day is added, not validated, so 31 April becomes 1 May and day 0 the last day of the month
  // before.
  const __int128 days = __int128(daysFromCivil(y, m, 1)) + day - 1;
  const __int128 micros = days * kMicrosPerDay + __int128(hour) * kMicrosPerHour + __int128(minute) * kMicrosPerMinute +
                          __int128(second) * kMicrosPerSecond + __int128(millisecond) * kMicrosPerMilli + microsecond;
  return checked(micros);
}

// Local time minus UTC, in seconds, at the instant `seconds` since the epoch.
std::int64_t localOffsetSeconds(std::int64_t seconds) {
  const std::time_t t = std::time_t(seconds);
  std::tm tm{};
  // Where the C library cannot convert the instant, local time is shown as UTC.
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

// The instant whose local wall-clock reading is `wall`. In a gap (clocks put
// forward) or an overlap the C library's choice stands.
std::int64_t localWallToInstant(std::int64_t wall) {
  const std::int64_t seconds = floorDiv(wall, kMicrosPerSecond);
  // Floor division keeps this part in 0 to 999999 even before 1970: a wall reading of -1 gives
  // second -1 and 999999 microseconds.
  const std::int64_t sub = wall - seconds * kMicrosPerSecond;
  const std::time_t asUtc = std::time_t(seconds);
  std::tm tm{};
  // Used only to split the reading into calendar fields for mktime; the reading is not really UTC.
  if (!gmtime_r(&asUtc, &tm)) throw std::out_of_range("date-time out of range");
  // gmtime_r leaves 0 here, which tells mktime that summer time is off. With -1 it works that out
  // for the date.
  tm.tm_isdst = -1;
  const std::time_t instant = std::mktime(&tm);
  return checked(__int128(instant) * kMicrosPerSecond + sub);
}

void append(std::string& out, const char* format, long long value) {
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  out.append(buffer, std::size_t(n));
}

// Four digits, with a leading "-" for years before 0 (as "-0001").
void appendYear(std::string& out, std::int64_t year, bool allowSix) {
  // With six digits allowed, year 12026 becomes "+012026"; without, it is "12026".
  if (allowSix && (year < -9999 || year > 9999)) {
    out += year < 0 ? '-' : '+';
    append(out, "%06lld", year < 0 ? -year : year);
    return;
  }
  if (year < 0) out += '-';
  append(out, "%04lld", year < 0 ? -year : year);
}

// A small cursor over the text being parsed.
struct Reader {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at >= text.size(); }
  // The zero at the end lets take() and isDigit() run there without a bounds check of their own.
  char peek() const { return done() ? '\0' : text[at]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at;
    return true;
  }
  bool isDigit() const { return peek() >= '0' && peek() <= '9'; }
  std::size_t digitRun() const {
    std::size_t n = at;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    return n - at;
  }
  // The caller must have measured the digits first, as this checks neither the bounds nor the
  // characters.
  std::int64_t number(std::size_t digits) {
    std::int64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[at++] - '0');
    return value;
  }
  bool twoDigits(std::int64_t& value) {
    if (digitRun() < 2) return false;
    value = number(2);
    return true;
  }
};

std::optional<DateTime> parseIso(std::string_view text) {
  Reader r{text};
  int sign = 1;
  if (r.take('-')) {
    sign = -1;
  } else {
    r.take('+');
  }

  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  const std::size_t run = r.digitRun();
  // A run of 4 to 6 digits before a dash is a year, as in "2026-01-02". Without dashes, the last
  // four of 8 to 10 digits are month and day, so "20260102" reads as the same date.
  if (run >= 4 && run <= 6 && r.text.substr(r.at + run, 1) == "-") {
    year = r.number(run);
    r.take('-');
    if (!r.twoDigits(month) || !r.take('-') || !r.twoDigits(day)) return std::nullopt;
  } else if (run >= 8 && run <= 10) {
    year = r.number(run - 4);
    r.twoDigits(month);
    r.twoDigits(day);
  } else {
    return std::nullopt;
  }
  year *= sign;
  // The month is tested first because daysInMonth uses it as an array index.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, int(month))) return std::nullopt;

  std::int64_t hour = 0;
  std::int64_t minute = 0;
  std::int64_t second = 0;
  std::int64_t fraction = 0;
  std::optional<std::int64_t> offsetMinutes;
  if (!r.done()) {
    if (!r.take('T') && !r.take(' ')) return std::nullopt;
    if (!r.twoDigits(hour)) return std::nullopt;
    // Minutes and seconds are optional. A failed attempt puts the cursor back before the colon, so
    // "12:" or "12:5" leaves text over and is refused by the final check.
    const auto timePart = [&](std::int64_t& value) {
      const std::size_t mark = r.at;
      r.take(':');
      if (r.twoDigits(value)) return true;
      r.at = mark;
      return false;
    };
    if (timePart(minute) && timePart(second) && (r.peek() == '.' || r.peek() == ',')) {
      ++r.at;
      const std::size_t digits = r.digitRun();
      if (digits == 0) return std::nullopt;
      // Pads or cuts to microseconds without rounding: ".5" gives 500000 and ".1234567" gives
      // 123456.
      for (std::size_t i = 0; i < 6; ++i) fraction = fraction * 10 + (i < digits ? r.text[r.at + i] - '0' : 0);
      r.at += digits;
    }
    // Unlike wallMicros, parsing rolls nothing over, so hour 24 and second 60 are refused.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

    const std::size_t beforeZone = r.at;
    r.take(' ');
    if (r.take('Z') || r.take('z')) {
      offsetMinutes = 0;
    } else if (r.peek() == '+' || r.peek() == '-') {
      const int zoneSign = r.peek() == '-' ? -1 : 1;
      ++r.at;
      std::int64_t zoneHours = 0;
      std::int64_t zoneMinutes = 0;
      if (!r.twoDigits(zoneHours)) return std::nullopt;
      if (!r.done()) {
        r.take(':');
        if (!r.twoDigits(zoneMinutes)) return std::nullopt;
      }
      if (zoneHours > 23 || zoneMinutes > 59) return std::nullopt;
      offsetMinutes = zoneSign * (zoneHours * 60 + zoneMinutes);
    } else {
      // Gives back a space with no zone after it, so a trailing space makes the text invalid.
      r.at = beforeZone;
    }
  }
  if (!r.done()) return std::nullopt;

  try {
    const std::int64_t wall = wallMicros(year, int(month), int(day), hour, minute, second, 0, fraction);
    if (offsetMinutes) {
      // The offset is taken off to reach UTC: 12:00+05:30 becomes 06:30. The result is marked as
      // UTC, and the offset itself is not kept.
      return DateTime::fromMicrosecondsSinceEpoch(checked(__int128(wall) - *offsetMinutes * kMicrosPerMinute), true);
    }
    return DateTime::fromMicrosecondsSinceEpoch(localWallToInstant(wall), false);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

}  // namespace

struct DateTime::Fields {
  std::int64_t year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int millisecond;
  int microsecond;
  int weekday;
};

DateTime::DateTime(std::int64_t micros, bool utc) : micros_(checked(micros)), utc_(utc) {}

DateTime DateTime::now() {
  // The time comes from the current scheduler's clock, so it follows whatever that scheduler
  // reports.
  return fromTimePoint(async::Scheduler::current().now(), false);
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       int microsecond) {
  return DateTime(wallMicros(year, month, day, hour, minute, second, millisecond, microsecond), true);
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int microsecond) {
  return DateTime(localWallToInstant(wallMicros(year, month, day, hour, minute, second, millisecond, microsecond)),
                  false);
}

DateTime DateTime::fromMicrosecondsSinceEpoch(std::int64_t microseconds, bool isUtc) {
  return DateTime(microseconds, isUtc);
}

DateTime DateTime::fromMillisecondsSinceEpoch(std::int64_t milliseconds, bool isUtc) {
  // Multiplied in 128 bits, since a large millisecond count would overflow int64 before the range
  // check.
  return DateTime(checked(__int128(milliseconds) * kMicrosPerMilli), isUtc);
}

DateTime DateTime::fromTimePoint(TimePoint instant, bool isUtc) {
  return DateTime(instant.time_since_epoch().count(), isUtc);
}

DateTime DateTime::parse(std::string_view text) {
  if (auto parsed = parseIso(text)) return *parsed;
  throw DateTimeFormatException("Invalid date format: " + std::string(text.substr(0, 64)));
}

std::optional<DateTime> DateTime::tryParse(std::string_view text) {
  return parseIso(text);
}

std::int64_t DateTime::millisecondsSinceEpoch() const {
  return floorDiv(micros_, kMicrosPerMilli);
}

DateTime::Duration DateTime::timeZoneOffset() const {
  if (utc_) return Duration::zero();
  // Looked up for this very instant, so a local value has its summer or winter offset by date.
  return Duration(localOffsetSeconds(floorDiv(micros_, kMicrosPerSecond)) * kMicrosPerSecond);
}

DateTime::Fields DateTime::fields() const {
  // Shifts the instant to its wall-clock reading, which is then split as if it were UTC. One
  // microsecond before the epoch in UTC is day -1 with 86399999999 left over: 1969-12-31
  // 23:59:59.999999.
  const std::int64_t wall = micros_ + timeZoneOffset().count();
  const std::int64_t days = floorDiv(wall, kMicrosPerDay);
  std::int64_t rest = wall - days * kMicrosPerDay;
  Fields f{};
  civilFromDays(days, f.year, f.month, f.day);
  f.hour = int(rest / kMicrosPerHour);
  rest %= kMicrosPerHour;
  f.minute = int(rest / kMicrosPerMinute);
  rest %= kMicrosPerMinute;
  f.second = int(rest / kMicrosPerSecond);
  rest %= kMicrosPerSecond;
  f.millisecond = int(rest / kMicrosPerMilli);
  f.microsecond = int(rest % kMicrosPerMilli);
  // Monday is 1 and Sunday 7; floorMod keeps this right for days before 1970.
  f.weekday = int(floorMod(days + 3, 7)) + 1;  // 1970-01-01 was a Thursday
  return f;
}

int DateTime::year() const {
  return int(fields().year);
}
int DateTime::month() const {
  return fields().month;
}
int DateTime::day() const {
  return fields().day;
}
int DateTime::hour() const {
  return fields().hour;
}
int DateTime::minute() const {
  return fields().minute;
}
int DateTime::second() const {
  return fields().second;
}
int DateTime::millisecond() const {
  return fields().millisecond;
}
int DateTime::microsecond() const {
  return fields().microsecond;
}
int DateTime::weekday() const {
  return fields().weekday;
}

// Adds elapsed time, not calendar days: 24 hours across a clock change shift the local hour.
DateTime DateTime::add(Duration span) const {
  return DateTime(checked(__int128(micros_) + span.count()), utc_);
}
DateTime DateTime::subtract(Duration span) const {
  return DateTime(checked(__int128(micros_) - span.count()), utc_);
}

std::string DateTime::formatted(char separator, bool sixDigitYears) const {
  const Fields f = fields();
  std::string out;
  out.reserve(32);
  appendYear(out, f.year, sixDigitYears);
  append(out, "-%02lld", f.month);
  append(out, "-%02lld", f.day);
  out += separator;
  append(out, "%02lld", f.hour);
  append(out, ":%02lld", f.minute);
  append(out, ":%02lld", f.second);
  append(out, ".%03lld", f.millisecond);
  // Milliseconds are always written, microseconds only when not zero: ".120" or ".120005".
  if (f.microsecond != 0) append(out, "%03lld", f.microsecond);
  // Local values carry no zone mark, and parseIso reads such text as local time again.
  if (utc_) out += 'Z';
  return out;
}

std::string DateTime::toIso8601String() const {
  return formatted('T', true);
}
std::string DateTime::toString() const {
  return formatted(' ', false);
}

}  // namespace selvane::platform
