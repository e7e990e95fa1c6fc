/*
 * Reads injected faults from JSON, keeps them in a list in the order they were added, and turns
 * one into the server's reaction to a request. A caller first takes a matching fault, which uses
 * up one of its counted times, and then passes that copy to apply together with the normal answer.
 * One mutex guards the list and the next id, so adding, listing, clearing and taking may come from
 * different threads. Applying works on the copy alone and needs no lock.
 */
#include "devserver/fault_switches.h"

#include <stdexcept>

namespace selvane::devserver {

Fault Fault::fromJson(const Json& json) {
  if (!json.is_object()) throw std::invalid_argument("a fault is a JSON object");
  Fault f;
  // A missing member and a null both count as not given. Whole numbers are accepted too, so
  // "retry_after": 3 and "retry_after": "3" both give the text "3".
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!json.contains(key) || json[key].is_null()) return std::nullopt;
    if (json[key].is_string()) return json[key].get<std::string>();
    if (json[key].is_number_integer()) return std::to_string(json[key].get<long long>());
    throw std::invalid_argument(std::string("fault member ") + key + " must be a text");
  };
  auto integer = [&](const char* key) -> std::optional<int> {
    if (!json.contains(key) || json[key].is_null()) return std::nullopt;
    if (!json[key].is_number_integer()) throw std::invalid_argument(std::string("fault member ") + key + " must be an integer");
    return json[key].get<int>();
  };
  auto flag = [&](const char* key) {
    if (!json.contains(key) || json[key].is_null()) return false;
    if (!json[key].is_boolean()) throw std::invalid_argument(std::string("fault member ") + key + " must be a boolean");
    return json[key].get<bool>();
  };
  auto path = text("path");
  if (!path || path->empty() || (*path)[0] != '/') throw std::invalid_argument("a fault needs a \"path\" starting with /");
  f.path = *path;
  f.method = text("method").value_or("");
  // A negative count means no limit, and takeWhere counts down only from values above zero, so an
  // absent member leaves the fault in place until clear.
  f.times = integer("times").value_or(-1);
  f.delayMs = integer("delay_ms").value_or(0);
  f.status = integer("status");
  f.body = text("body");
  f.contentType = text("content_type").value_or("application/json");
  f.malformed = flag("malformed");
  f.drop = flag("drop");
  f.stall = flag("stall");
  f.stallRead = flag("stall_read");
  f.retryAfter = text("retry_after");
  f.location = text("location");
  if (f.status && (*f.status < 100 || *f.status > 599)) throw std::invalid_argument("fault status out of range");
  if (f.delayMs < 0 || f.delayMs > 600000) throw std::invalid_argument("fault delay out of range");
  return f;
}

Json Fault::toJson() const {
  Json j;
  // The id is output only: fromJson does not read it, because add assigns it.
  j["id"] = id;
  j["path"] = path;
  if (!method.empty()) j["method"] = method;
  j["times"] = times;
  if (delayMs) j["delay_ms"] = delayMs;
  if (status) j["status"] = *status;
  if (body) j["body"] = *body;
  if (malformed) j["malformed"] = true;
  if (drop) j["drop"] = true;
  if (stall) j["stall"] = true;
  if (stallRead) j["stall_read"] = true;
  if (retryAfter) j["retry_after"] = *retryAfter;
  if (location) j["location"] = *location;
  return j;
}

bool Fault::matches(const Request& request) const {
  if (!method.empty() && method != request.method) return false;
  if (!path.empty() && path.back() == '*') return request.path.rfind(path.substr(0, path.size() - 1), 0) == 0;
  return request.path == path;
}

int FaultSwitches::add(Fault fault) {
  std::lock_guard lock(mutex_);
  // Replaces any id the caller set. Clearing the list does not reset the counter, so ids from
  // before a clear are not handed out again.
  fault.id = nextId_++;
  faults_.push_back(std::move(fault));
  return faults_.back().id;
}

void FaultSwitches::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

Json FaultSwitches::list() const {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  for (const auto& f : faults_) out.push_back(f.toJson());
  return out;
}

std::optional<Fault> FaultSwitches::takeWhere(const Request& request, bool early) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // The two kinds never answer for each other: a fault of the wrong kind is passed over without
    // losing one of its times.
    if (it->stallRead != early || !it->matches(request)) continue;
    // The copy has to come first, since erase destroys the element. With times 2, the first take
    // leaves 1 and the second reaches 0 and removes the fault, so the third request no longer
    // meets it.
    Fault taken = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

std::optional<Fault> FaultSwitches::take(const Request& request) { return takeWhere(request, false); }
std::optional<Fault> FaultSwitches::takeEarly(const Request& request) { return takeWhere(request, true); }

// The order of the tests is the precedence when a fault sets several members: a dropped connection
// wins over a stall, and retry_after over malformed and status. The delay is copied before them,
// so every outcome carries it.
Disposition FaultSwitches::apply(const Fault& fault, const std::function<Response()>& normal) {
  Disposition d;
  d.delayMs = fault.delayMs;
  if (fault.stallRead) {
    d.action = Disposition::Action::stallRead;
    return d;
  }
  if (fault.drop) {
    d.action = Disposition::Action::drop;
    return d;
  }
  if (fault.stall) {
    d.action = Disposition::Action::stall;
    return d;
  }
  if (fault.retryAfter) {
    // The status is fixed at 429 here; a status or body in the same fault is ignored.
    d.response = Response{429, "application/json", {{"Retry-After", *fault.retryAfter}},
                          R"({"success":false,"message":"Too many requests"})"};
    return d;
  }
  if (fault.malformed) {
    // The JSON text stops in the middle of an object, so a client's parser fails even though the
    // status is 200 by default.
    d.response = Response{fault.status.value_or(200), "application/json", {}, R"({"success":true,"data":[{"id":1,)"};
    return d;
  }
  if (fault.status || fault.body || fault.location) {
    Response r;
    r.status = fault.status.value_or(200);
    r.contentType = fault.contentType;
    r.body = fault.body.value_or(R"({"success":false,"message":"Injected fault"})");
    if (fault.location) r.headers.emplace_back("Location", *fault.location);
    d.response = std::move(r);
    return d;
  }
  // Reached only when nothing replaces the answer. The normal handler runs here alone, so a
  // replaced answer also leaves out whatever effects that handler has.
  d.response = normal();
  return d;
}

}  // namespace selvane::devserver
