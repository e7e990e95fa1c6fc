/*
 * Drives a VPN service through real channel messages in virtual time, with scripted answers on the
 * far side. SetUp isolates storage, scripts the peers and the backend and then builds the service;
 * a test calls initialize(), starts an operation and runs the loop until its future completes.
 * Commands reach a peer's handler, which replies and may later push a stage word back, and the
 * resulting states, notices and samples are collected in vectors. Time moves only when the loop is
 * run, so recorded call times can be compared with back-off and timeout values. TearDown depends
 * on order: subscriptions, then the service, then the remaining queued work.
 */
#pragma once

// What the VPN service tests share: a virtual loop, a private data folder with
// real preferences and a scripted secure store, one scripted native peer per
// engine channel (answering as a working bridge does: calls succeed, stop
// calls are followed by the "disconnected" stage), a scripted backend, a
// recording notification facility, and a service on all of them whose state
// changes are collected by name.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/services/mobile_adaptive_tunnel.h"
#include "app/core/services/openconnect.h"
#include "app/core/services/openvpn.h"
#include "app/core/services/v2ray.h"
#include "app/core/services/vpn_backend.h"
#include "app/core/services/vpn_service.h"
#include "app/core/services/vpn_state_persistence_service.h"
#include "app/core/services/wireguard.h"
#include "platform/device/device_id.h"
#include "platform/net/fake_host_resolver.h"
#include "platform/notifications/fake_local_notifications.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/fake_secure_store.h"
#include "platform/storage/preferences.h"
#include "tests/app/core/services/scripted_channel_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/timer.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::app::testing {

using Json = nlohmann::ordered_json;
using Peer = selvane::testing::ScriptedChannelPeer;

// The backend as the service sees it, scripted per node id; records each call
// as one line ("getServerConfig 11", "logConnect 11 DEVICE-1").
class ScriptedBackend final : public VpnBackend {
 public:
  std::map<std::string, Json> connections;  // node id -> "data" (missing: the call fails)
  std::map<std::int64_t, std::string> configs;  // missing: the call fails
  std::vector<VpnServer> servers;
  // Separates a catalogue that cannot be loaded from one that is loaded but empty, which is the
  // default.
  bool serversFail = false;
  // How long getNodeConnection and getServerConfig take to answer.
  async::Duration delay{0};
  // Runs parallel to callTimes: entry i of one belongs to entry i of the other. A test that clears
  // one must clear both, or times are paired with the wrong calls.
  std::vector<std::string> calls;
  std::vector<async::TimePoint> callTimes;
  std::vector<AdaptiveStatusReport> reports;

  async::Future<Json> getNodeConnection(std::string nodeId) override {
    note("getNodeConnection " + nodeId);
    // The map is consulted on each call, so a test can change or erase a node's answer in the
    // middle of a run. A missing id fails at once, whatever the delay is.
    if (auto it = connections.find(nodeId); it != connections.end()) return later(it->second);
    return fail<Json>("Exception: Invalid node ID.");
  }
  async::Future<std::string> getServerConfig(std::int64_t serverId) override {
    note("getServerConfig " + std::to_string(serverId));
    if (auto it = configs.find(serverId); it != configs.end()) return later(it->second);
    return fail<std::string>("Exception: Failed to get server config");
  }
  async::Future<std::vector<VpnServer>> getServers() override {
    note("getServers");
    if (serversFail) return fail<std::vector<VpnServer>>("Exception: Failed to load servers");
    // Hands out the list unfiltered, inactive servers included, so choosing a candidate is left to
    // the service. The delay does not apply here.
    return async::makeReadyFuture(servers);
  }
  async::Future<void> logConnect(std::string serverId, std::string deviceId) override {
    note("logConnect " + serverId + " " + deviceId);
    return async::makeReadyFuture();
  }
  async::Future<void> logDisconnect(std::string serverId, std::string deviceId,
                                    std::chrono::milliseconds duration) override {
    // Whole seconds, rounded down: a session of 1999 ms is recorded as "1s".
    note("logDisconnect " + serverId + " " + deviceId + " " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + "s");
    return async::makeReadyFuture();
  }
  async::Future<void> reportAdaptiveStatus(AdaptiveStatusReport report) override {
    note("reportAdaptiveStatus " + report.nodeId + " " + report.activeProtocol);
    reports.push_back(std::move(report));
    return async::makeReadyFuture();
  }

