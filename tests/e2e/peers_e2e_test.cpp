// The openconnect, v2ray and adaptive-tunnel roads through the app, the real
// channels and the tunnel peers plug-in (loaded by its C entry point as the
// host loads it), against the local backend. V2Ray nodes of the sample
// catalogue connect through a real v2ray client to a real v2ray server on
// loopback, and a request through the SOCKS port reaches the backend.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <cstdlib>
#include <fstream>

#include "app/core/services/mobile_adaptive_tunnel.h"
#include "app/core/services/openconnect.h"
#include "app/core/services/openvpn.h"
#include "app/core/services/v2ray.h"
#include "app/core/services/vless_config.h"
#include "app/core/services/vpn_backend.h"
#include "app/core/services/vpn_service.h"
#include "app/core/services/wireguard.h"
#include "platform/device/device_id.h"
#include "platform/net/fake_host_resolver.h"
#include "platform/notifications/fake_local_notifications.h"
#include "tests/app/core/api/backend_fixture.h"
#include "tests/app/core/services/scripted_channel_peer.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/timer.h"
#include "toolkit/channels/plugin_registrar.h"
#include "tunnel_peers/adaptive_peer.h"
#include "tunnel_peers/child_process.h"
#include "tunnel_peers/tunnel_peers.h"
#include "tunnel_peers/v2ray_peer.h"

