#pragma once

// One traffic sample of the OpenVPN tunnel, the record the whole app shares:
// it flows through the VPN service to its status stream, the speed service
// and the screens. The counters stay texts as the tunnel reports them.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/time/date_time.h"

namespace selvane::app {

struct VpnStatus {
  std::optional<platform::DateTime> connectedOn;
  std::optional<std::string> duration;  // "HH:MM:SS"
  std::optional<std::string> byteIn;
  std::optional<std::string> byteOut;
  std::optional<std::string> packetsIn;
  std::optional<std::string> packetsOut;

  // No start time, "00:00:00" and four "0" counters.
  static VpnStatus empty();

  // The six keys connected_on, duration, byte_in, byte_out, packets_in,
  // packets_out in this order; connected_on as ISO-8601 text, absent values null.
  nlohmann::ordered_json toJson() const;

  // "{connected_on: 2026-01-01 10:00:00.000, duration: 00:00:01, byte_in: 5, ...}",
  // absent values written as null.
  std::string toString() const;

  bool operator==(const VpnStatus&) const = default;
};

// A span as whole hours, minutes of the hour and seconds of the minute, each
// at least two digits, joined by ":"; hours are not wrapped (100:00:00). The
// sign of the span is ignored.
std::string formatHms(std::chrono::microseconds span);

}  // namespace selvane::app
