/*
 * Turns one line of text into a checked JSON message, and translates provider values, tunnel
 * statuses and scenarios between C++ and their JSON or text forms. readMessage decodes a line and
 * passes it to problemOf, which picks its rules by the sender and reports the first problem found.
 * Names go both ways through one table each: scenarioKindNamed and statusNamed search by calling
 * scenarioName and statusWord, so reading and writing cannot drift apart. The functions share no
 * state. Decoding provider values throws on malformed input, while an unknown status or scenario
 * comes back as nothing.
 */
#include "netext/tunnel_wire.h"

#include <QByteArray>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "platform/json/json_read.h"

namespace selvane::netext {

const char* scenarioName(Scenario::Kind kind) {
  switch (kind) {
    case Scenario::Kind::succeed: return "succeed";
    case Scenario::Kind::failAuthentication: return "fail-auth";
    case Scenario::Kind::stall: return "stall";
    case Scenario::Kind::drop: return "drop";
    case Scenario::Kind::reassert: return "reassert";
  }
  return "succeed";
}

// Compares against scenarioName for each listed kind. A kind added to the enum must be added to
// this list too, or its word could be written but not read back.
std::optional<Scenario::Kind> scenarioKindNamed(std::string_view name) {
  for (auto kind : {Scenario::Kind::succeed, Scenario::Kind::failAuthentication, Scenario::Kind::stall,
                    Scenario::Kind::drop, Scenario::Kind::reassert}) {
    if (name == scenarioName(kind)) return kind;
  }
  return std::nullopt;
}

}  // namespace selvane::netext

namespace selvane::netext::wire {
namespace {

// Small enough to fit an int, so the cast in decodeScenario loses nothing once isWholeIn has
// passed.
constexpr std::int64_t kMaxTicks = 1000000;

// A whole number from `low` to `high`; a real (1e19), an unsigned past the
// signed range or any other type is not one.
bool isWholeIn(const Json& value, std::int64_t low, std::int64_t high) {
  if (!value.is_number_integer()) return false;
  // The upper bound is tested while the value is still unsigned. Cast first, 18446744073709551615
  // would become -1 and be judged as a negative number. `high` must not be negative, or its own
  // cast would turn it into a huge limit.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(high) && static_cast<std::int64_t>(u) >= low;
  }
  const auto i = value.get<std::int64_t>();
  return i >= low && i <= high;
}

constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// The member's problem, if it is present and not what `ok` wants.
std::optional<std::string> check(const Json& message, const char* key, bool (*ok)(const Json&), const char* wanted) {
  // An absent member passes, so a required one needs its own `contains` test. A member that is
  // present but null goes to `ok`, and passes only where the rule accepts null.
  const auto it = message.find(key);
  if (it == message.end() || ok(*it)) return std::nullopt;
  return std::string("\"") + key + "\" is not " + wanted;
}

bool isId(const Json& v) { return isWholeIn(v, 0, kMaxInt64); }
// Microseconds since the epoch up to the end of year 9999: differences of two
// times never overflow.
constexpr std::int64_t kLatestTime = 253402300799999999;
bool isTime(const Json& v) { return isWholeIn(v, 0, kLatestTime); }
// Starts at 1 because 0 and negative numbers do not name a single process in POSIX calls such as
// kill.
bool isPid(const Json& v) { return isWholeIn(v, 1, std::numeric_limits<std::int32_t>::max()); }
bool isText(const Json& v) { return v.is_string(); }
bool isTextOrNull(const Json& v) { return v.is_string() || v.is_null(); }
bool isObject(const Json& v) { return v.is_object(); }
bool isObjectOrNull(const Json& v) { return v.is_object() || v.is_null(); }
bool isStatusWord(const Json& v) { return v.is_string() && statusNamed(v.get_ref<const std::string&>()).has_value(); }
// Null stands for no scenario, which is what encodeScenario writes for one. The word itself is not
// looked up here: {"kind":"other"} passes, and decodeScenario then returns nothing for it.
bool isScenario(const Json& v) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  const auto kind = v.find("kind");
  if (kind == v.end() || !kind->is_string()) return false;
  const auto ticks = v.find("afterTicks");
  return ticks == v.end() || isWholeIn(*ticks, 0, kMaxTicks);
}

