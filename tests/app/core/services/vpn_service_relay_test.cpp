// Relay runs of the VPN service in virtual time, and the pure rewrites of relay routes.
#include <gtest/gtest.h>

#include "app/core/services/adaptive_tunnel_status.h"
#include "app/core/services/relay_route.h"
#include "app/core/services/vpn_connect_support.h"
#include "tests/app/core/services/vpn_service_fixture.h"
#include "toolkit/channels/encodable_value.h"

using namespace selvane;
using namespace selvane::app;
using namespace selvane::app::testing;
using namespace std::chrono_literals;
using channels::getText;
using Strings = std::vector<std::string>;

namespace {

// The two relays differ in both host and port, so an endpoint seen by a peer identifies its route
// even if just one part was rewritten.
const Json kR1 = {{"host", "203.0.113.1"}, {"port", 443}};
const Json kR2 = {{"host", "203.0.113.2"}, {"port", 8443}};

// Adds relay routes to the WireGuard node and helpers that turn recorded diagnostics and backend
// calls into comparable lists.
class RelayTest : public VpnServiceTest {
 protected:
  void SetUp() override {
    VpnServiceTest::SetUp();
    // Yields three routes in order: the first relay, its backup and a direct connection. Tests
    // that need a single route per node overwrite this entry.
    backend.connections["21"] = Json{{"relay", kR1}, {"relay_backups", Json::array({kR2})}, {"relay_direct_fallback", true}};
    initialize();
    // Drops what initialisation reported, so a test can compare the full state sequence from its
    // first connect.
    states.clear();
  }

  // Every WireGuard connect is answered, then fails with the stage "error" after `after`.
  void wireGuardFailsAfter(async::Duration after) {
    wireGuardPeer.handle("connect", [this, after](const channels::MethodCall&, channels::MethodResult result) {
      result.success();
      // Goes through send(), so "error" becomes the last word and the teardown that follows still
      // produces a "disconnected" stage.
      async::Timer::run(after, [this] { send(wireGuardPeer, "error"); });
    });
  }

  // Reduces each failover record to "result/error_code", with "-" where there is no code, and
  // skips records of other stages. Needs the loop because the store is read asynchronously.
  Strings diagnosticCodes() {
    Strings codes;
    const std::vector<Json> records = loop.run(AdaptiveDiagnosticStore::read());
    for (const auto& record : records) {
      if (record.value("stage", "") == "relay_failover") {
        codes.push_back(record.value("result", "") + "/" + record.value("error_code", "-"));
      }
    }
    return codes;
  }

  std::vector<double> refreshTimes(const std::string& id) {
    std::vector<double> at;
    for (std::size_t i = 0; i < backend.calls.size(); ++i) {
      // Compares the whole line, unlike count(), so no longer id can slip in. The index is then
      // used in callTimes, which holds one time per call.
      if (backend.calls[i] == "getNodeConnection " + id) {
        at.push_back(std::chrono::duration<double>(backend.callTimes[i] - t0).count());
      }
    }
    return at;
  }
};

std::string endpointOf(const Peer::Call& call) {
  const std::string config = getText(call.arguments, "config").value_or("");
  const auto at = config.find("Endpoint = ");
  return at == std::string::npos ? "" : config.substr(at + 11, config.find('\n', at) - at - 11);
}

}  // namespace

TEST_F(RelayTest, AFailedRouteIsRecordedTornDownAnnouncedAndTheNextRouteTriedAfterTheBackOff) {
  wireGuardPeer.handle("connect", [this](const channels::MethodCall&, channels::MethodResult result) {
    result.success();
    // The first route breaks after 5 seconds; the second comes up.
    const bool first = wireGuardPeer.count("connect") == 1;
    // Success of the connect call and success of the tunnel are separate events: the call is
    // answered at once, and the stage decides the route later.
    async::Timer::run(first ? 5s : 1s, [this, first] { send(wireGuardPeer, first ? "error" : "connected"); });
  });
  const double start = secondsNow();
  auto connected = service->connectToServer(nodes::wireGuard());
  EXPECT_TRUE(loop.run(connected, 5min));
  std::vector<std::string> endpoints;
  for (const auto& call : wireGuardPeer.calls()) {
    if (call.method == "connect") endpoints.push_back(endpointOf(call));
  }
  EXPECT_EQ(endpoints, (Strings{"203.0.113.1:443", "203.0.113.2:8443"}));
  const auto connects = secondsOf(wireGuardPeer, "connect");
  // Failure at 5 s, teardown, 2 s of back-off.
  EXPECT_NEAR(connects[1] - start, 7.0, 0.2);
  // One teardown, for the broken route. A second would mean that the working tunnel had been
  // touched as well.
  EXPECT_EQ(wireGuardPeer.count("disconnect"), 1) << "torn down between the routes";
  EXPECT_EQ(notices, (Strings{"relay_switch"}));
  // The failed route surfaces as "reconnecting" rather than "error", because another route was
  // left to try.
  EXPECT_EQ(states, (Strings{"connecting", "reconnecting", "connecting", "connected"}));
  EXPECT_EQ(diagnosticCodes(), (Strings{"route_failed/route_0_failed"}));
  ASSERT_TRUE(service->relaySession().server);
  ASSERT_TRUE(service->relaySession().endpoint);
  EXPECT_EQ(service->relayEndpoint()->host, "203.0.113.2");

  // A disconnect ends the run.
  loop.run(service->disconnect(), 1min);
  EXPECT_FALSE(service->relaySession().server);
  EXPECT_FALSE(service->relaySession().endpoint);
  EXPECT_EQ(service->state(), VpnState::disconnected);
}