  int count(const std::string& prefix) const {
    int n = 0;
    // Matches by prefix, so "getNodeConnection 5" would count the calls for both 51 and 52. Give
    // the full id, and beware of ids that begin with another id.
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  void note(std::string call) {
    calls.push_back(std::move(call));
    callTimes.push_back(async::now());
  }
  template <class T>
  async::Future<T> later(T value) {
    // Without a delay the future is ready on return. Otherwise the timer holds its own copy of the
    // value, so changing the script while an answer is on its way does not alter that answer.
    if (delay == async::Duration::zero()) return async::makeReadyFuture(std::move(value));
    async::Completer<T> done;
    async::Timer::run(delay, [done, value] { done.complete(value); });
    return done.future();
  }
  template <class T>
  static async::Future<T> fail(const std::string& text) {
    // The failure travels inside the future instead of being thrown from the call, so it reaches
    // the service where it handles the future's result.
    return async::makeErrorFuture<T>(std::make_exception_ptr(std::runtime_error(text)));
  }
};

// Nodes of every family, with credentials that must never reach a log or the preferences file.
namespace nodes {

inline VpnServer base(const std::string& id, const std::string& type) {
  VpnServer node;
  node.id = id;
  node.name = "Node " + id;
  node.ip = "192.0.2." + id;
  node.country = "Testland";
  node.countryCode = "TL";
  node.vpnProtocolType = type;
  node.vpnUsername = "user-" + id + "-Qx7";
  node.vpnPassword = "secret-" + id + "-Zk9";
  return node;
}

inline VpnServer openVpnUdp() {
  VpnServer node = base("11", "openvpn");
  node.protocol = "udp";
  node.port = 1194;
  node.udpPort = "1194";
  node.tcpPort = "443";
  return node;
}

inline VpnServer openVpnTcp() {
  VpnServer node = base("12", "openvpn");
  node.protocol = "tcp";
  node.port = 443;
  // Differs from the 1194 of the UDP node, so a transport swap that yields 1195 must have read
  // this field.
  node.udpPort = "1195";
  node.tcpPort = "443";
  return node;
}

inline VpnServer wireGuard() {
  VpnServer node = base("21", "wireguard");
  node.port = 51820;
  return node;
}

inline VpnServer openConnect() {
  VpnServer node = base("31", "openconnect");
  node.port = 4443;
  // Repeats the node's port and adds a path, so a relay rewrite has to replace host and port while
  // keeping "/group".
  node.ocServerUrl = "https://oc.example.test:4443/group";
  node.ocUsername = "ocuser-31-Wm3";
  node.ocPassword = "ocpass-31-Yt5";
  node.ocAuthGroup = "staff";
  return node;
}

inline VpnServer v2ray(const std::string& id, const std::string& type, const std::string& sub) {
  VpnServer node = base(id, type);
  node.port = 443;
  node.v2raySubProtocol = sub;
  // Pads the last group to twelve characters: id "41" gives ten zeros and then 41. Ids longer than
  // twelve characters do not fit this scheme.
  node.v2rayUuid = "6f1c1b84-8d3e-4c11-9c3b-" + std::string(12 - id.size(), '0') + id;
  node.v2rayNetwork = "tcp";
  // For shadowsocks this field carries the cipher name; for the other sub-protocols it names the
  // transport security.
  node.v2raySecurity = sub == "shadowsocks" ? "aes-256-gcm" : "tls";
  node.v2rayHost = "edge.example.test";
  return node;
}

inline VpnServer vless() { return v2ray("41", "vless", "vless"); }
inline VpnServer vmess() { return v2ray("42", "vmess", "vmess"); }
inline VpnServer trojan() { return v2ray("43", "trojan", "trojan"); }
// The one node here whose type and sub-protocol differ, so the sub-protocol has to be read from
// its own field.
inline VpnServer shadowsocks() { return v2ray("44", "v2ray", "shadowsocks"); }

// Starts as a vless node and overrides what differs. It cannot supply its own UUID, so a connect
// depends on the backend's answer for node 51.
inline VpnServer reality() {
  VpnServer node = v2ray("51", "vless", "vless");
  node.ip = "127.0.0.51";
  node.v2raySecurity = "reality";
  node.v2rayPublicKey = "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw";
  node.v2rayShortId = "6b";
  node.v2rayHost = "www.example.com";
  node.v2rayUuid.reset();  // the REALITY credential comes with the connection material
  return node;
}
inline const char* kRealityUuid = "0d9e2f4a-1b3c-4d5e-8f60-7a8b9c0d1e2f";

inline std::string openVpnConfig(const VpnServer& node) {
  // Protocol, address and port come from the node, so the text agrees with its record. The bare
  // auth-user-pass line makes this a configuration that asks for credentials.
  return "client\ndev tun\nproto " + node.protocol + "\nremote " + node.ip + " " + std::to_string(node.port) +
         "\nauth-user-pass\n<ca>\nTEST CA\n</ca>\n";
}
// Takes no node: the endpoint is fixed to the address and port of wireGuard(). A test that reuses
// it for other ids has to tell the nodes apart by their relay or their backend calls.
inline std::string wireGuardConfig() {
  return "[Interface]\nPrivateKey = wg-private-key-Hh2\nAddress = 10.0.0.2/32\n[Peer]\nPublicKey = "
         "wg-public\nEndpoint = 192.0.2.21:51820\n";
}

}  // namespace nodes

// Members are destroyed in reverse order of declaration, so the service and its subscriptions go
// before the peers, the channel pair and the loop they rely on. Keep new collaborators above the
// service.
class VpnServiceTest : public ::testing::Test {
 public:
  // Declared first because t0 reads it during construction and because timers set by the other
  // members run on it.
  async::VirtualScheduler loop;
  selvane::testing::TempDir dir;
  selvane::testing::LogCapture logs;
  // Two ends of one connection: the peers sit on the platform end, the service is given the app
  // end.
  channels::MessengerPair pair;
  Peer openVpnPeer{pair.platform(), OpenVPN::kControlChannel, OpenVPN::kStageChannel, Peer::ok()};
  Peer wireGuardPeer{pair.platform(), WireGuard::kControlChannel, WireGuard::kStageChannel, Peer::ok()};
  Peer openConnectPeer{pair.platform(), OpenConnect::kControlChannel, OpenConnect::kStageChannel, Peer::ok()};
  Peer v2rayPeer{pair.platform(), V2Ray::kControlChannel, V2Ray::kStageChannel, Peer::ok()};
  // Has no stage channel, unlike the four above. Its state is learned by calling "status", so
  // tests change adaptiveWord instead of sending a stage.
  Peer adaptivePeer{pair.platform(), MobileAdaptiveTunnel::kChannel};
  ScriptedBackend backend;
  platform::FakeLocalNotifications notifications;
  platform::FixedVendorIdentifier vendor{std::string("DEVICE-1")};
  platform::FakeHostResolver resolver;
  // Borrowed pointer: SetUp moves ownership to SecureStore, and TearDown removes the store again.
  // Use it only between the two.
  platform::FakeSecureStore* secureStore = nullptr;
  std::unique_ptr<VpnService> service;
  std::string adaptiveWord = "disconnected";  // what the adaptive tunnel's status read answers
  // Written by send() and read by stopsWith() to decide whether a stop is a change. A peer without
  // an entry yields an empty word, so its first stop is still announced.
  std::map<const Peer*, std::string> lastStage;  // the last stage word each peer sent
  std::vector<std::string> states;
  std::vector<std::string> notices;
  std::vector<VpnStatus> samples;
  async::StreamSubscription stateSubscription;
  async::StreamSubscription noticeSubscription;
  async::StreamSubscription statusSubscription;
  // Zero point for the times in seconds below, taken before SetUp runs.
  async::TimePoint t0 = loop.now();

