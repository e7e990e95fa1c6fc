/*
 * Keeps a capped log of tunnel diagnostic records as one JSON array in the preferences and answers
 * questions about such records. On the writing side, record builds an entry and hands it to
 * appendNew, which chains a read, merge and save behind the previous write through writeQueue.
 * sanitize runs on incoming records and again on stored ones at each read, so its result must not
 * change when it is applied twice. Records run from oldest to newest: trimming cuts at the front,
 * and the AdaptiveTunnelStatus searches start at the back.
 */
#include "app/core/services/adaptive_tunnel_status.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "platform/json/json_read.h"
#include "platform/storage/preferences.h"
#include "platform/time/date_time.h"

namespace selvane::app {
namespace {

using Json = nlohmann::ordered_json;
namespace json = platform::json;

// These must stay equal to the names of TunnelProtocol; a route missing here has its name stripped
// from records.
constexpr std::array<std::string_view, 3> kProtocols = {"reality", "hysteria2", "tuic"};

bool isProtocol(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::find(kProtocols.begin(), kProtocols.end(), text) != kProtocols.end();
}

// Strict: a missing flag, 1 or the text "true" does not count as verified.
bool isVerified(const Json& record) {
  const Json* verified = json::member(record, "verified");
  return verified && verified->is_boolean() && verified->get<bool>();
}

// ---- the failure pattern ----

constexpr std::array<std::string_view, 33> kFailureCodes = {
    "dns_error", "timeout", "dial_timeout", "https_timeout", "tls_certificate_error", "tls_handshake_timeout",
    "tls_handshake_error", "https_transport_error", "dial_error", "dial_connection_refused",
    "dial_network_unreachable", "dial_host_unreachable", "dial_connection_reset", "dial_connection_closed",
    "dial_permission_denied", "dial_socket_exhausted", "reality_verification_failed", "reality_key_exchange_error",
    "node_tls_handshake_error", "request_error", "cancelled", "outbound_missing", "probe_engine_start_error",
    "config_parse_error", "core_create_error", "core_start_error", "tun_name_error", "tun_fd_duplicate_error",
    "tun_stack_start_error", "tun_interface_start_error", "tun_configure_error", "tunnel_probe_failed",
    "android_socket_protect_failed"};
// Combined with the errors below into codes of the form android_tun_<step>_<error>.
constexpr std::array<std::string_view, 7> kAndroidTunSteps = {"builder", "ipv4_address", "ipv6_address", "dns",
                                                              "routes",  "establish",    "descriptor"};
constexpr std::array<std::string_view, 5> kAndroidTunErrors = {"security_exception", "illegal_argument",
                                                               "illegal_state", "io_error", "runtime_error"};

// The empty check is needed because all_of is true for an empty range.
bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isFailureCode(std::string_view code) {
  if (code.empty()) return false;
  if (std::find(kFailureCodes.begin(), kFailureCodes.end(), code) != kFailureCodes.end()) return true;
  // Accepts 100 to 599 with exactly three digits: "http_status_503" passes, "http_status_600" and
  // "http_status_99" do not.
  if (startsWith(code, "http_status_")) {
    const auto status = code.substr(12);
    return status.size() == 3 && allDigits(status) && status[0] >= '1' && status[0] <= '5';
  }
  // Needs at least one digit and sets no upper length; a minus sign is refused.
  if (startsWith(code, "network_extension_error_")) return allDigits(code.substr(24));
  if (startsWith(code, "android_tun_")) {
    const auto rest = code.substr(12);
    // Steps can contain underscores themselves, so the rest is matched against known steps instead
    // of being split at the first one. For "ipv4_address_io_error" the step takes 12 characters,
    // position 12 is the underscore and "io_error" remains.
    for (std::string_view step : kAndroidTunSteps) {
      // The size test must precede the index, which would otherwise read past the end when the
      // step is the whole rest.
      if (!startsWith(rest, step) || rest.size() <= step.size() || rest[step.size()] != '_') continue;
      const auto error = rest.substr(step.size() + 1);
      if (std::find(kAndroidTunErrors.begin(), kAndroidTunErrors.end(), error) != kAndroidTunErrors.end()) {
        return true;
      }
    }
  }
  return false;
}

// Items separated by ";", each "<target>=<code>" with the target "cloudflare"
// or "gstatic"; only the first item may leave the target out.
bool matchesFailurePattern(std::string_view value) {
  bool first = true;
  while (true) {
    // Without a further ";" end is npos, and substr then takes everything that is left.
    const auto end = value.find(';');
    const std::string_view item = value.substr(0, end);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      // "timeout;gstatic=dns_error" passes, while "gstatic=timeout;dns_error" fails on its second
      // item. An empty text or a trailing ";" yields an empty item, which fails too.
      if (!first || !isFailureCode(item)) return false;
    } else {
      const auto target = item.substr(0, equals);
      if (target != "cloudflare" && target != "gstatic") return false;
      if (!isFailureCode(item.substr(equals + 1))) return false;
    }
    if (end == std::string_view::npos) return true;
    value.remove_prefix(end + 1);
    first = false;
  }
}

// ---- sanitising ----

constexpr std::array<std::string_view, 15> kFields = {
    "time",       "from",  "to",     "reason",     "verified", "attempt_ms",   "recovery_ms", "samples_ms",
    "stage",      "result", "error_code", "failures", "system_state", "core_state", "ipc_result"};
constexpr std::array<std::string_view, 6> kCleanedTexts = {"stage",        "result",     "error_code",
                                                           "system_state", "core_state", "ipc_result"};
// Leaves out verified, recovery_ms, samples_ms and failures, so two records that differ only in
// those count as the same one.
constexpr std::array<std::string_view, 11> kIdentityFields = {"time",   "from",       "to",         "reason",
                                                              "stage",  "result",     "error_code", "attempt_ms",
                                                              "system_state", "core_state", "ipc_result"};

// The first `count` characters (code points) of valid UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  std::size_t seen = 0;
  while (i < text.size() && seen < count) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the character in bytes. Cutting by bytes could split a
    // character, and dump() throws on invalid UTF-8.
    i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    ++seen;
  }
  // A sequence cut short at the end of the text can push i past the size, hence the min.
  return text.substr(0, std::min(i, text.size()));
}

