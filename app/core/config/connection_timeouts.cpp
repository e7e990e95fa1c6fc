#include "app/core/config/connection_timeouts.h"

#include <array>
#include <chrono>
#include <string_view>

namespace selvane::app {

async::Duration ConnectionTimeouts::forProtocol(const std::optional<std::string>& protocol) {
  using namespace std::chrono_literals;
  // These tunnels answer or fail quickly; OpenVPN may sit through TLS and
  // authentication rounds, so it gets the longer wait.
  static constexpr std::array<std::string_view, 6> kQuick = {"wireguard", "v2ray",  "vless",
                                                              "vmess",     "trojan", "openconnect"};
  if (protocol) {
    for (std::string_view quick : kQuick) {
      if (*protocol == quick) return 15s;
    }
  }
  return 30s;
}

}  // namespace selvane::app
