/*
 * Checks which protocol names get the 15-second connection timeout and which fall to 30 seconds.
 */
#include "app/core/config/connection_timeouts.h"

#include <gtest/gtest.h>

using selvane::app::ConnectionTimeouts;
using namespace std::chrono_literals;

TEST(ConnectionTimeouts, QuickTunnelsGetFifteenSecondsEverythingElseThirty) {
  // Names match exactly: "WireGuard" differs in case and " vless" has a leading space, so both get
  // 30 seconds, as nullopt does.
  const std::vector<std::pair<std::optional<std::string>, std::chrono::seconds>> cases = {
      {"wireguard", 15s}, {"v2ray", 15s},      {"vless", 15s},      {"vmess", 15s},     {"trojan", 15s},
      {"openconnect", 15s}, {"openvpn", 30s},  {"oneconnect", 30s}, {"WireGuard", 30s}, {"shadowsocks", 30s},
      {"", 30s},          {" vless", 30s},     {std::nullopt, 30s},
  };
  for (const auto& [protocol, expected] : cases) {
    EXPECT_EQ(ConnectionTimeouts::forProtocol(protocol), expected) << protocol.value_or("<none>");
  }
}