  void SetUp() override {
    platform::DataFolder::use(dir.path() / "data");
    platform::Preferences::resetInstance();
    // The raw pointer is saved before the move, since the unique_ptr is empty afterwards.
    auto store = std::make_unique<platform::FakeSecureStore>();
    secureStore = store.get();
    platform::SecureStore::overrideInstance(std::move(store));
    for (Peer* peer : {&openVpnPeer, &wireGuardPeer, &openConnectPeer, &v2rayPeer}) {
      // The reply to a stage query is scripted separately from lastStage. Stages pushed through
      // send() do not update it.
      peer->answer("stage", "disconnected");
      stopsWith(*peer, "disconnect", "disconnected");
    }
    openVpnPeer.answer("status", EncodableValueText(""));
    wireGuardPeer.answer("status", R"({"duration":"1","byte_in":"0","byte_out":"0"})");
    openConnectPeer.answer("isRunning", false);
    adaptivePeer.handle("start", [this](const channels::MethodCall&, channels::MethodResult result) {
      // Changed before the reply goes out, so a status read made in response to the success
      // already sees "connected".
      adaptiveWord = "connected";
      result.success();
    });
    adaptivePeer.handle("stop", [this](const channels::MethodCall&, channels::MethodResult result) {
      adaptiveWord = "disconnected";
      result.success();
    });
    adaptivePeer.handle("status", [this](const channels::MethodCall&, channels::MethodResult result) {
      // Reads the word at the time of the call, so a test can simulate a drop by assigning
      // adaptiveWord.
      result.success(adaptiveWord);
    });
    adaptivePeer.otherwise("diagnostics", Peer::ok("[]"));
    // Configurations are keyed by number and connection answers by text, following the parameter
    // types of the two backend calls. An id without an entry in its map makes the call fail.
    backend.configs[11] = nodes::openVpnConfig(nodes::openVpnUdp());
    backend.configs[12] = nodes::openVpnConfig(nodes::openVpnTcp());
    backend.configs[21] = nodes::wireGuardConfig();
    // An empty object is a successful answer that adds nothing, so these nodes have no relay
    // unless a test replaces the entry.
    for (const char* id : {"11", "12", "21", "31", "41", "42", "43", "44"}) backend.connections[id] = Json::object();
    backend.connections["51"] = Json{{"v2ray_uuid", nodes::kRealityUuid}};
    // Comes last, so the service finds storage, peers and backend already scripted, whatever it
    // calls while it is being built.
    makeService();
  }

