/*
 * Turns the tunnel's running byte totals into speeds and into display text. startMonitoring clears
 * the baseline and listens to the status source; each status then goes through onVpnStatus, which
 * parses both counters, compares them with the baseline left by the previous status and puts the
 * result on the stream. The baseline is the two totals and their time, so the first status after a
 * start only sets it.
 */
#include "app/core/services/network_speed_service.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace selvane::app {

// Works on decimal text: print the magnitude, cut it after the kept digits, round up by hand when
// the next digit is 5 or more, and put the sign back last.
std::string toFixedTiesAway(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  decimals = std::clamp(decimals, 0, 20);
  // glibc prints the exact binary value with as many digits as asked; 1100
  // fractional digits cover every double, so the digit after the kept ones
  // and everything behind it are exact, and a tie is seen as a tie.
  std::vector<char> buffer(1500);
  // The largest double has 309 digits before the point, so with the point and 1100 decimals at
  // most 1410 characters are written, which the buffer holds.
  const int written = std::snprintf(buffer.data(), buffer.size(), "%.1100f", std::fabs(value));
  std::string exact(buffer.data(), std::size_t(std::max(written, 0)));
  const std::size_t point = exact.find('.');
  std::string kept = exact.substr(0, point + (decimals > 0 ? std::size_t(decimals) + 1 : 0));
  const char next = exact[point + std::size_t(decimals) + 1];
  if (next >= '5') {
    // Carry one unit of the last kept digit.
    int i = int(kept.size()) - 1;
    while (i >= 0) {
      if (kept[std::size_t(i)] == '.') {
        --i;
        continue;
      }
      if (kept[std::size_t(i)] == '9') {
        kept[std::size_t(i)] = '0';
        --i;
      } else {
        ++kept[std::size_t(i)];
        break;
      }
    }
    // The carry ran past the first digit: 9.96 with one decimal is cut to "9.9", turns into "0.0"
    // and gets its 1 here, giving "10.0".
    if (i < 0) kept.insert(kept.begin(), '1');
  }
  const bool isZero = kept.find_first_not_of("0.") == std::string::npos;
  return (std::signbit(value) && !isZero ? "-" : "") + kept;
}

namespace {

// The unit is chosen before rounding, so 0.99999 is shown as "1024.0 KB/s" and not as "1.0 MB/s".
std::string speedText(double megabytesPerSecond) {
  if (megabytesPerSecond < 1.0) return toFixedTiesAway(megabytesPerSecond * 1024, 1) + " KB/s";
  return toFixedTiesAway(megabytesPerSecond, 1) + " MB/s";
}

// A decimal counter as the tunnel reports it; anything unreadable counts as 0.
std::int64_t counterValue(const std::optional<std::string>& text) {
  const std::string value = text.value_or("0");
  std::int64_t out = 0;
  const char* begin = value.data();
  const char* end = value.data() + value.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [stop, ec] = std::from_chars(begin, end, out);
  if (ec != std::errc() || stop != end || begin == end) return 0;
  return out;
}

// 3145728 bytes in 2000 ms are 3.0 / 2.0 = 1.5. `ms` must be above zero, which onVpnStatus checks;
// a counter that went down gives 0.0.
double speed(std::int64_t from, std::int64_t to, std::int64_t ms) {
  // The subtraction saturates: hostile counters must not overflow.
  std::int64_t delta = 0;
  if (__builtin_sub_overflow(to, from, &delta)) delta = to > from ? NetworkSpeedService::kMaxDelta : 0;
  delta = std::clamp<std::int64_t>(delta, 0, NetworkSpeedService::kMaxDelta);
  const double value = double(delta) / 1048576.0 / (double(ms) / 1000.0);
  return std::clamp(value, 0.0, NetworkSpeedService::kMaxSpeed);
}

}  // namespace

std::string NetworkSpeedData::formattedDownloadSpeed() const {
  return "↓ " + speedText(downloadSpeed);
}

std::string NetworkSpeedData::formattedUploadSpeed() const {
  return "↑ " + speedText(uploadSpeed);
}

NetworkSpeedService& NetworkSpeedService::instance() {
  static NetworkSpeedService service(StatusSource{});
  return service;
}

NetworkSpeedService::NetworkSpeedService(StatusSource source) : source_(std::move(source)) {}

void NetworkSpeedService::setStatusSource(StatusSource source) {
  source_ = std::move(source);
}

async::Future<void> NetworkSpeedService::startMonitoring() {
  if (isMonitoring_) return async::makeReadyFuture();
  isMonitoring_ = true;
  lastBytesIn_ = 0;
  lastBytesOut_ = 0;
  lastSampleTime_.reset();
  controller_.add(NetworkSpeedData{0.0, 0.0});
  if (source_) {
    subscription_ = source_().listen([this](const std::optional<VpnStatus>& status) { onVpnStatus(status); },
                                     [](std::exception_ptr) {});
  }
  return async::makeReadyFuture();
}

void NetworkSpeedService::stopMonitoring() {
  isMonitoring_ = false;
  subscription_.cancel();
  lastBytesIn_ = 0;
  lastBytesOut_ = 0;
  lastSampleTime_.reset();
}

void NetworkSpeedService::onVpnStatus(const std::optional<VpnStatus>& status) {
  if (!isMonitoring_ || !status) return;
  const platform::DateTime now = platform::DateTime::now();
  const std::int64_t in = counterValue(status->byteIn);
  const std::int64_t out = counterValue(status->byteOut);
  if (lastSampleTime_) {
    const std::int64_t ms = now.difference(*lastSampleTime_).count() / 1000;
    // Two statuses within one millisecond, or a clock set back, give no speed, which keeps the
    // divisor positive. The baseline still moves on below.
    if (ms > 0) controller_.add(NetworkSpeedData{speed(lastBytesIn_, in, ms), speed(lastBytesOut_, out, ms)});
  }
  lastBytesIn_ = in;
  lastBytesOut_ = out;
  lastSampleTime_ = now;
}

}  // namespace selvane::app