std::optional<std::string> problemOf(const Json& message, Sender sender) {
  if (!message.is_object()) return "not an object";
  if (sender == Sender::framework) {
    // A request: every one carries its id and its operation word.
    if (!message.contains("id") || !isId(message["id"])) return "\"id\" is not a whole number from 0";
    // The const operator[] may be used only on a key that exists, so `contains` has to come first
    // in each of these tests.
    if (!message.contains("op") || !message["op"].is_string()) return "\"op\" is not a text";
    for (auto problem : {check(message, "now", isTime, "a time from the epoch to the year 9999"), check(message, "data", isText, "a text"),
                         check(message, "providerBundleIdentifier", isText, "a text"),
                         check(message, "serverAddress", isTextOrNull, "a text"),
                         check(message, "providerConfiguration", isObject, "an object"),
                         check(message, "options", isObjectOrNull, "an object"),
                         check(message, "scenario", isScenario, "a scenario")}) {
      if (problem) return problem;
    }
    return std::nullopt;
  }
  // Has to be tested before the id: an event comes unasked and carries none, so it would be
  // refused as a malformed reply. Only the "status" event has a further field checked; other event
  // words pass as they are.
  if (const auto event = message.find("event"); event != message.end()) {
    if (!event->is_string()) return "\"event\" is not a text";
    if (*event == "status" && (!message.contains("status") || !isStatusWord(message["status"]))) {
      return "\"status\" is not a status word";
    }
    return std::nullopt;
  }
  if (!message.contains("id") || !isId(message["id"])) return "\"id\" is not a whole number from 0";
  // All of these are optional in a reply, unlike the status of a status event above, which must be
  // there.
  for (auto problem : {check(message, "pid", isPid, "a process id"), check(message, "kind", isText, "a text"),
                       check(message, "status", isStatusWord, "a status word"),
                       check(message, "data", isTextOrNull, "a text"), check(message, "error", isText, "a text")}) {
    if (problem) return problem;
  }
  return std::nullopt;
}

}  // namespace

// A line that is not JSON and a message that breaks a rule end the same way, with nothing
// returned. `problem` may be null when the caller does not want the reason.
std::optional<Json> readMessage(std::string_view line, Sender sender, std::string* problem) {
  Json message;
  try {
    message = platform::json::decodePlain(line);
  } catch (const std::exception& e) {
    if (problem) *problem = e.what();
    return std::nullopt;
  }
  if (auto found = problemOf(message, sender)) {
    if (problem) *problem = *found;
    return std::nullopt;
  }
  return message;
}

std::string base64(const Data& data) {
  const QByteArray raw(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  return raw.toBase64().toStdString();
}

Data fromBase64(std::string_view text) {
  // Without the abort option Qt skips characters that are not base64, and damaged text would
  // decode to different bytes instead of being refused.
  auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw std::invalid_argument("malformed base64");
  return Data(decoded.decoded.begin(), decoded.decoded.end());
}

// The tag keeps text and bytes apart on the way back: the text abc becomes {"text":"abc"}, the
// same three bytes become {"bytes":"YWJj"}. An empty map gives {} and not null, which matters for
// "providerConfiguration", where null is refused.
Json encodeValues(const std::map<std::string, ProviderValue>& values) {
  Json out = Json::object();
  for (const auto& [key, value] : values) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      out[key] = Json{{"text", *text}};
    } else {
      out[key] = Json{{"bytes", base64(std::get<Data>(value))}};
    }
  }
  return out;
}