  void TearDown() override {
    // The listeners capture this fixture and append to its vectors; cancelling them first keeps
    // shutdown events out.
    stateSubscription.cancel();
    noticeSubscription.cancel();
    statusSubscription.cancel();
    service.reset();
    // Calls still on their way are held first, then every held call is let go.
    loop.runUntilIdle(std::chrono::minutes(1));
    for (Peer* peer : {&openVpnPeer, &wireGuardPeer, &openConnectPeer, &v2rayPeer, &adaptivePeer}) {
      peer->releaseHeld();
    }
    // Released calls can set off further replies and timers, so the loop is drained again before
    // the shared instances are reset.
    loop.runUntilIdle(std::chrono::minutes(30));
    platform::SecureStore::overrideInstance(nullptr);
    platform::Preferences::resetInstance();
  }

  static channels::EncodableValue EncodableValueText(const char* text) { return channels::EncodableValue(text); }

  // Each call of `method` is answered, then followed 10 ms later by the stage
  // `word` unless that was the peer's last word (a tunnel that is down reports no change).
  void stopsWith(Peer& peer, const std::string& method, const std::string& word) {
    peer.handle(method, [this, &peer, word](const channels::MethodCall&, channels::MethodResult result) {
      result.success();
      // Checked when the stop arrives, not when the timer fires. After "error" a disconnect still
      // reports "disconnected"; a second disconnect after that reports nothing.
      if (lastStage[&peer] == word) return;
      async::Timer::run(std::chrono::milliseconds(10), [this, &peer, word] { send(peer, word); });
    });
  }
  bool send(Peer& peer, const std::string& word) {
    // Recorded before sending, whether or not the message is delivered. Stages sent on the peer
    // directly would bypass this record and mislead stopsWith().
    lastStage[&peer] = word;
    return peer.sendStage(word);
  }

  // Passes plain pointers to members of this fixture, so a service built from them must not
  // outlive it.
  VpnService::Dependencies dependencies() {
    VpnService::Dependencies d;
    d.messenger = &pair.app();
    d.backend = &backend;
    d.notifications = &notifications;
    d.resolver = &resolver;
    d.vendor = &vendor;
    return d;
  }

  void makeService() {
    // The new service is constructed before the assignment destroys the previous one, so for a
    // moment both exist on the same channels.
    service = std::make_unique<VpnService>(dependencies());
    // States start afresh with each service. Notices and samples are not cleared, so a test that
    // rebuilds the service keeps the earlier ones.
    states.clear();
    stateSubscription = service->vpnStateStream().listen(
        [this](const VpnState& state) { states.push_back(std::string(name(state))); });
    noticeSubscription = service->relayNoticeStream().listen([this](const std::string& n) { notices.push_back(n); });
    statusSubscription = service->vpnStatusStream().listen([this](const std::optional<VpnStatus>& s) {
      if (s) samples.push_back(*s);
    });
  }

  void initialize() {
    // Kept out of SetUp so that a test can adjust scripts or stored data before start-up. The 30 s
    // limit is virtual time.
    loop.run(service->initialize(), std::chrono::seconds(30));
    settle();
  }

  // Lets everything due now run.
  void settle() { loop.advance(std::chrono::milliseconds(0)); }
  void advance(async::Duration span) { loop.advance(span); }

  void stage(Peer& peer, const char* word) {
    // A failed assertion leaves this helper, not the test that called it; the caller continues
    // with the failure recorded.
    ASSERT_TRUE(send(peer, word)) << word;
    settle();
  }

  // The preferences file as it is on disk now.
  std::string testing_readPreferences() {
    // Gives pending writes up to a virtual second to reach the file before it is read.
    loop.runUntilIdle(std::chrono::seconds(1));
    return selvane::testing::readFile(dir.path() / "data" / platform::Preferences::kFileName);
  }

  double secondsNow() const { return std::chrono::duration<double>(loop.now() - t0).count(); }
  // Times are listed in call order, so the difference between neighbouring entries is the wait
  // between two attempts.
  std::vector<double> secondsOf(const Peer& peer, const std::string& method) const {
    std::vector<double> at;
    for (const auto& call : peer.calls()) {
      if (call.method == method) at.push_back(std::chrono::duration<double>(call.at - t0).count());
    }
    return at;
  }
};

}  // namespace selvane::app::testing
