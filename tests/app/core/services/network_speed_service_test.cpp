/*
 * Turns pairs of byte counters into speeds and speeds into text, under a virtual clock. The
 * fixture pushes status records into a broadcast stream and collects the samples the service
 * emits. Starting emits one zero sample, and the first record after it only sets a baseline. From
 * then on a sample is the byte difference divided by 1048576 and by the seconds between two
 * records, so a test must advance the clock before it sends the next record.
 */
#include "app/core/services/network_speed_service.h"

#include <gtest/gtest.h>

#include <cmath>

#include "toolkit/async/virtual_scheduler.h"

using namespace selvane;
using namespace selvane::app;
using namespace std::chrono_literals;

namespace {

VpnStatus counters(std::optional<std::string> in, std::optional<std::string> out) {
  VpnStatus status = VpnStatus::empty();
  status.byteIn = std::move(in);
  status.byteOut = std::move(out);
  return status;
}

class NetworkSpeedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    subscription = service.speedStream().listen([this](const NetworkSpeedData& d) { samples.push_back(d); });
  }

  // The zero-length advance delivers the record without moving the clock, so the time between two
  // records is just what the test advanced itself.
  void send(std::optional<VpnStatus> status) {
    statuses.add(std::move(status));
    loop.advance(0ms);
  }

  async::VirtualScheduler loop;
  async::StreamController<std::optional<VpnStatus>> statuses =
      async::StreamController<std::optional<VpnStatus>>::broadcast();
  // The service gets a function that returns the stream, not the stream itself, so a restart can
  // listen anew.
  NetworkSpeedService service{[this] { return statuses.stream(); }};
  std::vector<NetworkSpeedData> samples;
  async::StreamSubscription subscription;
};

}  // namespace

// Values below 1.0 are multiplied by 1024 and shown as KB, and the unit is chosen before rounding.
// Dividing by 1024 changes only a double's exponent, so 0.25 / 1024 comes back as exactly 0.25, a
// true tie.
TEST(NetworkSpeedDataTest, SpeedTextsRoundTiesAwayFromZero) {
  struct Case {
    double speed;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0.0, "0.0 KB/s"},
      {0.5, "512.0 KB/s"},
      {0.04, "41.0 KB/s"},              // 40.96
      {0.25 / 1024, "0.3 KB/s"},        // exactly 0.25: printf gives 0.2
      {0.75 / 1024, "0.8 KB/s"},        // exactly 0.75
      {0.35 / 1024, "0.3 KB/s"},        // 0.35 is a little below its decimal form
      {2.25 / 1024, "2.3 KB/s"},        // exact tie
      {1023.95 / 1024, "1024.0 KB/s"},  // below 1 MB/s, carried into a new digit
      {1.0, "1.0 MB/s"},
      {1.25, "1.3 MB/s"},  // exact tie
      {1.45, "1.4 MB/s"},  // 1.4499999...
      {3.0, "3.0 MB/s"},
      {9.96, "10.0 MB/s"},
      {999.95, "1000.0 MB/s"},  // 999.950000000000045...
      {1000.0, "1000.0 MB/s"},
  };
  for (const auto& c : cases) {
    const NetworkSpeedData data{c.speed, c.speed};
    EXPECT_EQ(data.formattedDownloadSpeed(), std::string("↓ ") + c.text) << c.speed;
    EXPECT_EQ(data.formattedUploadSpeed(), std::string("↑ ") + c.text) << c.speed;
  }
  // Ties move away from zero on both sides, 1e20 is written without an exponent, and non-finite
  // values are spelled as words.
  EXPECT_EQ(toFixedTiesAway(2.5, 0), "3");
  EXPECT_EQ(toFixedTiesAway(-2.5, 0), "-3");
  EXPECT_EQ(toFixedTiesAway(0.125, 2), "0.13");
  EXPECT_EQ(toFixedTiesAway(5e-324, 1), "0.0");
  EXPECT_EQ(toFixedTiesAway(1e20, 1), "100000000000000000000.0");
  EXPECT_EQ(toFixedTiesAway(NAN, 1), "NaN");
  EXPECT_EQ(toFixedTiesAway(-INFINITY, 1), "-Infinity");
}