// Unwanted bytes are dropped, not replaced, so "a/b:c" becomes "abc". The limit of 80 counts the
// kept characters only.
std::string cleaned(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == ' ' || c == '-';
    if (keep) out.push_back(c);
    if (out.size() == 80) break;
  }
  return out;
}

// Unlike the cleaned texts, a reason is accepted or refused whole, and spaces, dots and dashes are
// not allowed. 60 characters pass, 61 do not.
bool isReason(const std::string& reason) {
  if (reason.empty() || reason.size() > 60) return false;
  return std::all_of(reason.begin(), reason.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool isWholeNotNegative(const Json& value) {
  // Unsigned is tested first so that values above the signed range are never converted. Fractional
  // numbers fail, even 5.0.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Only a bad time or reason costs the whole record; any other field with an unfit value is removed
// and the rest is kept.
std::optional<Json> sanitize(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  Json out = Json::object();
  for (std::string_view field : kFields) {
    // Copying the known fields, rather than erasing unknown ones, keeps unexpected keys out of the
    // log.
    auto it = record.find(field);
    if (it != record.end()) out[std::string(field)] = *it;
  }
  if (!out.contains("time") || !out["time"].is_string()) return std::nullopt;
  if (!out.contains("reason") || !out["reason"].is_string()) return std::nullopt;
  // The time is shortened but not checked to be a date.
  out["time"] = firstCharacters(out["time"].get<std::string>(), 40);
  for (const char* key : {"from", "to"}) {
    // A null is kept here, while any other value that is not a known protocol is erased.
    if (out.contains(key) && !out[key].is_null() && !isProtocol(out[key])) out.erase(key);
  }
  if (!isReason(out["reason"].get<std::string>())) return std::nullopt;
  if (out.contains("verified") && !out["verified"].is_boolean()) out.erase("verified");
  if (out.contains("failures")) {
    if (out["failures"].is_object()) {
      // Collected into a second object because erasing members while iterating over them would
      // invalidate the loop. If no entry survives, an empty object stays.
      Json kept = Json::object();
      for (const auto& [key, value] : out["failures"].items()) {
        if (isProtocol(Json(key)) && value.is_string() && matchesFailurePattern(value.get<std::string>())) {
          kept[key] = value;
        }
      }
      out["failures"] = std::move(kept);
    } else {
      out.erase("failures");
    }
  }
  for (const char* key : {"attempt_ms", "recovery_ms"}) {
    if (out.contains(key) && !isWholeNotNegative(out[key])) out.erase(key);
  }
  for (std::string_view field : kCleanedTexts) {
    const std::string key(field);
    if (!out.contains(key)) continue;
    if (out[key].is_string()) {
      out[key] = cleaned(out[key].get<std::string>());
    } else {
      out.erase(key);
    }
  }
  if (out.contains("samples_ms")) {
    if (out["samples_ms"].is_object()) {
      Json kept = Json::object();
      for (const auto& [key, value] : out["samples_ms"].items()) {
        // A null sample is kept beside the numbers, and no range is checked.
        if (isProtocol(Json(key)) && (value.is_number() || value.is_null())) kept[key] = value;
      }
      out["samples_ms"] = std::move(kept);
    } else {
      out.erase("samples_ms");
    }
  }
  return out;
}

std::string identity(const Json& record) {
  Json values = Json::array();
  for (std::string_view field : kIdentityFields) {
    auto it = record.find(field);
    // A missing field and a null give the same identity. Each field has a fixed position, and JSON
    // quoting keeps neighbouring values from running together.
    values.push_back(it == record.end() ? Json(nullptr) : *it);
  }
  return values.dump();
}

std::vector<Json> sanitizedList(const std::optional<std::string>& stored) {
  std::vector<Json> records;
  if (!stored) return records;
  Json list;
  try {
    list = json::decode(*stored);
  } catch (const json::JsonFormatError&) {
    // Unreadable text counts as an empty log, so the next write replaces it.
    return records;
  }
  if (!list.is_array()) return records;
  for (const auto& item : list) {
    if (auto clean = sanitize(item)) records.push_back(std::move(*clean));
  }
  return records;
}

// The tail of the write chain: the future of the newest write, or a completed one before the
// first.
async::Future<void>& writeQueue() {
  static async::Future<void> queue = async::makeReadyFuture();
  return queue;
}

// Takes its parameters by value because the coroutine outlives the call that started it.
async::Future<void> chainedWrite(async::Future<void> previous, std::vector<Json> records) {
  try {
    co_await previous;
  } catch (...) {
    // The previous caller has its failure; this write goes on regardless.
  }
  // Must come after the wait above; read earlier, the list would lack the previous write's records
  // and saving it would erase them.
  std::vector<Json> stored = co_await AdaptiveDiagnosticStore::read();
  std::set<std::string> identities;
  for (const auto& record : stored) identities.insert(identity(record));
  for (const auto& record : records) {
    auto clean = sanitize(record);
    if (!clean) continue;
    // New identities join the set as they are added, so duplicates within one batch are dropped as
    // well. The set covers only what is still stored, so a record trimmed earlier can come back.
    if (!identities.insert(identity(*clean)).second) continue;
    stored.push_back(std::move(*clean));
  }
  // With 98 stored and 5 new records the size is 103, so the 3 oldest are skipped. The comparison
  // guards the unsigned subtraction, which would wrap around for a shorter list.
  const std::size_t skip = stored.size() > AdaptiveDiagnosticStore::kMaxRecords
                               ? stored.size() - AdaptiveDiagnosticStore::kMaxRecords
                               : 0;
  Json list = Json::array();
  for (std::size_t i = skip; i < stored.size(); ++i) list.push_back(std::move(stored[i]));
  platform::Preferences* preferences = co_await platform::Preferences::getInstance();
  // Awaited so that a failed save reaches the caller through the returned future.
  co_await preferences->setString(AdaptiveDiagnosticStore::kPreferenceKey, list.dump());
}

}  // namespace

std::vector<Json> AdaptiveTunnelStatus::decode(const std::optional<std::string>& text) {
  std::vector<Json> records;
  if (!text || text->empty()) return records;
  Json list;
  try {
    list = json::decode(*text);
  } catch (const json::JsonFormatError&) {
    return records;
  }
  if (!list.is_array()) return records;
  for (auto& item : list) {
    // Only non-objects are dropped; unlike the store's read, the fields are passed on uncleaned.
    if (item.is_object()) records.push_back(std::move(item));
  }
  return records;
}

std::optional<std::string> AdaptiveTunnelStatus::activeProtocol(const std::vector<Json>& records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const Json* to = json::member(*it, "to");
    // Entries made by AdaptiveDiagnosticStore::record have no verified flag, so a diagnostic
    // naming a protocol never changes the active route.
    if (isVerified(*it) && to && isProtocol(*to)) return to->get<std::string>();
  }
  return std::nullopt;
}

std::optional<Json> AdaptiveTunnelStatus::latestTransition(const std::vector<Json>& records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const Json* from = json::member(*it, "from");
    const Json* to = json::member(*it, "to");
    // Any text will do here, not just a known protocol. A record whose from is null or absent is
    // passed over, as it shows no change between two routes.
    if (isVerified(*it) && from && from->is_string() && to && to->is_string()) return *it;
  }
  return std::nullopt;
}

