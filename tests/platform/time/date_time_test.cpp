/*
 * Checks how DateTime writes, reads, splits, compares and shifts instants, mostly through tables
 * of text against microseconds since the epoch. The time zone is set for the whole process before
 * the first test runs, and the local expectations rely on it. One instant in March serves as the
 * reference for many rows, so a wrong row shows up as an offset from it. Writing and reading are
 * tested apart and then joined in a round trip; the last test takes the current time from a
 * virtual clock.
 */
#include "platform/time/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "toolkit/async/virtual_scheduler.h"

using selvane::platform::DateTime;
using selvane::platform::DateTimeFormatException;
using namespace std::chrono_literals;
using namespace std::string_view_literals;

namespace selvane::platform {
// gtest finds this by argument-dependent lookup, so it has to stand in the namespace of DateTime;
// otherwise a failed comparison may print raw bytes.
void PrintTo(const DateTime& value, std::ostream* out) {
  *out << value.toIso8601String();
}
}  // namespace selvane::platform

namespace {

// Central European time, written out so the test needs no time-zone database:
// UTC+1, and UTC+2 from the last Sunday of March to the last Sunday of October.
const bool kZoneSet = [] {
  // POSIX counts offsets westward, so CET-1 means UTC+1, and CEST without a number is one hour
  // more. M3.5.0 is the last Sunday (day 0, week 5) of March, at the default 02:00; the October
  // change has /3 for 03:00 summer time.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // Makes the C library take up the new TZ value.
  tzset();
  return true;
}();

constexpr std::int64_t kSecond = 1'000'000;
// 2026-03-05T10:20:30Z
constexpr std::int64_t kMarch5 = 1772706030 * kSecond;

struct WriteCase {
  const char* name;
  DateTime value;
  const char* iso;
};

TEST(DateTime, WritesIsoWithMicrosecondsOnlyWhenNonZeroAndZOnlyForUtc) {
  // The last row carries through every field: month 13 of 2025 is January 2026, day 0 of it is 31
  // December 2025, hour 24 is midnight on 1 January 2026, and 1000 milliseconds make one second.
  // Years outside 0 to 9999 get a sign, and above 9999 six digits.
  const WriteCase cases[] = {
      {"utc, whole second", DateTime::utc(2026, 3, 5, 10, 20, 30), "2026-03-05T10:20:30.000Z"},
      {"utc, milliseconds", DateTime::utc(2026, 3, 5, 10, 20, 30, 7), "2026-03-05T10:20:30.007Z"},
      {"utc, microseconds", DateTime::utc(2026, 3, 5, 10, 20, 30, 7, 9), "2026-03-05T10:20:30.007009Z"},
      {"utc, microseconds only", DateTime::utc(2026, 3, 5, 10, 20, 30, 0, 120), "2026-03-05T10:20:30.000120Z"},
      {"local winter", DateTime::fromMicrosecondsSinceEpoch(kMarch5), "2026-03-05T11:20:30.000"},
      {"local summer", DateTime::utc(2026, 7, 1, 12).toLocal(), "2026-07-01T14:00:00.000"},
      {"epoch", DateTime(), "1970-01-01T00:00:00.000Z"},
      {"before the epoch", DateTime::fromMicrosecondsSinceEpoch(-1, true), "1969-12-31T23:59:59.999999Z"},
      {"year 1", DateTime::utc(1, 1, 1), "0001-01-01T00:00:00.000Z"},
      {"year before 0", DateTime::utc(-1, 1, 1), "-0001-01-01T00:00:00.000Z"},
      {"five-digit year", DateTime::utc(12345, 1, 1), "+012345-01-01T00:00:00.000Z"},
      {"fields roll over", DateTime::utc(2025, 13, 0, 24, 0, 0, 1000), "2026-01-01T00:00:01.000Z"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, as all rows share the same assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.toIso8601String(), c.iso);
  }
  EXPECT_EQ(DateTime::utc(2026, 3, 5, 10, 20, 30, 7, 9).toString(), "2026-03-05 10:20:30.007009Z");
}

// `utc` is true when the text names a zone, be it Z or an offset: an offset is worked into the
// instant and not kept.
struct ReadCase {
  const char* text;
  std::int64_t micros;  // since the epoch
  bool utc;
};

TEST(DateTime, ReadsTheCommonIsoForms) {
  // Offsets are subtracted: 12:20:30+02:00 and 05:50:30-04:30 are both 10:20:30Z. A date alone is
  // local midnight, 23:00Z of the day before, so its rows take off 10:20:30 to reach UTC midnight
  // and then one more hour.
  const ReadCase cases[] = {
      {"2026-03-05T10:20:30Z", kMarch5, true},
      {"2026-03-05T10:20:30.000Z", kMarch5, true},
      {"2026-03-05T10:20:30.123456Z", kMarch5 + 123456, true},
      {"2026-03-05T10:20:30.1234567891Z", kMarch5 + 123456, true},  // digits past the sixth are dropped
      {"2026-03-05T10:20:30.5Z", kMarch5 + 500000, true},
      {"2026-03-05T10:20:30,25z", kMarch5 + 250000, true},
      {"2026-03-05 10:20:30Z", kMarch5, true},
      {"20260305T102030Z", kMarch5, true},
      {"2026-03-05T12:20:30+02:00", kMarch5, true},
      {"2026-03-05T12:20:30+0200", kMarch5, true},
      {"2026-03-05T12:20:30+02", kMarch5, true},
      {"2026-03-05T05:50:30-04:30", kMarch5, true},
      {"2026-03-05T10:20:30 Z", kMarch5, true},
      {"2026-03-05T10:20Z", kMarch5 - 30 * kSecond, true},
      {"2026-03-05T10Z", kMarch5 - (20 * 60 + 30) * kSecond, true},
      // No zone: local time (UTC+1 in March, UTC+2 in July).
      {"2026-03-05T11:20:30", kMarch5, false},
      {"2026-03-05 11:20:30.000", kMarch5, false},
      {"2026-03-05", kMarch5 - (10 * 3600 + 20 * 60 + 30) * kSecond - 3600 * kSecond, false},
      {"20260305", kMarch5 - (10 * 3600 + 20 * 60 + 30) * kSecond - 3600 * kSecond, false},
      {"2026-07-01T14:00:00", DateTime::utc(2026, 7, 1, 12).microsecondsSinceEpoch(), false},
      {"2024-02-29T00:00:00Z", DateTime::utc(2024, 2, 29).microsecondsSinceEpoch(), true},
      {"+012345-01-01T00:00:00.000Z", DateTime::utc(12345, 1, 1).microsecondsSinceEpoch(), true},
      {"-0001-01-01T00:00:00.000Z", DateTime::utc(-1, 1, 1).microsecondsSinceEpoch(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = DateTime::tryParse(c.text);
    // Must be an ASSERT, since the next lines dereference the optional.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->microsecondsSinceEpoch(), c.micros);
    EXPECT_EQ(parsed->isUtc(), c.utc);
  }
}

TEST(DateTime, RefusesTextThatIsNotADateTime) {
  // Dates are checked against the calendar, so 29 February fails in 2026, which is no leap year.
  // The last entry needs the sv suffix: as a plain C string it would end at the NUL and leave a
  // valid local time.
  const std::string_view bad[] = {"",
                                  "yesterday",
                                  "2026-3-5",
                                  "2026-03-05T",
                                  "2026-03-05T10:2",
                                  "2026-03-05T10:20:30.",
                                  "2026-03-05T10:20:30.5.6",
                                  "2026-13-01",
                                  "2026-02-29",
                                  "2026-04-31",
                                  "2026-03-05T24:00:00",
                                  "2026-03-05T10:60:00",
                                  "2026-03-05T10:20:61",
                                  "2026-03-05T10:20:30+2",
                                  "2026-03-05T10:20:30+25:00",
                                  "2026-03-05Z",
                                  " 2026-03-05",
                                  "2026-03-05T10:20:30Z ",
                                  "2026-03-05t10:20:30",
                                  "1234567-01-01",
                                  "2026-03-05T10:20:30\0Z"sv};
  for (const std::string_view text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DateTime::tryParse(text).has_value());
  }
  // parse throws where tryParse returns an empty optional.
  EXPECT_THROW(DateTime::parse("2026-02-30"), DateTimeFormatException);
  EXPECT_THROW(DateTime::parse("+275761-01-01T00:00:00Z"), DateTimeFormatException);  // past the range
}

// A local time in the hour the clocks go back names two instants; those are
// left out: their text cannot say which one it was.
TEST(DateTime, WrittenTextReadsBackAsTheSameValue) {
  // The fourth value lies just past the doubtful hour: clocks go back at 01:00Z that day, so
  // 02:30Z is 03:30 local, a time that occurs once.
  const DateTime values[] = {DateTime::utc(2026, 3, 5, 10, 20, 30, 7, 9), DateTime::utc(1999, 12, 31, 23, 59, 59, 999),
                             DateTime::fromMicrosecondsSinceEpoch(kMarch5 + 1),  // local
                             DateTime::utc(2026, 10, 25, 2, 30).toLocal(), DateTime::utc(-44, 3, 15)};
  for (const auto& value : values) {
    SCOPED_TRACE(value.toIso8601String());
    // Equality includes the UTC flag, so the text has to bring back the view as well as the
    // instant.
    EXPECT_EQ(DateTime::parse(value.toIso8601String()), value);
  }
}

TEST(DateTime, FieldsFollowTheUtcFlag) {
  // 7009 microseconds split into millisecond 7 and microsecond 9.
  const DateTime utc = DateTime::fromMicrosecondsSinceEpoch(kMarch5 + 7009, true);
  EXPECT_EQ(utc.year(), 2026);
  EXPECT_EQ(utc.month(), 3);
  EXPECT_EQ(utc.day(), 5);
  EXPECT_EQ(utc.hour(), 10);
  EXPECT_EQ(utc.minute(), 20);
  EXPECT_EQ(utc.second(), 30);
  EXPECT_EQ(utc.millisecond(), 7);
  EXPECT_EQ(utc.microsecond(), 9);
  EXPECT_EQ(utc.weekday(), 4);  // a Thursday
  EXPECT_EQ(utc.timeZoneOffset(), 0us);

  const DateTime local = utc.toLocal();
  EXPECT_EQ(local.hour(), 11);
  EXPECT_EQ(local.timeZoneOffset(), 1h);
  EXPECT_EQ(DateTime::utc(2026, 7, 1).toLocal().timeZoneOffset(), 2h);
  EXPECT_TRUE(local.isAtSameMomentAs(utc));
  EXPECT_NE(local, utc);  // equal instants, different views
  // Ordering looks at the instant alone, so two values can be neither less nor greater and still
  // be unequal.
  EXPECT_TRUE((local <=> utc) == 0);
  EXPECT_EQ(local.toUtc(), utc);

  // Before the epoch the division rounds down, not towards zero: -1500 microseconds is millisecond
  // -2 plus 500 microseconds. Seen from the second before, that is 998 milliseconds and 500
  // microseconds.
  const DateTime beforeEpoch = DateTime::fromMicrosecondsSinceEpoch(-1500, true);
  EXPECT_EQ(beforeEpoch.millisecondsSinceEpoch(), -2);
  EXPECT_EQ(beforeEpoch.millisecond(), 998);
  EXPECT_EQ(beforeEpoch.microsecond(), 500);
}

TEST(DateTime, LocalFieldsAcrossTheClockChange) {
  // 2026-03-29 02:30 does not exist locally; 03:30 is an hour after 01:30 on the wall clock.
  const DateTime before = DateTime::local(2026, 3, 29, 1, 30);
  // 01:30 is still UTC+1 and so 00:30Z; 03:30 is already UTC+2 and so 01:30Z. The difference is
  // one real hour, though the clock shows two.
  const DateTime after = DateTime::local(2026, 3, 29, 3, 30);
  EXPECT_EQ(after.difference(before), 1h);
  // add moves the instant, not the clock fields, so one hour after 01:30 reads 03:30.
  EXPECT_EQ(before.add(1h).hour(), 3);
  EXPECT_EQ(DateTime::local(2026, 3, 29, 1, 30).toUtc().hour(), 0);
}

TEST(DateTime, ArithmeticAndOrder) {
  // The last microsecond of January, so that adding one carries through every field up to the
  // month.
  const DateTime start = DateTime::utc(2026, 1, 31, 23, 59, 59, 999, 999);
  const DateTime next = start.add(1us);
  EXPECT_EQ(next.toIso8601String(), "2026-02-01T00:00:00.000Z");
  EXPECT_EQ(next.difference(start), 1us);
  EXPECT_EQ(start.difference(next), -1us);
  EXPECT_EQ(next.subtract(1us), start);
  EXPECT_TRUE(start.isBefore(next));
  EXPECT_TRUE(next.isAfter(start));
  EXPECT_TRUE(start < next);
  EXPECT_EQ(DateTime::fromMillisecondsSinceEpoch(1767225600123, true).toIso8601String(), "2026-01-01T00:00:00.123Z");
  // The start is still accepted and only the sum leaves the range. Arithmetic reports this as
  // out_of_range, where parse reports text past the range as a format exception.
  EXPECT_THROW(DateTime::utc(275760, 9, 13).add(24h), std::out_of_range);
}

TEST(DateTime, NowComesFromTheScheduler) {
  // now() reads the clock of this scheduler, which starts at 2026-01-01T00:00:00Z, so the results
  // are exact.
  selvane::async::VirtualScheduler loop;
  const DateTime first = DateTime::now();
  EXPECT_FALSE(first.isUtc());
  // now() gives a local value, which would be written as 01:00 without a Z; it is turned to UTC
  // before its text is compared.
  EXPECT_EQ(first.toUtc().toIso8601String(), "2026-01-01T00:00:00.000Z");
  // Moves the virtual clock only; the test does not wait 90 seconds.
  loop.advance(90s);
  EXPECT_EQ(DateTime::now().difference(first), 90s);
}

}  // namespace