TEST_F(RelayTest, ARouteWhoseConnectorSucceedsButNeverConnectsTimesOutAfterSeventyFiveSeconds) {
  // A single relay without backups or direct fallback, so the timeout of route 0 exhausts the
  // node.
  backend.connections["51"] = Json{{"v2ray_uuid", nodes::kRealityUuid}, {"relay", kR1}};
  adaptivePeer.handle("start", [this](const channels::MethodCall&, channels::MethodResult result) {
    // The start call succeeds but status reads stay at "connecting", so nothing except the time
    // limit can end this route.
    adaptiveWord = "connecting";
    result.success();
  });
  const double start = secondsNow();
  auto connected = service->connectToServer(nodes::reality());
  EXPECT_FALSE(loop.run(connected, 10min));
  const auto starts = secondsOf(adaptivePeer, "start");
  ASSERT_EQ(starts.size(), 1u);
  // The tunnel is given the relay's address, not the node's own 127.0.0.51.
  EXPECT_EQ(getText(adaptivePeer.lastArguments("start"), "address"), "203.0.113.1");
  // Only a lower bound, because teardown and the end of the run add time after the 75 seconds.
  EXPECT_GE(secondsNow() - start, 75.0);
  EXPECT_EQ(diagnosticCodes(), (Strings{"route_failed/route_0_timeout"}));
  EXPECT_EQ(service->state(), VpnState::error) << "the run gave up: one node, no catalogue";
  EXPECT_FALSE(service->relaySession().server);
}

TEST_F(RelayTest, ADeniedRouteEndsTheRunAtOnce) {
  wireGuardPeer.handle("connect", [this](const channels::MethodCall&, channels::MethodResult result) {
    result.success();
    async::Timer::run(1s, [this] { send(wireGuardPeer, "denied"); });
  });
  EXPECT_FALSE(loop.run(service->connectToServer(nodes::wireGuard()), 5min));
  // The node still had a backup and a direct route, yet neither is tried: a refused permission
  // would stop them too.
  EXPECT_EQ(wireGuardPeer.count("connect"), 1);
  EXPECT_EQ(service->state(), VpnState::denied);
  EXPECT_EQ(states.back(), "denied");
  // The catalogue is not requested either, so a denial also rules out moving to other nodes.
  EXPECT_EQ(backend.count("getServers"), 0);
  EXPECT_FALSE(service->relaySession().server);
}

TEST_F(RelayTest, AtMostFourNodesAreTriedThenTheRunEndsWithError) {
  // One route per node, so the number of connect calls equals the number of nodes tried.
  backend.connections["21"] = Json{{"relay", kR1}};
  for (int i = 0; i < 6; ++i) {
    VpnServer other = nodes::wireGuard();
    other.id = std::to_string(60 + i);
    // The order follows the id, which puts server 60 at the front of the list. It is switched off
    // below, so skipping it shows that the active flag is respected.
    other.order = i;
    backend.servers.push_back(other);
    backend.connections[other.id] = Json{{"relay", kR2}};
    backend.configs[60 + i] = nodes::wireGuardConfig();
  }
  backend.servers[0].isActive = false;  // never a candidate
  wireGuardFailsAfter(1s);
  EXPECT_FALSE(loop.run(service->connectToServer(nodes::wireGuard()), 30min));
  // The chosen node and three from the catalogue. Five active candidates were on offer, so the
  // limit ends the run, not a lack of servers.
  EXPECT_EQ(wireGuardPeer.count("connect"), 4);
  EXPECT_EQ(backend.count("getServers"), 1) << "the catalogue is fetched once per run";
  EXPECT_EQ(backend.count("getNodeConnection 60"), 0);
  EXPECT_EQ(service->state(), VpnState::error);
  EXPECT_EQ(states.back(), "error");
  Strings fallbacks;
  for (const auto& code : diagnosticCodes()) {
    if (code.rfind("fallback_server", 0) == 0) fallbacks.push_back(code);
  }
  // Four nodes mean three moves from one node to the next, each with its own record.
  EXPECT_EQ(fallbacks.size(), 3u);
  // Node switches 2, 4 and 8 seconds apart fall within one throttle window but the last.
  EXPECT_LE(notices.size(), 2u);
  EXPECT_GE(notices.size(), 1u);
}

