#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/future.h"

namespace selvane::app {

// Reading the diagnostic records of the adaptive tunnel service: which route
// is active, the latest verified route change, and the labels of the reasons.
// A record is a JSON object.
class AdaptiveTunnelStatus {
 public:
  using Json = nlohmann::ordered_json;

  // The objects of a JSON array text, in order; the empty list for nothing,
  // the empty text, text that is not JSON and JSON that is not an array.
  static std::vector<Json> decode(const std::optional<std::string>& text);

  // From the last record back, the `to` of the first verified record whose
  // `to` is "reality", "hysteria2" or "tuic".
  static std::optional<std::string> activeProtocol(const std::vector<Json>& records);
  // From the last record back, the first verified record with texts in both
  // `from` and `to`.
  static std::optional<Json> latestTransition(const std::vector<Json>& records);

  // The English label of a reason code ("Route changed" for none).
  static std::string reasonName(const std::optional<std::string>& reason);
};

// The device's log of the last 100 distinct diagnostic records, cleaned of
// everything outside a fixed set of fields and values, kept in the
// preferences under "adaptive_tunnel_diagnostics_v1". Every write goes
// through one queue, so read-modify-writes never overlap.
class AdaptiveDiagnosticStore {
 public:
  using Json = nlohmann::ordered_json;

  static constexpr const char* kPreferenceKey = "adaptive_tunnel_diagnostics_v1";
  static constexpr std::size_t kMaxRecords = 100;

  // Appends a record of the app's own: the current UTC time, the reason
  // "connection_diagnostic", `stage` and `result`, and the error code and the
  // protocol (as `to`) when given. Completes when the write has.
  static async::Future<void> record(std::string result, std::string stage,
                                    std::optional<std::string> errorCode = std::nullopt,
                                    std::optional<std::string> protocol = std::nullopt);

  // Cleans each record, drops the ones that do not survive and the ones
  // already stored (same identity), appends the rest and keeps the last 100.
  // Completes when the write has; fails when it failed (the queue goes on).
  static async::Future<void> appendNew(std::vector<Json> records);

  // The stored records, cleaned again. The empty list for nothing stored or a
  // stored text that is not a JSON array; a failing preference store fails.
  static async::Future<std::vector<Json>> read();
};

}  // namespace selvane::app
