// The catalogue's rows as the API service reads them: a unit of its own, so
// the fuzz target reads them exactly so without the service's HTTP side.
#include "app/core/api/api_service.h"
#include "platform/json/json_read.h"

namespace selvane::app {

namespace {
namespace cjs = platform::json;
}  // namespace

const ApiService::Json& ApiService::serverRows(const ApiService::Json& body) {
  if (body.is_array()) return body;
  if (body.is_object()) {
    auto data = body.find("data");
    if (data != body.end() && data->is_array()) return *data;
  }
  throw cjs::JsonFormatError("Expected a server array or a data array");
}

std::vector<VpnServer> ApiService::readServers(const ApiService::Json& body, bool withProtocols) {
  const ApiService::Json& rows = serverRows(body);
  std::vector<VpnServer> servers;
  servers.reserve(rows.size());
  for (const ApiService::Json& row : rows) {
    cjs::expectObject(row);
    servers.push_back(withProtocols ? VpnServer::fromJsonWithProtocols(row) : VpnServer::fromJson(row));
  }
  return servers;
}

}  // namespace selvane::app