TEST_F(RelayTest, InactiveOrTriedCandidatesEndTheRunAfterTheFirstNode) {
  backend.connections["21"] = Json{{"relay", kR1}};
  VpnServer same = nodes::wireGuard();
  VpnServer off = nodes::wireGuard();
  off.id = "70";
  off.isActive = false;
  // The list is not empty, but one entry has the id already tried and the other is inactive, so no
  // candidate remains.
  backend.servers = {same, off};
  wireGuardFailsAfter(1s);
  EXPECT_FALSE(loop.run(service->connectToServer(nodes::wireGuard()), 10min));
  EXPECT_EQ(wireGuardPeer.count("connect"), 1);
  EXPECT_EQ(service->state(), VpnState::error);
}

TEST_F(RelayTest, RecoveriesWithoutAConnectedStateBetweenWaitTwoFourEightSixteenAndThirtySeconds) {
  backend.connections["51"] = Json{{"v2ray_uuid", nodes::kRealityUuid}, {"relay", kR1}};
  EXPECT_TRUE(loop.run(service->connectToServer(nodes::reality()), 1min));
  settle();
  EXPECT_EQ(service->state(), VpnState::connected);
  // The tunnel drops, and every reconnect fails before it reaches a route.
  backend.connections.erase("51");
  // Both lists are cleared together to keep their indexes aligned; refreshTimes() then sees just
  // the recovery attempts.
  backend.calls.clear();
  backend.callTimes.clear();
  notices.clear();
  // The next status read reports the tunnel as gone, which starts the recoveries. Nothing sets the
  // word back, so no connected state resets the waiting time.
  adaptiveWord = "unavailable";
  const double dropped = secondsNow();
  loop.runUntil([&] { return service->state() == VpnState::error; }, 10min);
  const auto refreshes = refreshTimes("51");
  // Each recovery asks for the node's connection material first and fails there, so these calls
  // mark when the attempts began.
  ASSERT_EQ(refreshes.size(), 5u);
  std::vector<double> gaps;
  double previous = refreshes[0];
  for (std::size_t i = 1; i < refreshes.size(); ++i) {
    // Rounded to whole seconds so that small delays in the virtual run do not matter.
    gaps.push_back(std::round(refreshes[i] - previous));
    previous = refreshes[i];
  }
  // With a first wait of 2 s the attempts fall at about 2, 6, 14, 30 and 60 s. The last wait would
  // double to 32 but is capped at 30.
  EXPECT_EQ(gaps, (std::vector<double>{4, 8, 16, 30}));
  // The wide tolerance covers the time until the status watch notices the drop; the back-off
  // itself starts after that.
  EXPECT_NEAR(refreshes[0] - dropped, 2.0, 2.1) << "the first recovery waits 2 seconds after the drop";
  EXPECT_EQ(service->state(), VpnState::error);
  EXPECT_FALSE(service->relaySession().server);
  // Drops at 0, 2, 6, 14, 30 (+ the watch's delay): a notice at most every 30 seconds.
  EXPECT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices.front(), "relay_switch");
}

// ---- pure rewrites ------------------------------------------------------------------

