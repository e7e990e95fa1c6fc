#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "devserver/http_server.h"

namespace selvane::devserver {

// A JSON answer. Text that is not UTF-8 (an echoed body or header) is written
// with U+FFFD in place of the bad bytes rather than failing the answer.
inline Response jsonResponse(int status, const nlohmann::ordered_json& body) {
  return Response{
      status, "application/json", {}, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

// Bodies nest lists and maps no deeper than this.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Whether JSON text nests deeper than kMaxJsonDepth (strings skipped), checked
// before the parser builds a value: a deeper one is refused, not parsed. The
// client's reader has the same scan (platform::json::checkDepth); the server
// keeps its own because it stands for the remote backend and links none of the
// client's layers, so a fault in the client's reading is never the server's.
inline bool nestsTooDeep(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The backend's usual {"success", "message"} answer.
inline Response messageResponse(int status, const std::string& text, bool success = false) {
  return jsonResponse(status, nlohmann::ordered_json{{"success", success}, {"message", text}});
}

}  // namespace selvane::devserver
