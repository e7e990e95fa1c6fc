// The backend's server records and the catalogue's list shapes: a bare list
// of rows or {"data": [rows]}, each row read by both record readers. Every
// failure is the reader's format or type error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/core/api/vpn_server.h"
#include "platform/json/json_read.h"

namespace js = selvane::platform::json;
using selvane::app::VpnServer;

namespace {

void readRow(const js::Json& row) {
  for (auto reader : {&VpnServer::fromJson, &VpnServer::fromJsonWithProtocols}) {
    try {
      const VpnServer server = reader(row);
      (void)server.toJson();
    } catch (const js::JsonTypeError&) {
    } catch (const js::JsonFormatError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  js::Json body;
  try {
    body = js::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const js::JsonFormatError&) {
    return 0;
  }
  (void)js::textForm(body);
  const js::Json* rows = &body;
  if (body.is_object()) {
    if (const js::Json* data = js::member(body, "data")) rows = data;
  }
  if (rows->is_array()) {
    for (const auto& row : *rows) readRow(row);
  } else {
    readRow(*rows);
  }
  return 0;
}
