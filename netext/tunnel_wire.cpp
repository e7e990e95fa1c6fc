#include "netext/tunnel_wire.h"

#include <QByteArray>
#include <charconv>
#include <stdexcept>

namespace selvane::netext::wire {

std::string base64(const Data& data) {
  const QByteArray raw(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  return raw.toBase64().toStdString();
}

Data fromBase64(std::string_view text) {
  auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw std::invalid_argument("malformed base64");
  return Data(decoded.decoded.begin(), decoded.decoded.end());
}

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

std::optional<Scenario> decodeScenario(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto kind = json.find("kind");
  if (kind == json.end() || !kind->is_string()) return std::nullopt;
  auto parsed = scenarioKindNamed(kind->get<std::string>());
  if (!parsed) return std::nullopt;
  Scenario scenario{*parsed, 0};
  if (auto ticks = json.find("afterTicks"); ticks != json.end() && ticks->is_number_integer()) {
    scenario.afterTicks = std::max(0, ticks->get<int>());
  }
  return scenario;
}

std::optional<Scenario> scenarioDirective(std::string_view configuration) {
  static constexpr std::string_view kMarker = "selvane-scenario:";
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t start = 0;
  while (start <= configuration.size()) {
    std::size_t end = configuration.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = configuration.size();
    std::string_view line = configuration.substr(start, end - start);
    start = end + 1;
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size() || (line[i] != '#' && line[i] != ';')) continue;
    ++i;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (line.substr(i, kMarker.size()) != kMarker) continue;
    i += kMarker.size();
    while (i < line.size() && isBlank(line[i])) ++i;
    std::size_t wordEnd = i;
    while (wordEnd < line.size() && !isBlank(line[wordEnd])) ++wordEnd;
    auto kind = scenarioKindNamed(line.substr(i, wordEnd - i));
    if (!kind) return std::nullopt;
    Scenario scenario{*kind, 0};
    i = wordEnd;
    while (i < line.size() && isBlank(line[i])) ++i;
    int ticks = 0;
    auto rest = line.substr(i);
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ticks);
    if (ec == std::errc() && ticks > 0 && ticks <= 1000000) scenario.afterTicks = ticks;
    return scenario;
  }
  return std::nullopt;
}

}  // namespace selvane::netext::wire
