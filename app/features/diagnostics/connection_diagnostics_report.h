#pragma once

// The connection-diagnostics report: the adaptive tunnel's stored records as
// one plain text a user can hand to support. It carries only what the record
// store keeps after cleaning (times, stages, route names, failure codes,
// timings): no token, address, credential or response body.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/async/future.h"

namespace selvane::app {

// The build tag that heads the report (the settings page shows it too).
inline constexpr std::string_view kDiagnosticsBuildTag = "ios-20261124-status-v4";

// The report of `records` (oldest first), exactly as the diagnostics screen
// shows and copies it; the no-records report for an empty list.
std::string connectionDiagnosticsReport(const std::vector<nlohmann::ordered_json>& records);

// Reads the stored records and formats them. A store that cannot be read
// counts as holding no records, so this never fails. "Download Logs" writes
// this text.
async::Future<std::string> buildConnectionDiagnosticsReport();

// The Chinese name of a failure code; the code itself when none applies.
std::string diagnosticFailureName(std::string_view code);

}  // namespace selvane::app