TEST(RelayRouteTest, RewritesPointConfigurationsAndAddressesAtTheRelay) {
  const RelayEndpoint route{"203.0.113.9", 443};
  // A remote line gets the relay's host and port, gains a port if it had none, and keeps its
  // indentation and trailing "udp". The directive remote-cert-tls shares the first word but must
  // stay untouched.
  EXPECT_EQ(RelayRoute::rewriteOpenVpn("client\nremote 192.0.2.1 1194 udp\nremote-cert-tls server\n  remote host.example\n",
                                       route),
            "client\nremote 203.0.113.9 443 udp\nremote-cert-tls server\n  remote 203.0.113.9 443\n");
  // The key is matched in any letter case and kept as written. An IPv6 host needs brackets here,
  // since its colons would otherwise run into the port.
  EXPECT_EQ(RelayRoute::rewriteWireGuard("[Peer]\nendpoint = 192.0.2.1:51820\n", {"2001:db8::2", 443}),
            "[Peer]\nendpoint = [2001:db8::2]:443\n");
  // A bracketed IPv6 host is bracketed once, and bare where a bare host belongs.
  EXPECT_EQ(RelayRoute::rewriteWireGuard("Endpoint=192.0.2.1:51820", {"[2001:db8::2]", 443}),
            "Endpoint=[2001:db8::2]:443");
  // OpenVPN separates host and port by a space, so brackets supplied with the host are removed.
  EXPECT_EQ(RelayRoute::rewriteOpenVpn("remote 192.0.2.1 1194", {"[2001:db8::2]", 443}), "remote 2001:db8::2 443");
  // Scheme, path and query survive; just the host and port between them are replaced.
  EXPECT_EQ(RelayRoute::rewriteUrl("https://oc.example.test:4443/group?x=1", route),
            "https://203.0.113.9:443/group?x=1");
  // The relay's port is added even though the original address named none.
  EXPECT_EQ(RelayRoute::rewriteUrl("https://oc.example.test/g", {"[2001:db8::2]", 8443}), "https://[2001:db8::2]:8443/g");
  // Text without a scheme and host has nothing to redirect and comes back unchanged.
  EXPECT_EQ(RelayRoute::rewriteUrl("no host here", route), "no host here");
  EXPECT_EQ(RelayRoute::rewriteUrl("/path/only", route), "/path/only");
}

TEST(RelayRouteTest, RoutesAndTheRoutedNode) {
  VpnServer node = nodes::openConnect();
  node.relay = RelayEndpoint{"203.0.113.1", 443};
  node.relayBackups = {RelayEndpoint{"203.0.113.2", 8443}};
  node.relayDirectFallback = true;
  const auto routes = RelayRoute::routesOf(node);
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[1]->port, 8443);
  // The direct connection is the last route and is represented by an empty optional, so callers
  // must test a route before reading its endpoint.
  EXPECT_FALSE(routes[2]);
  // Returns a changed copy; the checks below still read the original address from node.
  const VpnServer routed = RelayRoute::apply(node, routes[1]);
  EXPECT_EQ(routed.ip, "203.0.113.2");
  EXPECT_EQ(routed.port, 8443);
  // The relay's port goes into each port field, numeric or text, so whichever one a protocol reads
  // leads to the relay.
  EXPECT_EQ(routed.v2rayPort, 8443);
  EXPECT_EQ(routed.tcpPort, "8443");
  EXPECT_EQ(routed.udpPort, "8443");
  EXPECT_EQ(routed.v2rayHost, node.ip) << "the node's own address stays the V2Ray host";
  EXPECT_EQ(routed.ocServerUrl, "https://203.0.113.2:8443/group");
  EXPECT_EQ(RelayRoute::apply(node, std::nullopt).ip, node.ip);
}

// ---- connect support ---------------------------------------------------------------

TEST(ConnectSupportTest, OpenVpnCredentialRulesAndFailureWording) {
  using namespace connect_support;
  struct Case {
    const char* config;
    bool needs;
  };
  // A commented or inline directive needs no credentials, since the inline block already contains
  // them. Leading spaces do not hide the directive, and one that names a file still counts as
  // needing them.
  for (const auto& c : std::vector<Case>{{"client\nauth-user-pass\n", true},
                                         {"client\n;auth-user-pass\n", false},
                                         {"client\n  auth-user-pass creds.txt\n", true},
                                         {"client\n# auth-user-pass\n", false},
                                         {"client\n<auth-user-pass>\nu\np\n</auth-user-pass>\n", false}}) {
    EXPECT_EQ(needsCredentials(c.config), c.needs) << c.config;
  }
  // The whole block shrinks to the bare directive, so the credentials in it disappear and must
  // then be supplied separately.
  EXPECT_EQ(replaceInlineCredentialBlocks("a\n<auth-user-pass>\nu\np\n</auth-user-pass>\nb"), "a\nauth-user-pass\nb");
  // Reads backwards and keeps every second character: "abcdef" reversed is "fedcba", and its
  // positions 0, 2 and 4 give "fdb".
  EXPECT_EQ(decryptOneConnect("abcdef"), "fdb");
  EXPECT_EQ(decryptOneConnect(""), "");
  EXPECT_EQ(openVpnFailureMessage("Exception: Invalid OpenVPN configuration - missing required directives"),
            "Configuration error - server config may be invalid");
  EXPECT_EQ(openVpnFailureMessage("Exception: Server requires authentication but no credentials or certificates available"),
            "Authentication failed - check server credentials");
  EXPECT_EQ(openVpnFailureMessage("Invalid argument(s): permission refused"),
            "VPN permission denied - please check app permissions");
  // Text that fits none of the known causes is passed on whole behind a general prefix, so the
  // detail is not lost.
  EXPECT_EQ(openVpnFailureMessage("Exception: OpenVPN not initialized"),
            "VPN connection failed: Exception: OpenVPN not initialized");
  EXPECT_EQ(numericNodeId("42"), 42);
  // The entire text must be a number; a leading digit is not enough, and an empty id gives no
  // value rather than 0.
  EXPECT_FALSE(numericNodeId("4a"));
  EXPECT_FALSE(numericNodeId(""));
  EXPECT_EQ(formatSessionLength(59s), "59s");
  // 125 seconds are 2 times 60 plus 5. Below a minute the minutes part is left out.
  EXPECT_EQ(formatSessionLength(125s), "2m 5s");
}

