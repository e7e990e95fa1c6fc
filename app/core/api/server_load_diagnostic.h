#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http/http_message.h"
#include "platform/time/date_time.h"

namespace selvane::app {

// One failed attempt to load the node catalogue, classified on the spot: a
// code, a conclusion, advice and the evidence it rests on. It names no secret:
// no header value, no body, no node credential.
struct ServerLoadDiagnostic {
  platform::DateTime capturedAt;  // UTC
  std::string endpoint;           // "/api/v1/servers/protocols" or "/api/v1/list"
  std::string stage;              // "request" or "parse"
  int attempt = 1;
  std::int64_t elapsedMs = 0;
  std::optional<int> statusCode;
  std::string code;
  std::string summary;
  std::string advice;
  std::string evidence;  // items joined with "; "

  // The diagnostic of `error`, raised in `stage` of attempt `attempt` after
  // `elapsedMs`; `response` is the answer in hand, if any (else the one an
  // HTTP failure carries).
  static ServerLoadDiagnostic capture(std::exception_ptr error, int attempt, std::int64_t elapsedMs,
                                      std::string endpoint, const std::optional<platform::http::HttpResponse>& response,
                                      std::string stage);

  // The multi-line report of this attempt.
  std::string report() const;
};

// The catalogue could not be loaded: every attempt's diagnostic and the
// backend configuration. what() is the report.
class ServerListLoadException : public std::exception {
 public:
  ServerListLoadException(std::vector<ServerLoadDiagnostic> diagnostics, std::string configuration);

  const std::vector<ServerLoadDiagnostic>& diagnostics() const { return diagnostics_; }
  const std::string& configuration() const { return configuration_; }

  // The text the servers screen shows and lets the user copy.
  const std::string& report() const { return report_; }
  const char* what() const noexcept override { return report_.c_str(); }

  // Two lines: the backend address (scheme, host, explicit port) and whether
  // an API token is configured, never its value.
  static std::string configurationText();

 private:
  std::vector<ServerLoadDiagnostic> diagnostics_;
  std::string configuration_;
  std::string report_;
};

}  // namespace selvane::app
