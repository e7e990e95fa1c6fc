// What the OpenVPN engine reads from openvpn's management interface, and the
// configuration it hands openvpn.
#include <gtest/gtest.h>

#include "netext/extensions/openvpn_engine.h"
#include "netext/extensions/openvpn_management.h"

namespace selvane::netext::extension {
namespace {

TEST(OpenVpnManagement, ReadsStatesCountsAndPasswordRequests) {
  auto connected = management::state(">STATE:1766030000,CONNECTED,SUCCESS,10.231.8.2,10.231.0.1,11940,,");
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->name, "CONNECTED");
  EXPECT_EQ(connected->description, "SUCCESS");
  EXPECT_EQ(connected->localAddress, "10.231.8.2");
  // The third field carries the reason for an exit, in the same place where SUCCESS stands above,
  // and the empty address fields after it do not spoil the line.
  EXPECT_EQ(management::state(">STATE:1766030000,EXITING,auth-failure,,,,,")->description, "auth-failure");
  EXPECT_FALSE(management::state(">STATE:1766030000"));
  EXPECT_FALSE(management::state(">BYTECOUNT:1,2"));

  auto count = management::byteCount(">BYTECOUNT:18446744073709551615,42");
  // The first count is the largest unsigned 64-bit value, so a parser going through a signed type
  // or a double would fail here.
  ASSERT_TRUE(count);
  EXPECT_EQ(count->in, 18446744073709551615ULL);
  EXPECT_EQ(count->out, 42u);
  // Each line breaks one rule: a count missing, a sign, a third field, a letter after the digits,
  // an empty count. The sign needs its own check because the standard unsigned conversions accept
  // "-1" and wrap it to a huge number.
  for (const char* bad : {">BYTECOUNT:1", ">BYTECOUNT:-1,2", ">BYTECOUNT:1,2,3", ">BYTECOUNT:1x,2", ">BYTECOUNT:,2"}) {
    EXPECT_FALSE(management::byteCount(bad)) << bad;
  }

  auto need = management::password(">PASSWORD:Need 'Auth' username/password");
  ASSERT_TRUE(need);
  EXPECT_EQ(need->kind, management::PasswordLine::Kind::need);
  EXPECT_EQ(need->type, "Auth");
  EXPECT_TRUE(need->wantsUsername);
  // The type runs to its closing quote, since it may hold a space. Without "username/" in the
  // request, only a password is asked for.
  auto key = management::password(">PASSWORD:Need 'Private Key' password");
  EXPECT_EQ(key->type, "Private Key");
  EXPECT_FALSE(key->wantsUsername);
  auto failed = management::password(">PASSWORD:Verification Failed: 'Auth'");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, management::PasswordLine::Kind::verificationFailed);
  // A failure without a bracketed text still parses, with an empty reason; when there is one, the
  // brackets and quotes are stripped.
  EXPECT_EQ(failed->reason, "");
  EXPECT_EQ(management::password(">PASSWORD:Verification Failed: 'Auth' ['account expired']")->reason,
            "account expired");
}

TEST(OpenVpnManagement, ReadsDeviceDnsAndGatewayRoutesFromLogLines) {
  auto line = management::log(">LOG:1766030000,I,TUN/TAP device tun0 opened");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->flags, "I");
  EXPECT_EQ(management::openedDevice(line->message), "tun0");
  EXPECT_FALSE(management::openedDevice("TUN/TAP device tun0 closed"));

  // DNS and DNS6 options share one server list in pushed order. The route-gateway repeats the
  // first server's address but adds no entry.
  auto dns = management::pushedDns(
      "PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 10.231.8.1,route-gateway 10.231.8.1,"
      "dhcp-option DOMAIN lab.example,dhcp-option DNS6 fd00::1,ping 10'");
  ASSERT_TRUE(dns);
  EXPECT_EQ(dns->servers, (std::vector<std::string>{"10.231.8.1", "fd00::1"}));
  EXPECT_EQ(dns->domains, (std::vector<std::string>{"lab.example"}));
  EXPECT_FALSE(management::pushedDns("Initialization Sequence Completed"));

  EXPECT_EQ(management::addedGatewayRoute("net_route_v4_add: 10.231.0.1/32 via 10.0.2.2 dev [NULL] table 0 metric -1"),
            "10.231.0.1/32 via 10.0.2.2");
  // Only addresses are taken: the words go to "ip route del".
  EXPECT_FALSE(management::addedGatewayRoute("net_route_v4_add: 10.0.0.1;reboot/32 via 10.0.0.2 dev x"));
  EXPECT_FALSE(management::addedGatewayRoute("net_route_v4_add: 10.0.0.1/32 via -f dev x"));
  // A route without "via" names no gateway, so there is nothing to return.
  EXPECT_FALSE(management::addedGatewayRoute("net_route_v4_add: 0.0.0.0/1 dev tun0"));

  // A credential goes over the socket as one quoted line.
  EXPECT_EQ(management::quoted("pa\"ss\\word\nnext"), "\"pa\\\"ss\\\\wordnext\"");
}

TEST(OpenVpnManagement, OpenVpnGetsTheConfigurationWithoutWhatTheExtensionRuns) {
  std::vector<std::string> dropped;
  const std::string out = OpenVpnEngine::runnableConfiguration(
      "client\nremote a 1194\nauth-user-pass /etc/openvpn/creds\nlog /etc/passwd\nstatus /tmp/s 1\n"
      "management 0.0.0.0 7505\n\"writepid\" /etc/x\n<ca>\nlog not-a-directive\n</ca>\nclient-cert-not-required",
      &dropped);
  // Lines inside the inline <ca> block are data, so its "log" line stays. The auth-user-pass line
  // loses its file path and moves to the end.
  EXPECT_EQ(out, "client\nremote a 1194\n<ca>\nlog not-a-directive\n</ca>\nauth-user-pass\n");
  // Names are listed in file order and without their quotes; auth-user-pass is absent because it
  // is rewritten, not dropped.
  EXPECT_EQ(dropped, (std::vector<std::string>{"log", "status", "management", "writepid", "client-cert-not-required"}));
}

}  // namespace
}  // namespace selvane::netext::extension
