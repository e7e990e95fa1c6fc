#pragma once

// A catalogue record with just what a node needs to be shown: an id, a name
// made from it and a country.

#include <string>
#include <utility>

#include "app/core/api/vpn_server.h"

namespace selvane::app::fixtures {

inline VpnServer serverIn(std::string id, std::string countryCode) {
  VpnServer server;
  server.id = std::move(id);
  server.name = "Node " + server.id;
  server.countryCode = std::move(countryCode);
  return server;
}

}  // namespace selvane::app::fixtures
