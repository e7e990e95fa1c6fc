// The connect road against the local backend: the VPN service with its
// production backend (ApiService and ApiClient over HTTPS on loopback) and a
// scripted native OpenVPN side behind the real channels. A catalogue node is
// connected and disconnected; every backend call of the road must reach the
// devserver with what the backend needs.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/api/api_service.h"
#include "app/core/services/openconnect.h"
#include "app/core/services/openvpn.h"
#include "app/core/services/v2ray.h"
#include "app/core/services/mobile_adaptive_tunnel.h"
#include "app/core/services/vpn_backend.h"
#include "app/core/services/vpn_service.h"
#include "app/core/services/wireguard.h"
#include "platform/device/device_id.h"
#include "platform/json/json_read.h"
#include "platform/net/fake_host_resolver.h"
#include "platform/notifications/fake_local_notifications.h"
#include "tests/app/core/api/backend_fixture.h"
#include "tests/app/core/services/scripted_channel_peer.h"
#include "toolkit/async/timer.h"
#include "toolkit/channels/encodable_value.h"

namespace selvane::app::testing {
namespace {

using namespace std::chrono_literals;
using Peer = selvane::testing::ScriptedChannelPeer;
using Strings = std::vector<std::string>;

// Runs one VpnService between the real API backend and scripted native peers that share one
// messenger pair. Stage words sent by a peer travel up through the channel to the service, whose
// state changes collect in `states`; what the service sends to the backend is read back from the
// devserver. Time is the fixture's loop, so a timer or a pending future moves on only while a test
// runs or advances it.
class ConnectE2eTest : public BackendFixture {
 protected:
  channels::MessengerPair pair;
  Peer openVpnPeer{pair.platform(), OpenVPN::kControlChannel, OpenVPN::kStageChannel, Peer::ok()};
  Peer wireGuardPeer{pair.platform(), WireGuard::kControlChannel, WireGuard::kStageChannel, Peer::ok()};
  Peer openConnectPeer{pair.platform(), OpenConnect::kControlChannel, OpenConnect::kStageChannel, Peer::ok()};
  Peer v2rayPeer{pair.platform(), V2Ray::kControlChannel, V2Ray::kStageChannel, Peer::ok()};
  Peer adaptivePeer{pair.platform(), MobileAdaptiveTunnel::kChannel};
  platform::FakeLocalNotifications notifications;
  platform::FixedVendorIdentifier vendor{std::string("DEVICE-E2E")};
  platform::FakeHostResolver resolver;
  std::unique_ptr<VpnService> service;
  // The last word each peer sent, keyed by the peer's address. A peer that has sent nothing reads
  // as an empty string, so its first stop still reports "disconnected".
  std::map<const Peer*, std::string> lastStage;
  Strings states;
  async::StreamSubscription stateSubscription;

  void SetUp() override {
    BackendFixture::SetUp();
    for (Peer* peer : {&openVpnPeer, &wireGuardPeer, &openConnectPeer, &v2rayPeer}) {
      peer->answer("stage", "disconnected");
      // A working bridge acknowledges the stop, then reports the tunnel down.
      peer->handle("disconnect", [this, peer](const channels::MethodCall&, channels::MethodResult result) {
        result.success();
        // A tunnel already reported down gets no second event, which keeps repeated stops from
        // adding stage words.
        if (lastStage[peer] == "disconnected") return;
        // The delay puts the stage event after the reply to the call, and it fires only once the
        // loop has moved 10 ms on.
        async::Timer::run(10ms, [this, peer] { send(*peer, "disconnected"); });
      });
    }
    openVpnPeer.answer("status", "2026-01-01 00:00:00.000_5_6_700_800");
    openConnectPeer.answer("isRunning", false);
    adaptivePeer.otherwise("status", Peer::ok("disconnected"));
    adaptivePeer.otherwise("diagnostics", Peer::ok("[]"));

    VpnService::Dependencies d;
    d.messenger = &pair.app();
    d.backend = &VpnBackend::api();
    d.notifications = &notifications;
    d.resolver = &resolver;
    d.vendor = &vendor;
    service = std::make_unique<VpnService>(d);
    // Listening starts before `initialize()`, so states from the start-up are recorded too; the
    // test clears them before it connects.
    stateSubscription =
        service->vpnStateStream().listen([this](const VpnState& s) { states.push_back(std::string(name(s))); });
  }

  void TearDown() override {
    stateSubscription.cancel();
    // The service goes while the messenger, the peers and the fakes it was given by pointer still
    // exist. The idle run after it lets pending timers, such as a late "disconnected", fire while
    // their captured peer is alive.
    service.reset();
    loop.runUntilIdle(1min);
    for (Peer* peer : {&openVpnPeer, &wireGuardPeer, &openConnectPeer, &v2rayPeer, &adaptivePeer}) {
      peer->releaseHeld();
    }
    BackendFixture::TearDown();
  }

