// The catalogue as the API service reads an answer: the body through the
// depth-limited reader, then ApiService::readServers in both list forms, and
// the same text read from the parser's events (readServerListText), which
// must give the same records or the same failure. Every failure is the
// reader's format or type error; every node read has clean texts (no
// directional controls, no control characters).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/api/api_service.h"
#include "platform/json/json_read.h"

namespace js = selvane::platform::json;
using selvane::app::ApiService;
using selvane::app::VpnServer;

namespace {

bool clean(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+202A..U+202E and U+2066..U+2069 in UTF-8: E2 80 AA..AE, E2 81 A6..A9.
    if (c == 0xE2 && i + 2 < text.size()) {
      const auto b = static_cast<unsigned char>(text[i + 1]), d = static_cast<unsigned char>(text[i + 2]);
      if ((b == 0x80 && d >= 0xAA && d <= 0xAE) || (b == 0x81 && d >= 0xA6 && d <= 0xA9)) return false;
    }
  }
  return true;
}

// The records' JSON forms and credentials, or the failure's text.
template <class Read>
std::string outcome(Read read) {
  try {
    std::string out;
    for (const VpnServer& server : read()) {
      if (!clean(server.name) || !clean(server.country)) std::abort();
      out += server.toJson().dump() + server.vpnUsername + "\n" + server.vpnPassword + "\n" +
             server.v2rayUuid.value_or("-") + "\n";
    }
    return out;
  } catch (const js::JsonTypeError& e) {
    return std::string("type: ") + e.what();
  } catch (const js::JsonFormatError& e) {
    return std::string("format: ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool withProtocols : {false, true}) {
    const std::string tree = outcome([&] { return ApiService::readServers(js::decode(text), withProtocols); });
    const std::string events = outcome([&] { return selvane::app::readServerListText(text, withProtocols); });
    if (tree != events) std::abort();
  }
  return 0;
}