namespace selvane::app::testing {
namespace {

using namespace std::chrono_literals;
using Peer = selvane::testing::ScriptedChannelPeer;
using Strings = std::vector<std::string>;

bool accepts(const std::string& ip, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

class PeersE2eTest : public BackendFixture {
 protected:
  static void SetUpTestSuite() {
    // Where the system allows it, the backend, both engines and the proxy
    // port live in a network namespace of this test's own, so runs side by
    // side (or a person's session) never meet on the nodes' addresses.
    if (::unshare(CLONE_NEWNET) == 0) {
      QProcess::execute(QStringLiteral("ip"), {"link", "set", "lo", "up"});
    }
    BackendFixture::SetUpTestSuite();
    ::unsetenv(peers::TunnelPeers::kSimulationSwitch);
    // The peer's SOCKS port for these tests: free now, and not the one a
    // person's session may be using.
    socksPort_ = peers::freeLoopbackPort();
    ::setenv("SELVANE_V2RAY_SOCKS_PORT", std::to_string(socksPort_).c_str(), 1);
  }

  void SetUp() override {
    BackendFixture::SetUp();
    loop.setRealTimeLimit(60s);
    channels::PluginRegistrar registrar(pair.platform());
    channels::loadPlugin(SELVANE_PEERS_PATH, channels::pluginEntrySymbol("selvane_tunnel_peers"), registrar);
    for (Peer* peer : {&openVpnPeer, &wireGuardPeer}) peer->answer("stage", "disconnected");

    VpnService::Dependencies d;
    d.messenger = &pair.app();
    d.backend = &VpnBackend::api();
    d.notifications = &notifications;
    d.resolver = &resolver;
    d.vendor = &vendor;
    service = std::make_unique<VpnService>(d);
    stateSubscription =
        service->vpnStateStream().listen([this](const VpnState& s) { states.push_back(std::string(name(s))); });
    servers = loop.run(ApiService::instance().getServers(), 1min);
    loop.run(service->initialize(), 30s);
    loop.advance(0ms);
    states.clear();
  }

  void TearDown() override {
    stateSubscription.cancel();
    service.reset();
    loop.runUntilIdle(1min);
    peers::TunnelPeers::shutdown();
    v2rayServer.reset();
    for (Peer* peer : {&openVpnPeer, &wireGuardPeer}) peer->releaseHeld();
    BackendFixture::TearDown();
  }

  // The first usable node of a kind: active, not full, without a relay road.
  VpnServer nodeOf(const std::string& protocolType) {
    for (const auto& s : servers) {
      if (s.vpnProtocolType == protocolType && s.isActive && !s.isFull && !s.relay && s.relayBackups.empty()) return s;
    }
    ADD_FAILURE() << "no usable " << protocolType << " node in " << servers.size();
    return servers.front();
  }

  // Drives the loop on the real clock until `done`, at most `limit`.
  bool waitReal(const std::function<bool()>& done, async::Duration limit = 20s) {
    auto io = async::Scheduler::current().beginIo();
    auto tick = async::Timer::periodic(50ms, [](async::Timer&) {});
    const bool ok = loop.runUntil(done, limit);
    tick.cancel();
    return ok;
  }

  // The local V2Ray server of the sample nodes, as scripts/run starts it.
  void startV2RayServer() {
    const auto certs = devserver::testing::DevServerProcess::certificateDir();
    QProcess generator;
    generator.start(QStringLiteral(SELVANE_DEVSERVER_EXECUTABLE),
                    {"--generate-catalogue", "64", "--form", "v2ray-server", "--cert",
                     QString::fromStdString((certs / "server.pem").string()), "--key",
                     QString::fromStdString((certs / "server.key").string())});
    ASSERT_TRUE(generator.waitForFinished(30000));
    const auto config = serverDir / "v2ray-server.json";
    selvane::testing::writeFile(config, generator.readAllStandardOutput().toStdString());
    peers::ChildLaunch launch;
    launch.program = *peers::findProgram("v2ray");
    launch.arguments = {"-config", config.string()};
    launch.environment = peers::minimalEnvironment();
    launch.outputFile = serverDir / "v2ray-server.log";
    v2rayServer = peers::ChildProcess::start(launch, [](int) {});
  }

  // A request through the proxy, as a person makes it with curl.
  std::string curlThroughProxy(const std::string& url, int* exitCode) {
    QProcess curl;
    curl.setProcessChannelMode(QProcess::MergedChannels);
    curl.start(QStringLiteral("curl"), {"-sS", "--max-time", "10", "--socks5-hostname",
                                        QString::fromStdString("127.0.0.1:" + std::to_string(socksPort_)),
                                        QString::fromStdString(url)});
    EXPECT_TRUE(curl.waitForFinished(20000));
    *exitCode = curl.exitCode();
    return curl.readAll().toStdString();
  }

  std::string v2rayStatus() {
    const channels::MethodChannel control(pair.app(), peers::V2RayPeer::kControlChannel);
    const auto answer = loop.run(control.invokeMethod("status"), 10s);
    return answer.text() ? *answer.text() : "";
  }

  static int socksPort_;
  channels::MessengerPair pair;
  Peer openVpnPeer{pair.platform(), OpenVPN::kControlChannel, OpenVPN::kStageChannel, Peer::ok()};
  Peer wireGuardPeer{pair.platform(), WireGuard::kControlChannel, WireGuard::kStageChannel, Peer::ok()};
  platform::FakeLocalNotifications notifications;
  platform::FixedVendorIdentifier vendor{std::string("DEVICE-PEERS")};
  platform::FakeHostResolver resolver;
  std::unique_ptr<VpnService> service;
  std::vector<VpnServer> servers;
  Strings states;
  async::StreamSubscription stateSubscription;
  selvane::testing::TempDir serverDir;
  std::unique_ptr<peers::ChildProcess> v2rayServer;
};

int PeersE2eTest::socksPort_ = 0;

TEST_F(PeersE2eTest, V2RayFamilyNodesCarryARequestThroughARealEnginePair) {
  startV2RayServer();
  const struct {
    const char* protocolType;
    const char* subProtocol;
  } kinds[] = {{"vmess", "vmess"}, {"vless", "vless"}, {"trojan", "trojan"}, {"v2ray", "shadowsocks"}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.subProtocol);
    const VpnServer node = nodeOf(kind.protocolType);
    ASSERT_EQ(node.v2raySubProtocol.value_or(""), kind.subProtocol);
    ASSERT_TRUE(waitReal([&] { return accepts(node.ip, static_cast<int>(node.v2rayPort.value_or(node.port))); }))
        << "the local V2Ray server: " << selvane::testing::readFile(serverDir / "v2ray-server.log");
    states.clear();

    auto connecting = service->connectToServer(node);
    ASSERT_TRUE(waitReal([&] { return connecting.isCompleted(); }, 40s));
    ASSERT_TRUE(connecting.get()) << v2rayStatus();
    // The engine reports "connected" once a request through it reached the API host.
    ASSERT_TRUE(waitReal([&] { return service->state() == VpnState::connected; })) << v2rayStatus();
    auto peer = peers::TunnelPeers::v2ray();
    ASSERT_TRUE(peer && peer->engineRunning());
    const pid_t engine = *peer->enginePid();

    server().clearRequests();
    int exitCode = -1;
    // The line scripts/run prints, and what a person sees from it.
    const std::string body = curlThroughProxy("http://localhost:" + std::to_string(server().httpPort()) +
                                                  "/ip/first/json",
                                              &exitCode);
    EXPECT_EQ(exitCode, 0) << body;
    const auto answer = nlohmann::json::parse(body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << body;
    EXPECT_EQ(answer.value("ip", ""), "127.0.0.1") << "the local server's exit reached the backend: " << body;
    EXPECT_EQ(requestCount("/ip/first/json"), 1) << "the request reached the backend through the tunnel";

    // The engine's statistics show the traffic.
    std::string status;
    EXPECT_TRUE(waitReal([&] {
      status = v2rayStatus();
      const auto json = nlohmann::json::parse(status, nullptr, false);
      return json.is_object() && json.value("bytes_in", 0) > 0 && json.value("bytes_out", 0) > 0;
    }, 15s)) << status;

    auto disconnecting = service->disconnect();
    ASSERT_TRUE(waitReal([&] { return disconnecting.isCompleted() && service->state() == VpnState::disconnected; }));
    EXPECT_TRUE(waitReal([&] { return selvane::testing::processEnded(engine); }))
        << "the engine stopped with the connection";
    EXPECT_FALSE(peer->engineRunning());
    for (const auto& entry : std::filesystem::directory_iterator(platform::DataFolder::path() / "peers")) {
      ADD_FAILURE() << "left behind: " << entry.path().filename();
    }
  }
}

TEST_F(PeersE2eTest, AnEngineThatEndsOnItsOwnIsAnErrorWithItsReason) {
  startV2RayServer();
  const VpnServer node = nodeOf("vmess");
  ASSERT_TRUE(waitReal([&] { return accepts(node.ip, static_cast<int>(node.v2rayPort.value_or(node.port))); }));
  auto connecting = service->connectToServer(node);
  ASSERT_TRUE(waitReal([&] { return connecting.isCompleted(); }, 40s));
  ASSERT_TRUE(connecting.get());
  const pid_t engine = *peers::TunnelPeers::v2ray()->enginePid();
  ::kill(engine, SIGKILL);
  ASSERT_TRUE(waitReal([&] { return service->state() == VpnState::error; }));
  const std::string status = v2rayStatus();
  EXPECT_NE(status.find("The V2Ray engine ended (signal 9)"), std::string::npos) << status;
}

// "connected" means a request crossed the node: a server that accepts but
// never answers (stopped) ends in the channel's error with its reason, and
// the engine does not stay.
TEST_F(PeersE2eTest, ANodeWhoseServerIsStoppedEndsInErrorNotConnected) {
  startV2RayServer();
  const VpnServer node = nodeOf("vmess");
  ASSERT_TRUE(waitReal([&] { return accepts(node.ip, static_cast<int>(node.v2rayPort.value_or(node.port))); }));
  ::kill(v2rayServer->pid(), SIGSTOP);
  auto connecting = service->connectToServer(node);
  ASSERT_TRUE(waitReal([&] { return connecting.isCompleted(); }, 40s));
  ASSERT_TRUE(waitReal([&] { return service->state() == VpnState::error; }, 40s)) << v2rayStatus();
  ::kill(v2rayServer->pid(), SIGCONT);
  EXPECT_EQ(std::find(states.begin(), states.end(), "connected"), states.end());
  const std::string status = v2rayStatus();
  EXPECT_NE(status.find("did not carry a request"), std::string::npos) << status;
  ASSERT_TRUE(service->lastFailure());
  EXPECT_NE(service->lastFailure()->find("did not carry a request"), std::string::npos) << *service->lastFailure();
  EXPECT_TRUE(waitReal([&] { return !peers::TunnelPeers::v2ray()->engineRunning(); }));
}

// A relay endpoint nobody answers is a failed route: the relay run moves on
// through its backups to the node's own address, which answers.
TEST_F(PeersE2eTest, TheRelayRunMovesPastEndpointsNobodyAnswers) {
  startV2RayServer();
  const VpnServer* relayed = nullptr;
  for (const auto& s : servers) {
    if (s.isV2Ray() && s.v2raySecurity != "reality" && s.isActive && !s.isFull && s.relay &&
        s.relayDirectFallback) {
      relayed = &s;
      break;
    }
  }
  ASSERT_NE(relayed, nullptr);
  ASSERT_TRUE(waitReal([&] { return accepts(relayed->ip, static_cast<int>(relayed->v2rayPort.value_or(relayed->port))); }));
  ASSERT_FALSE(accepts(relayed->relay->host, relayed->relay->port)) << "nobody answers the relay endpoint";
  auto connecting = service->connectToServer(*relayed);
  ASSERT_TRUE(waitReal([&] { return connecting.isCompleted(); }, 3min)) << v2rayStatus();
  EXPECT_TRUE(connecting.get());
  EXPECT_EQ(service->state(), VpnState::connected);
  EXPECT_FALSE(service->relayEndpoint()) << "connected over the direct route";
  EXPECT_NE(std::find(states.begin(), states.end(), "reconnecting"), states.end());
  loop.run(service->disconnect(), 1min);
}

// What the host does when the app quits: every engine ends at once, with its files.
TEST_F(PeersE2eTest, TheAppsExitEndsARunningEngine) {
  startV2RayServer();
  const VpnServer node = nodeOf("trojan");
  ASSERT_TRUE(waitReal([&] { return accepts(node.ip, static_cast<int>(node.v2rayPort.value_or(node.port))); }));
  auto connecting = service->connectToServer(node);
  ASSERT_TRUE(waitReal([&] { return connecting.isCompleted() && service->state() == VpnState::connected; }, 40s));
  const pid_t engine = *peers::TunnelPeers::v2ray()->enginePid();
  peers::TunnelPeers::shutdown();
  EXPECT_TRUE(selvane::testing::processEnded(engine));
  for (const auto& entry : std::filesystem::directory_iterator(platform::DataFolder::path() / "peers")) {
    ADD_FAILURE() << "left behind: " << entry.path().filename();
  }
}

TEST_F(PeersE2eTest, DocumentsThisEngineCannotRunAreRefusedWithTheirName) {
  V2Ray engine([](const V2RayStatus&) {}, [](V2RayStage, const std::string&) {}, pair.app());
  loop.run(engine.initialize(), 10s);
  const std::string reality =
      VlessConfig::build("127.10.0.5", "tcp", 443, std::string(43, 'A'), "reality", std::string("www.selvane.test"),
                         std::string("ab12"), "0f6a5b2e-1111-4222-8333-444455556666");
  auto connect = engine.connect(reality, "Reality node", V2RaySubProtocol::vless);
  ASSERT_TRUE(loop.runUntil([&] { return connect.isCompleted(); }, 10s));
  ASSERT_TRUE(connect.hasError());
  try {
    connect.get();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("REALITY"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(peers::TunnelPeers::v2ray()->engineRunning()) << "no fake success";
}

// A usable REALITY node of the catalogue, or nullptr.
const VpnServer* realityNodeOf(const std::vector<VpnServer>& servers) {
  for (const auto& s : servers) {
    if (s.v2raySecurity == "reality" && s.isActive && !s.isFull && !s.relay && s.relayBackups.empty()) return &s;
  }
  return nullptr;
}

// No engine here speaks REALITY: without the switch the adaptive road ends in
// the error state and nothing claims a connection.
TEST_F(PeersE2eTest, WithoutSimulationTheAdaptiveRoadIsUnavailable) {
  ASSERT_FALSE(peers::TunnelPeers::adaptive()->simulated()) << "the suite runs without the switch";
  const VpnServer* reality = realityNodeOf(servers);
  ASSERT_NE(reality, nullptr);
  auto connecting = service->connectToServer(*reality);
  ASSERT_TRUE(loop.runUntil([&] { return connecting.isCompleted(); }, 5min));
  EXPECT_FALSE(connecting.get());
  loop.advance(5s);
  EXPECT_EQ(service->state(), VpnState::error);
  EXPECT_EQ(std::find(states.begin(), states.end(), "connected"), states.end());
  EXPECT_EQ(service->adaptiveTunnelError(), std::optional<std::string>("No available VPN route. Connect again to retry."));
  // What the screens show names what this system lacks.
  ASSERT_TRUE(service->lastFailure());
  EXPECT_NE(service->lastFailure()->find("REALITY Hysteria2 or TUIC"), std::string::npos) << *service->lastFailure();
  EXPECT_FALSE(service->adaptiveTunnel().activeProtocol());
  loop.run(service->disconnect(), 1min);
  EXPECT_FALSE(peers::TunnelPeers::adaptive()->running());
}

// With the host's explicit switch the adaptive road is the scripted service:
// each scenario through the whole app.
TEST_F(PeersE2eTest, TheAdaptiveRoadFollowsEachScenarioOfTheScriptedService) {
  ::setenv(peers::TunnelPeers::kSimulationSwitch, "1", 1);
  {
    channels::PluginRegistrar registrar(pair.platform());
    channels::loadPlugin(SELVANE_PEERS_PATH, channels::pluginEntrySymbol("selvane_tunnel_peers"), registrar);
  }
  ::unsetenv(peers::TunnelPeers::kSimulationSwitch);
  ASSERT_TRUE(peers::TunnelPeers::adaptive()->simulated());
  const VpnServer* reality = realityNodeOf(servers);
  ASSERT_NE(reality, nullptr);
  // The first status word decides the connect's answer (only a refused start
  // or a first "unavailable" fail it); the words after it, the state.
  const struct {
    const char* scenario;
    bool connects;
    VpnState settled;
  } cases[] = {
      {"succeed", true, VpnState::connected},
      {"fail", false, VpnState::error},
      {"unavailable", true, VpnState::error},
      {"stall", true, VpnState::connecting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    peers::TunnelPeers::adaptive()->setScenario(c.scenario);
    auto connecting = service->connectToServer(*reality);
    ASSERT_TRUE(loop.runUntil([&] { return connecting.isCompleted(); }, 5min));
    EXPECT_EQ(connecting.get(), c.connects);
    loop.advance(5s);
    EXPECT_EQ(service->state(), c.settled);
    EXPECT_EQ(peers::TunnelPeers::adaptive()->lastAddress(), reality->ip);
    if (c.connects) {
      EXPECT_EQ(service->adaptiveTunnel().activeProtocol(), "reality");
      EXPECT_EQ(peers::TunnelPeers::adaptive()->lastRoutes(), (Strings{"reality", "hysteria2", "tuic"}))
          << "the catalogue's backups are complete";
    }
    loop.run(service->disconnect(), 1min);
    loop.advance(1s);
    EXPECT_FALSE(peers::TunnelPeers::adaptive()->running());
  }

  // Failover: the service moves to a backup route, and the app follows.
  peers::TunnelPeers::adaptive()->setScenario("failover");
  states.clear();
  auto connecting = service->connectToServer(*reality);
  ASSERT_TRUE(loop.runUntil([&] { return connecting.isCompleted(); }, 5min));
  EXPECT_TRUE(connecting.get());
  ASSERT_TRUE(loop.runUntil([&] { return service->adaptiveTunnel().activeProtocol() == "hysteria2"; }, 1min));
  EXPECT_EQ(service->state(), VpnState::connected);
  EXPECT_NE(std::find(states.begin(), states.end(), "reconnecting"), states.end());
  ASSERT_TRUE(service->adaptiveTunnel().latestTransition());
  EXPECT_EQ((*service->adaptiveTunnel().latestTransition())["reason"], "active_unreachable");
  loop.run(service->disconnect(), 1min);
}

}  // namespace
}  // namespace selvane::app::testing
