/*
 * Runs two scanners of VPN configuration text, openVpnHookDirective and wireGuardHookDirective,
 * over tables of snippets. Each row pairs a snippet with the directive name the scanner must
 * report, or nullopt when nothing in it would run a program.
 */
#include "netext/config_hooks.h"

#include <gtest/gtest.h>

namespace selvane::netext {
namespace {

TEST(ConfigHooks, FindsOpenVpnDirectivesThatRunProgramsOutsideCommentsAndBlocks) {
  // The reported name is normalised: "UP", a quoted "--up" and "u\\p" all give "up", and "setenv
  // opt" is stripped to reach the directive behind it. Names match as whole words, so "upload" and
  // "up-delay" are no hits. Text inside <ca> or <tls-auth> is skipped as data, while <connection>
  // holds directives and is scanned.
  const struct {
    const char* config;
    std::optional<std::string> expected;
  } cases[] = {
      {"client\nremote vpn.example.test 1194\n", std::nullopt},
      {"client\nup /etc/openvpn/up.sh\n", "up"},
      {"client\n  route-up\t/bin/true\n", "route-up"},
      {"client\r\nplugin /usr/lib/openvpn/evil.so\r\n", "plugin"},
      {"script-security 2\n", "script-security"},
      {"setenv opt tls-verify /bin/x\n", "tls-verify"},
      {"setenv FORWARD_COMPATIBLE 1\n", std::nullopt},
      {"--down /bin/x\n", "down"},
      {"# up /bin/x\n; plugin x\n", std::nullopt},
      {"<ca>\nup /not/a/directive\n</ca>\nclient\n", std::nullopt},
      {"<ca>\n-----BEGIN-----\n</ca>\nlearn-address /bin/x\n", "learn-address"},
      {"auth-user-pass\nauth-user-pass-verify /bin/x via-env\n", "auth-user-pass-verify"},
      {"ipchange x\n", "ipchange"},
      {"upload 1\nup-delay\n", std::nullopt},
      // Every spelling openvpn 2.6 itself reads as a directive.
      {"\"up\" /bin/x\n", "up"},
      {"'up' /bin/x\n", "up"},
      {"\"--up\" /bin/x\n", "up"},
      {"u\\p /bin/x\n", "up"},
      {"UP /bin/x\n", "up"},
      {"Setenv OPT Route-Up /bin/x\n", "route-up"},
      {"setenv opt --down /bin/x\n", "down"},
      {"\xEF\xBB\xBFup /bin/x\n", "up"},
      {"<connection>\nremote a 1\nup /bin/x\n</connection>\n", "up"},
      {"iproute /bin/x\n", "iproute"},
      {"remote a 1 # up /bin/x\n", std::nullopt},
      {"'#up' /bin/x\n", std::nullopt},
      {"<tls-auth>\nup x\n</tls-auth>\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the trace is what tells which snippet failed.
    SCOPED_TRACE(c.config);
    EXPECT_EQ(openVpnHookDirective(c.config), c.expected);
  }
}

TEST(ConfigHooks, FindsWireGuardCommandsInAnyCase) {
  // Unlike the OpenVPN scanner, this one returns the name as the configuration spells it:
  // "predown=" gives "predown", not "PreDown". The whole key must match, so "PostUpX" is no hit.
  const struct {
    const char* config;
    std::optional<std::string> expected;
  } cases[] = {
      {"[Interface]\nPrivateKey = k\nAddress = 10.0.0.2/32\n[Peer]\nPublicKey = p\n", std::nullopt},
      {"[Interface]\nPostUp = iptables -A x\n", "PostUp"},
      {"[Interface]\n  predown=rm -rf /\n", "predown"},
      {"[Interface]\nPreUp\t= x\n", "PreUp"},
      {"[Interface]\nPostDown = x\n", "PostDown"},
      {"[Interface]\nPostUpX = x\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(wireGuardHookDirective(c.config), c.expected);
  }
}

}  // namespace
}  // namespace selvane::netext
