#pragma once

#include <optional>
#include <string>

#include "toolkit/async/scheduler.h"

namespace selvane::app {

// How long a connect may take before the connection core gives up on it.
class ConnectionTimeouts {
 public:
  // 15 seconds for "wireguard", "v2ray", "vless", "vmess", "trojan" and
  // "openconnect" (exact, case-sensitive); 30 seconds for anything else,
  // OpenVPN included, and for no protocol at all.
  static async::Duration forProtocol(const std::optional<std::string>& protocol);
};

}  // namespace selvane::app
