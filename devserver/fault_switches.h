#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "devserver/http_server.h"

namespace selvane::devserver {

using Json = nlohmann::ordered_json;

// One injected fault. JSON form (every member but "path" optional):
//   {"path": "/api/v1/list", "method": "GET", "times": 2, "delay_ms": 1500,
//    "status": 503, "body": "...", "content_type": "text/html",
//    "malformed": true, "drop": true, "stall": true, "stall_read": true,
//    "retry_after": "3", "location": "https://..."}
// "path" ending in "*" matches every path with that prefix. "times" counts the
// requests the fault still applies to (absent: every request until cleared).
struct Fault {
  int id = 0;
  std::string path;
  std::string method;
  int times = -1;
  int delayMs = 0;
  std::optional<int> status;
  std::optional<std::string> body;
  std::string contentType = "application/json";
  bool malformed = false;
  bool drop = false;
  bool stall = false;
  bool stallRead = false;
  std::optional<std::string> retryAfter;
  std::optional<std::string> location;

  static Fault fromJson(const Json& json);  // throws std::invalid_argument
  Json toJson() const;
  bool matches(const Request& request) const;
};

class FaultSwitches {
 public:
  int add(Fault fault);
  void clear();
  Json list() const;
  // Takes the first fault that matches (using up one of its times). Faults of
  // the early kind (stall_read) only come out of takeEarly.
  std::optional<Fault> take(const Request& request);
  std::optional<Fault> takeEarly(const Request& request);

  // Turns a fault into what the server does; `normal` answers when the
  // fault changes only the timing.
  static Disposition apply(const Fault& fault, const std::function<Response()>& normal);

 private:
  std::optional<Fault> takeWhere(const Request& request, bool early);
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  int nextId_ = 1;
};

}  // namespace selvane::devserver