  bool send(Peer& peer, const std::string& word) {
    // Recorded before sending, so a disconnect handled during the send already sees the new word.
    lastStage[&peer] = word;
    return peer.sendStage(word);
  }

  // Runs the loop a second at a time until the devserver has seen `path`.
  Json awaitRequest(const std::string& path) {
    // Checks before each step: a request already seen costs no loop time, and one that never comes
    // ends the wait after 30 steps.
    for (int i = 0; i < 30 && requestCount(path) == 0; ++i) loop.advance(1s);
    return lastRequest(path);
  }

  static Json bodyOf(const Json& request) {
    if (!request.is_object()) return Json();
    // The devserver's record holds the body as a string, so it needs a decoding of its own.
    return platform::json::decode(request["body"].get<std::string>());
  }
};

TEST_F(ConnectE2eTest, ACatalogueNodeConnectsReportsItselfAndDisconnectsThroughTheBackend) {
  // The node comes from the catalogue as the app loads it.
  const std::vector<VpnServer> servers = loop.run(ApiService::instance().getServers(), 1min);
  const VpnServer* chosen = nullptr;
  for (const auto& s : servers) {
    // A direct node without relay or backups, so the configuration can be expected to name the
    // node's own address.
    if (s.vpnProtocolType == "openvpn" && s.isActive && !s.relay && s.relayBackups.empty()) {
      chosen = &s;
      break;
    }
  }
  ASSERT_NE(chosen, nullptr) << servers.size() << " servers";
  // A copy, taken only after the assertion has ruled out null.
  const VpnServer node = *chosen;

  loop.run(service->initialize(), 30s);
  loop.advance(0ms);
  states.clear();
  // The exact counts and the state list below start from here, free of start-up traffic.
  server().clearRequests();

  // Left pending: the test itself must send "connected" before it waits for the result.
  auto connected = service->connectToServer(node);
  ASSERT_TRUE(loop.runUntil([&] { return openVpnPeer.count("connect") > 0; }, 1min));
  loop.advance(0ms);
  // The node's fresh material and its configuration came from the backend;
  // a guest asks for the guest material.
  EXPECT_EQ(requestCount("/api/v1/servers/" + node.id + "/guest-connection"), 1);
  const Json configRequest = lastRequest("/api/v1/get");
  EXPECT_EQ(configRequest["query"], "id=" + node.id);
  const auto arguments = openVpnPeer.lastArguments("connect");
  const std::string config = channels::getText(arguments, "config").value_or("");
  // The trailing space ends the address, so one ending in .2 does not match one ending in .20.
  EXPECT_NE(config.find("remote " + node.ip + " "), std::string::npos) << "the backend's configuration";
  EXPECT_NE(config.find("auth-user-pass"), std::string::npos);
  EXPECT_EQ(channels::getText(arguments, "username"), node.vpnUsername);

  // The native tunnel comes up.
  openVpnPeer.answer("stage", "connected");
  // The polled answer was changed first, so a stage query and this event agree.
  ASSERT_TRUE(send(openVpnPeer, "connected"));
  EXPECT_TRUE(loop.run(connected, 1min));
  loop.advance(0ms);
  EXPECT_EQ(service->state(), VpnState::connected);
  ASSERT_TRUE(service->currentServer());
  EXPECT_EQ(service->currentServer()->id, node.id);

  const Json connectLog = bodyOf(awaitRequest("/api/v1/log-connect"));
  EXPECT_EQ(connectLog["server_id"], node.id);
  EXPECT_EQ(connectLog["device_id"], "DEVICE-E2E");
  EXPECT_EQ(requestCount("/api/v1/log-disconnect"), 0);

  // Gives the session at least 3 s of loop time. Waiting for the connect log may have added more,
  // hence the lower bound on the duration.
  loop.advance(3s);
  openVpnPeer.answer("stage", "disconnected");
  loop.run(service->disconnect(), 1min);
  const Json disconnectLog = bodyOf(awaitRequest("/api/v1/log-disconnect"));
  EXPECT_EQ(disconnectLog["server_id"], node.id);
  EXPECT_EQ(disconnectLog["device_id"], "DEVICE-E2E");
  EXPECT_GE(disconnectLog["duration_seconds"].get<int>(), 3);
  EXPECT_EQ(requestCount("/api/v1/log-connect"), 1);
  EXPECT_EQ(service->state(), VpnState::disconnected);
  // The whole list is compared, so a repeated or extra state fails as well as a lost one.
  EXPECT_EQ(states, (Strings{"connecting", "connected", "disconnecting", "disconnected"}));
  EXPECT_EQ(openVpnPeer.count("disconnect"), 1);
}

}  // namespace
}  // namespace selvane::app::testing