TEST(ConnectSupportTest, TheRetryCopySwapsTheTransportAndDropsEverythingElse) {
  using namespace connect_support;
  VpnServer tcp = nodes::openVpnTcp();
  tcp.relay = RelayEndpoint{"203.0.113.1", 443};
  tcp.providerPayload = Json{{"k", "v"}};
  const VpnServer copy = transportSwappedCopy(tcp);
  EXPECT_EQ(copy.protocol, "UDP");
  // Taken from udpPort, the port of the transport being switched to, while the node itself used
  // 443.
  EXPECT_EQ(copy.port, 1195);
  EXPECT_FALSE(copy.relay);
  EXPECT_FALSE(copy.providerPayload);
  // Credentials are among the fields carried over, since the retry logs in to the same server.
  EXPECT_EQ(copy.vpnPassword, tcp.vpnPassword);
  VpnServer odd = nodes::openVpnUdp();
  odd.tcpPort = "x";
  EXPECT_EQ(transportSwappedCopy(odd).protocol, "TCP");
  // "x" is no port number, so 443 is used for TCP instead of the old UDP port 1194.
  EXPECT_EQ(transportSwappedCopy(odd).port, 443);

  VpnServer minimal = nodes::openVpnTcp();
  minimal.protocol = "TCP";
  minimal.ip = "198.51.100.7";
  // An empty user name selects the variant without a login, which the line at index 13 confirms.
  minimal.vpnUsername.clear();
  const std::string text = createMinimalWorkingConfig(minimal);
  std::vector<std::string> lines;
  // Collects only lines that end in a line break, so the count of 17 also requires the last line
  // to be terminated.
  for (std::size_t at = 0, cut; (cut = text.find('\n', at)) != std::string::npos; at = cut + 1) {
    lines.push_back(text.substr(at, cut - at));
  }
  ASSERT_EQ(lines.size(), 17u);
  // The directive is written in lower case although the node says "TCP"; the closing remark at
  // index 15 keeps the node's spelling.
  EXPECT_EQ(lines[2], "proto tcp");
  EXPECT_EQ(lines[3], "remote 198.51.100.7 443");
  EXPECT_EQ(lines[13], "# No authentication required");
  EXPECT_EQ(lines[15], "# Protocol: TCP on port 443");
}

TEST_F(RelayTest, AFallbackNodeWhoseMaterialCannotBeRefreshedIsTriedWithItsCatalogueRecord) {
  backend.connections["21"] = Json{{"relay", kR1}};
  VpnServer adaptive = nodes::reality();
  adaptive.id = "52";
  // Without a refresh nobody else can supply the UUID, so the catalogue record has to carry it for
  // the start to be possible.
  adaptive.v2rayUuid = nodes::kRealityUuid;
  backend.servers = {adaptive};  // no connection material for 52: its refresh fails
  wireGuardFailsAfter(1s);
  // The result is ignored on purpose: what counts is that the failed refresh did not stop the
  // fallback node from being started.
  loop.run(service->connectToServer(nodes::wireGuard()), 10min);
  EXPECT_EQ(backend.count("getNodeConnection 52"), 1);
  EXPECT_EQ(adaptivePeer.count("start"), 1) << "the run went on with the catalogue's record";
  EXPECT_TRUE(logs.contains("The fallback node's connection material could not be refreshed")) << logs.text();
}