// The same-millisecond row has no time to divide by, yet its 8000000 is the next base: 1048576
// bytes in 0.5 s make 2.0. A delta of 2^31 is first cut to 2^30, so 1024 MiB over 2 s give 512.0.
// In the last row 2^30 bytes in 1 ms would be 1024000 MB/s and are cut to 1000.
TEST_F(NetworkSpeedServiceTest, SpeedFromConsecutiveSamplesOverSchedulerIntervals) {
  struct Case {
    const char* name;
    std::int64_t in;
    std::int64_t out;
    std::chrono::milliseconds after;
    std::optional<NetworkSpeedData> expected;  // nothing: no sample
  };
  // Each row is a record that follows the previous one after `after`.
  const std::vector<Case> cases = {
      {"baseline", 1000, 1000, 0ms, std::nullopt},
      {"512 KiB in a second", 1000 + 524288, 1000, 1000ms, NetworkSpeedData{0.5, 0.0}},
      {"3 MiB in a second", 1000 + 524288 + 3145728, 1000 + 1048576, 1000ms, NetworkSpeedData{3.0, 1.0}},
      {"same millisecond: no sample", 8000000, 8000000, 0ms, std::nullopt},
      {"...but it became the baseline", 8000000 + 1048576, 8000000, 500ms, NetworkSpeedData{2.0, 0.0}},
      {"counters went back: zero", 10, 10, 1000ms, NetworkSpeedData{0.0, 0.0}},
      {"delta above 2^30 is clamped first", 10 + (std::int64_t(1) << 31), 10, 2000ms, NetworkSpeedData{512.0, 0.0}},
      {"clamped to 1000 MB/s", 10 + (std::int64_t(1) << 31) + (std::int64_t(1) << 30), 10, 1ms,
       NetworkSpeedData{1000.0, 0.0}},
  };
  loop.run(service.startMonitoring());
  loop.advance(0ms);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0], (NetworkSpeedData{0.0, 0.0})) << "a zero sample on start";
  samples.clear();
  for (const auto& c : cases) {
    loop.advance(c.after);
    send(counters(std::to_string(c.in), std::to_string(c.out)));
    if (c.expected) {
      ASSERT_EQ(samples.size(), 1u) << c.name;
      EXPECT_DOUBLE_EQ(samples[0].downloadSpeed, c.expected->downloadSpeed) << c.name;
      EXPECT_DOUBLE_EQ(samples[0].uploadSpeed, c.expected->uploadSpeed) << c.name;
    } else {
      EXPECT_TRUE(samples.empty()) << c.name;
    }
    samples.clear();
  }
  EXPECT_EQ((NetworkSpeedData{1000.0, 0.0}).formattedDownloadSpeed(), "↓ 1000.0 MB/s");
}

TEST_F(NetworkSpeedServiceTest, MissingOrUnreadableCountersCountAsZero) {
  loop.run(service.startMonitoring());
  send(counters("4096", "4096"));
  samples.clear();
  loop.advance(1s);
  send(counters(std::nullopt, std::nullopt));  // a record without counters after one with them
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0], (NetworkSpeedData{0.0, 0.0}));
  loop.advance(1s);
  // The record without counters left a base of zero, so 1048576 bytes in one second are exactly
  // 1.0.
  send(counters("1048576", "x"));
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[1], (NetworkSpeedData{1.0, 0.0}));
  loop.advance(1s);
  send(counters("-9223372036854775808", "99999999999999999999999"));  // hostile: no overflow, no sample spike
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[2], (NetworkSpeedData{0.0, 0.0}));
  loop.advance(1s);
  // Even a delta cut to 2^30 makes 1024 MB/s over one second, which is above the speed limit.
  send(counters("9223372036854775807", "0"));
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[3].downloadSpeed, NetworkSpeedService::kMaxSpeed) << "the wrapped difference saturates";
}

TEST_F(NetworkSpeedServiceTest, StartOnceStopSilentlyAndIgnoreNullsAndErrors) {
  loop.run(service.startMonitoring());
  loop.run(service.startMonitoring());
  loop.advance(0ms);
  EXPECT_EQ(samples.size(), 1u) << "a second start emits no second zero sample";
  EXPECT_TRUE(service.isMonitoring());

  send(std::nullopt);
  statuses.addError(std::make_exception_ptr(std::runtime_error("status stream failed")));
  send(counters("100", "100"));
  loop.advance(1s);
  // The difference to the baseline of 100 is 1048576 bytes, hence 1.0.
  send(counters("1048676", "100"));
  ASSERT_EQ(samples.size(), 2u) << "nulls and errors are skipped; the baseline stands";
  EXPECT_DOUBLE_EQ(samples[1].downloadSpeed, 1.0);

  service.stopMonitoring();
  EXPECT_FALSE(service.isMonitoring());
  loop.advance(1s);
  send(counters("99999999", "100"));
  EXPECT_EQ(samples.size(), 2u) << "nothing while idle";
  EXPECT_FALSE(statuses.hasListener());

  // A restart forgets the old baseline.
  loop.run(service.startMonitoring());
  // Measured against the old baseline of 1048676 this record would give about 94 MB/s. Instead it
  // sets a new baseline, and the two samples that follow the restart are the starting zero and an
  // unchanged counter.
  send(counters("99999999", "100"));
  loop.advance(1s);
  send(counters("99999999", "100"));
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[2], (NetworkSpeedData{0.0, 0.0}));
  EXPECT_EQ(samples[3], (NetworkSpeedData{0.0, 0.0}));
}
