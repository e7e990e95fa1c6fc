/*
 * Builds the zero sample, writes a sample as JSON or as readable text, and formats time spans.
 * Both writers spell out an absent member as null instead of dropping it, so a reader finds all
 * six keys in every output.
 */
#include "app/core/services/vpn_status.h"

#include <cstdint>
#include <cstdio>

namespace selvane::app {

VpnStatus VpnStatus::empty() {
  VpnStatus status;
  status.duration = "00:00:00";
  status.byteIn = "0";
  status.byteOut = "0";
  status.packetsIn = "0";
  status.packetsOut = "0";
  return status;
}

namespace {

// Both arms are wrapped in the JSON type because the conditional operator needs one common type
// for a string and a null.
nlohmann::ordered_json orNull(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json VpnStatus::toJson() const {
  // ordered_json keeps keys in the order they are first assigned, so the order of the assignments
  // below is the order of the output.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["connected_on"] =
      connectedOn ? nlohmann::ordered_json(connectedOn->toIso8601String()) : nlohmann::ordered_json(nullptr);
  json["duration"] = orNull(duration);
  json["byte_in"] = orNull(byteIn);
  json["byte_out"] = orNull(byteOut);
  json["packets_in"] = orNull(packetsIn);
  json["packets_out"] = orNull(packetsOut);
  return json;
}

std::string VpnStatus::toString() const {
  const auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("null"); };
  return "{connected_on: " + (connectedOn ? connectedOn->toString() : std::string("null")) +
         ", duration: " + text(duration) + ", byte_in: " + text(byteIn) + ", byte_out: " + text(byteOut) +
         ", packets_in: " + text(packetsIn) + ", packets_out: " + text(packetsOut) + "}";
}

// The cast drops fractions towards zero, so 3725.9 seconds becomes 3725 and prints as 01:02:05.
std::string formatHms(std::chrono::microseconds span) {
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  // Negating in unsigned arithmetic is defined for every value, whereas negating the smallest
  // signed value would overflow.
  std::uint64_t magnitude = seconds < 0 ? std::uint64_t(0) - std::uint64_t(seconds) : std::uint64_t(seconds);
  char out[48];
  std::snprintf(out, sizeof out, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(magnitude / 3600),
                static_cast<unsigned long long>(magnitude / 60 % 60), static_cast<unsigned long long>(magnitude % 60));
  return out;
}

}  // namespace selvane::app