std::map<std::string, ProviderValue> decodeValues(const Json& json) {
  if (!json.is_object()) throw std::invalid_argument("values are not an object");
  std::map<std::string, ProviderValue> out;
  for (const auto& [key, tagged] : json.items()) {
    // Exactly one tag, so a value holding both "text" and "bytes" is refused rather than one of
    // them being chosen silently.
    if (!tagged.is_object() || tagged.size() != 1) throw std::invalid_argument("malformed value");
    if (auto it = tagged.find("text"); it != tagged.end() && it->is_string()) {
      out[key] = it->get<std::string>();
    } else if (auto bytes = tagged.find("bytes"); bytes != tagged.end() && bytes->is_string()) {
      out[key] = fromBase64(bytes->get<std::string>());
    } else {
      throw std::invalid_argument("malformed value");
    }
  }
  return out;
}

const char* statusWord(NEVPNStatus status) {
  switch (status) {
    case NEVPNStatus::invalid: return "invalid";
    case NEVPNStatus::disconnected: return "disconnected";
    case NEVPNStatus::connecting: return "connecting";
    case NEVPNStatus::connected: return "connected";
    case NEVPNStatus::reasserting: return "reasserting";
    case NEVPNStatus::disconnecting: return "disconnecting";
  }
  return "unknown";
}

std::optional<NEVPNStatus> statusNamed(std::string_view word) {
  // Depends on the statuses being numbered 0 to 5. One numbered outside that range would have to
  // widen this loop before it could be read back.
  for (int i = 0; i <= 5; ++i) {
    auto status = static_cast<NEVPNStatus>(i);
    if (word == statusWord(status)) return status;
  }
  return std::nullopt;
}

Json encodeScenario(const std::optional<Scenario>& scenario) {
  if (!scenario) return nullptr;
  return Json{{"kind", scenarioName(scenario->kind)}, {"afterTicks", scenario->afterTicks}};
}

// A bad kind gives nothing, but a bad or missing tick count only leaves the count at 0.
std::optional<Scenario> decodeScenario(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto kind = json.find("kind");
  if (kind == json.end() || !kind->is_string()) return std::nullopt;
  auto parsed = scenarioKindNamed(kind->get<std::string>());
  if (!parsed) return std::nullopt;
  Scenario scenario{*parsed, 0};
  // Read whole and in range: 4294967297 must not wrap to 1 as an int.
  if (auto ticks = json.find("afterTicks"); ticks != json.end() && isWholeIn(*ticks, 0, kMaxTicks)) {
    scenario.afterTicks = static_cast<int>(ticks->get<std::int64_t>());
  }
  return scenario;
}

// Splits off the first word, then trims what follows. For "  drop 3 " the word spans 2 to 6, the
// rest starts at 7 and ends at 8, and "3" gives 3 ticks. "drop" alone gives 0 ticks; "succeed 3"
// gives nothing, since only drop and reassert take a count.
std::optional<Scenario> scenarioNamed(std::string_view text) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  std::size_t wordEnd = i;
  while (wordEnd < text.size() && !isBlank(text[wordEnd])) ++wordEnd;
  auto kind = scenarioKindNamed(text.substr(i, wordEnd - i));
  if (!kind) return std::nullopt;
  Scenario scenario{*kind, 0};
  i = wordEnd;
  while (i < text.size() && isBlank(text[i])) ++i;
  std::size_t end = text.size();
  while (end > i && isBlank(text[end - 1])) --end;
  const auto rest = text.substr(i, end - i);
  if (rest.empty()) return scenario;
  if (*kind != Scenario::Kind::drop && *kind != Scenario::Kind::reassert) return std::nullopt;
  int ticks = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ticks);
  // from_chars stops at the first character it cannot use, so the end pointer must be checked:
  // "3x" would otherwise count as 3. A number too large for an int is reported through `ec`.
  if (ec != std::errc() || ptr != rest.data() + rest.size() || ticks < 0 || ticks > kMaxTicks) return std::nullopt;
  scenario.afterTicks = ticks;
  return scenario;
}

}  // namespace selvane::netext::wire
