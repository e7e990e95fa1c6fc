#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "devserver/http_server.h"

namespace selvane::devserver {

// A JSON answer. Text that is not UTF-8 (an echoed body or header) is written
// with U+FFFD in place of the bad bytes rather than failing the answer.
inline Response jsonResponse(int status, const nlohmann::ordered_json& body) {
  return Response{
      status, "application/json", {}, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

// The backend's usual {"success", "message"} answer.
inline Response messageResponse(int status, const std::string& text, bool success = false) {
  return jsonResponse(status, nlohmann::ordered_json{{"success", success}, {"message", text}});
}

}  // namespace selvane::devserver