std::string AdaptiveTunnelStatus::reasonName(const std::optional<std::string>& reason) {
  if (!reason) return "Route changed";
  static const std::array<std::pair<std::string_view, std::string_view>, 7> kLabels = {{
      {"initial_connection", "Initial connection"},
      {"initial_backup", "Primary unavailable"},
      {"active_unreachable", "Active route unavailable"},
      {"active_sustained_slow", "Primary route degraded"},
      {"primary_recovered", "Primary route recovered"},
      {"replacement_failed", "Replacement verification failed"},
      {"no_verified_route", "No route passed verification"},
  }};
  for (const auto& [code, label] : kLabels) {
    if (*reason == code) return std::string(label);
  }
  // An unlisted code is still shown, with spaces for underscores: "connection_diagnostic" becomes
  // "connection diagnostic".
  std::string label = *reason;
  std::replace(label.begin(), label.end(), '_', ' ');
  return label;
}

async::Future<void> AdaptiveDiagnosticStore::record(std::string result, std::string stage,
                                                    std::optional<std::string> errorCode,
                                                    std::optional<std::string> protocol) {
  Json entry = Json::object();
  // The time is part of the identity, so the same diagnostic logged at two different times is kept
  // twice.
  entry["time"] = platform::DateTime::now().toUtc().toIso8601String();
  entry["reason"] = "connection_diagnostic";
  entry["stage"] = std::move(stage);
  entry["result"] = std::move(result);
  if (errorCode) entry["error_code"] = std::move(*errorCode);
  // An unknown protocol does not fail the call; sanitize later removes the field and keeps the
  // record.
  if (protocol) entry["to"] = std::move(*protocol);
  return appendNew({std::move(entry)});
}

async::Future<void> AdaptiveDiagnosticStore::appendNew(std::vector<Json> records) {
  // Skips the queue, so this completes at once even while earlier writes are still pending.
  if (records.empty()) return async::makeReadyFuture();
  // The new write takes the current tail as its predecessor and then becomes the tail itself, with
  // no suspension in this function between the two steps. That makes successive calls save in call
  // order.
  async::Future<void> write = chainedWrite(writeQueue(), std::move(records));
  writeQueue() = write;
  return write;
}

// Does not wait for queued writes, so await appendNew first to see its records. Waiting on the
// queue here would make chainedWrite, which calls this, wait for itself.
async::Future<std::vector<Json>> AdaptiveDiagnosticStore::read() {
  platform::Preferences* preferences = co_await platform::Preferences::getInstance();
  co_return sanitizedList(preferences->getString(kPreferenceKey));
}

}  // namespace selvane::app
