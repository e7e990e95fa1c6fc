#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace selvane::platform {

// A text that is not a date-time DateTime::parse understands.
class DateTimeFormatException : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// An instant with microsecond precision, seen either in UTC or in the local
// time zone (the UTC flag). The flag decides only how the instant is broken
// into fields and written; two values at the same instant compare equivalent
// (<=>), and equal (==) only when their flags agree too.
//
// Instants are bounded to 100,000,000 days either side of the epoch; a value
// outside throws std::out_of_range.
class DateTime {
 public:
  using Duration = std::chrono::microseconds;
  using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

  // The epoch, in UTC.
  DateTime() = default;

  // The current time from the process's scheduler (virtual in tests), local.
  static DateTime now();

  // From fields; fields out of their range roll over (month 13 is January of
  // the next year, day 0 the last day of the month before).
  static DateTime utc(int year, int month = 1, int day = 1, int hour = 0, int minute = 0, int second = 0,
                      int millisecond = 0, int microsecond = 0);
  static DateTime local(int year, int month = 1, int day = 1, int hour = 0, int minute = 0, int second = 0,
                        int millisecond = 0, int microsecond = 0);

  static DateTime fromMicrosecondsSinceEpoch(std::int64_t microseconds, bool isUtc = false);
  static DateTime fromMillisecondsSinceEpoch(std::int64_t milliseconds, bool isUtc = false);
  static DateTime fromTimePoint(TimePoint instant, bool isUtc = false);

  // Reads the ISO-8601 forms in use: "2026-03-05", "20260305", a time after
  // "T" or a blank ("T10:20", "T10:20:30", "T102030"), a fraction after "." or
  // "," (digits past the sixth are dropped), and a zone: "Z", "+01", "+0130",
  // "-01:30" (optionally after a blank). A text with a zone gives a UTC value,
  // one without a local value. Years may carry a sign and up to six digits.
  // Fields out of range ("2026-02-30", "25:00") are refused.
  static DateTime parse(std::string_view text);  // throws DateTimeFormatException
  static std::optional<DateTime> tryParse(std::string_view text);

  std::int64_t microsecondsSinceEpoch() const { return micros_; }
  // Whole milliseconds, rounded towards negative infinity.
  std::int64_t millisecondsSinceEpoch() const;
  TimePoint timePoint() const { return TimePoint(Duration(micros_)); }
  bool isUtc() const { return utc_; }

  DateTime toUtc() const { return DateTime(micros_, true); }
  DateTime toLocal() const { return DateTime(micros_, false); }

  // Fields in UTC or local time, as the flag says.
  int year() const;
  int month() const;  // 1..12
  int day() const;    // 1..31
  int hour() const;   // 0..23
  int minute() const;
  int second() const;
  int millisecond() const;  // 0..999
  int microsecond() const;  // 0..999, the part below the millisecond
  int weekday() const;      // 1 Monday .. 7 Sunday
  // Local time minus UTC at this instant; zero for a UTC value.
  Duration timeZoneOffset() const;

  DateTime add(Duration span) const;
  DateTime subtract(Duration span) const;
  // This instant minus `other`.
  Duration difference(const DateTime& other) const { return Duration(micros_ - other.micros_); }
  bool isBefore(const DateTime& other) const { return micros_ < other.micros_; }
  bool isAfter(const DateTime& other) const { return micros_ > other.micros_; }
  bool isAtSameMomentAs(const DateTime& other) const { return micros_ == other.micros_; }

  // "2026-03-05T10:20:30.000" + "123" when the microseconds are not zero +
  // "Z" for a UTC value. Years outside 0..9999 are written with a sign and
  // six digits ("+012345", "-000001").
  std::string toIso8601String() const;
  // As toIso8601String with a blank in place of the "T".
  std::string toString() const;

  friend bool operator==(const DateTime& a, const DateTime& b) { return a.micros_ == b.micros_ && a.utc_ == b.utc_; }
  friend std::weak_ordering operator<=>(const DateTime& a, const DateTime& b) {
    return a.micros_ <=> b.micros_ == 0 ? std::weak_ordering::equivalent
           : a.micros_ < b.micros_      ? std::weak_ordering::less
                                        : std::weak_ordering::greater;
  }

 private:
  DateTime(std::int64_t micros, bool utc);
  struct Fields;
  Fields fields() const;
  std::string formatted(char separator, bool sixDigitYears) const;

  std::int64_t micros_ = 0;
  bool utc_ = true;
};

}  // namespace selvane::platform
