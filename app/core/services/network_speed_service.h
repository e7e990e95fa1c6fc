#pragma once

// Download and upload speed from the running tunnel's cumulative counters.
// While monitoring, every usable pair of consecutive status samples gives one
// NetworkSpeedData on speedStream(); the home screen starts monitoring on
// connected and stops it on disconnected.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/core/services/vpn_status.h"
#include "platform/time/date_time.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace selvane::app {

// One speed sample, in megabytes (1 048 576 bytes) per second, 0.0 to 1000.0.
struct NetworkSpeedData {
  double downloadSpeed = 0.0;
  double uploadSpeed = 0.0;

  // "↓ " and the speed text: below 1.0 the value times 1024 with one decimal
  // and " KB/s", otherwise the value with one decimal and " MB/s". The decimal
  // is the tenth nearest to the exact value, ties away from zero.
  std::string formattedDownloadSpeed() const;
  // The same with "↑ ".
  std::string formattedUploadSpeed() const;

  bool operator==(const NetworkSpeedData&) const = default;
};

// `value` with exactly `decimals` digits after the point, rounded to nearest
// with ties away from zero on the exact binary value ("0.25" gives "0.3",
// where printf gives "0.2"). NaN and infinities as "NaN", "Infinity", "-Infinity".
std::string toFixedTiesAway(double value, int decimals);

class NetworkSpeedService {
 public:
  // The status samples to turn into speeds (the VPN service's status stream).
  using StatusStream = async::Stream<std::optional<VpnStatus>>;
  using StatusSource = std::function<StatusStream()>;

  static constexpr double kMaxSpeed = 1000.0;
  static constexpr std::int64_t kMaxDelta = std::int64_t(1) << 30;

  // The process-wide service, made on first use; its samples come from the
  // source installed with setStatusSource (the VPN service's status stream).
  static NetworkSpeedService& instance();

  explicit NetworkSpeedService(StatusSource source);
  NetworkSpeedService(const NetworkSpeedService&) = delete;
  NetworkSpeedService& operator=(const NetworkSpeedService&) = delete;

  // Where the samples come from; takes effect at the next startMonitoring.
  void setStatusSource(StatusSource source);

  // Starts once: resets the baseline, emits one zero sample and listens to
  // the status stream (its errors are ignored). A second call while
  // monitoring does nothing.
  async::Future<void> startMonitoring();

  // Stops listening and forgets the baseline; emits nothing.
  void stopMonitoring();

  // Broadcast; samples are delivered after the current step. Never closed.
  async::Stream<NetworkSpeedData> speedStream() const { return controller_.stream(); }

  bool isMonitoring() const { return isMonitoring_; }

 private:
  void onVpnStatus(const std::optional<VpnStatus>& status);

  StatusSource source_;
  async::StreamController<NetworkSpeedData> controller_ = async::StreamController<NetworkSpeedData>::broadcast();
  async::StreamSubscription subscription_;
  std::int64_t lastBytesIn_ = 0;
  std::int64_t lastBytesOut_ = 0;
  std::optional<platform::DateTime> lastSampleTime_;
  bool isMonitoring_ = false;
};

}  // namespace selvane::app
