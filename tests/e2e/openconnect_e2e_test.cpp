// The OpenConnect road through the app, the channels and the tunnel peers
// plug-in. With the privilege to create tunnel devices (root, as in CI) the
// whole test runs in a network namespace of its own, where a real ocserv
// serves the sample catalogue's OpenConnect node and a real openconnect
// connects to it; without it, the connect ends with the privilege error.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/core/services/openconnect.h"
#include "app/core/services/openvpn.h"
#include "app/core/services/v2ray.h"
#include "app/core/services/vpn_backend.h"
#include "app/core/services/vpn_service.h"
#include "app/core/services/wireguard.h"
#include "platform/device/device_id.h"
#include "platform/net/fake_host_resolver.h"
#include "platform/notifications/fake_local_notifications.h"
#include "tests/app/core/api/backend_fixture.h"
#include "tests/app/core/services/scripted_channel_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/timer.h"
#include "toolkit/channels/plugin_registrar.h"
#include "tunnel_peers/child_process.h"
#include "tunnel_peers/openconnect_peer.h"
#include "tunnel_peers/tunnel_peers.h"

namespace selvane::app::testing {
namespace {

using namespace std::chrono_literals;
using Peer = selvane::testing::ScriptedChannelPeer;

// Runs a program to its end, for at most 15 seconds, and returns only its standard output. Exit
// code and error output are dropped, so a failed command shows up as missing text. Closing the
// write channel takes effect once `input` has been written; a program that reads its input to the
// end would otherwise wait.
std::string run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
  QProcess process;
  process.start(program, arguments);
  process.write(input);
  process.closeWriteChannel();
  process.waitForFinished(15000);
  return process.readAllStandardOutput().toStdString();
}

// The service under test talks over one messenger pair to the real tunnel peers plug-in for
// OpenConnect and to scripted peers for the other three protocols. Each test gets a fresh service
// and node, while the network namespace is shared by the suite.
class OpenConnectE2eTest : public BackendFixture {
 protected:
  // The namespace has to be entered before the base fixture sets up, because processes started
  // earlier would stay in the old one. Without the privilege unshare is not even tried.
  static void SetUpTestSuite() {
    // Everything of this test (the backend, the gateway, the tunnel device
    // and its routes) stays inside a namespace that ends with the process.
    isolated_ = !peers::missingTunnelPrivilege() && ::unshare(CLONE_NEWNET) == 0;
    // A new network namespace starts with its loopback device down, and nothing can reach a 127.x
    // address until it is up.
    if (isolated_) run(QStringLiteral("ip"), {"link", "set", "lo", "up"});
    BackendFixture::SetUpTestSuite();
  }

  void SetUp() override {
    BackendFixture::SetUp();
    loop.setRealTimeLimit(60s);
    channels::PluginRegistrar registrar(pair.platform());
    channels::loadPlugin(SELVANE_PEERS_PATH, channels::pluginEntrySymbol("selvane_tunnel_peers"), registrar);
    // With these answers no other engine reports a running tunnel when the service asks for its
    // stage.
    for (Peer* peer : {&openVpnPeer, &wireGuardPeer, &v2rayPeer}) peer->answer("stage", "disconnected");
    VpnService::Dependencies d;
    d.messenger = &pair.app();
    d.backend = &VpnBackend::api();
    d.notifications = &notifications;
    d.resolver = &resolver;
    d.vendor = &vendor;
    service = std::make_unique<VpnService>(d);
    const auto servers = loop.run(ApiService::instance().getServers(), 1min);
    for (const auto& s : servers) {
      // The gateway is built from the node's own ocServerUrl, so a node with a relay or relay
      // backups is passed over, as are inactive and full ones. The first match is taken.
      if (s.vpnProtocolType == "openconnect" && s.isActive && !s.isFull && !s.relay && s.relayBackups.empty()) {
        node = s;
        break;
      }
    }
    // A fatal failure here keeps the test body from running, so the tests may dereference `node`
    // without a check; TearDown still runs.
    ASSERT_TRUE(node) << "no usable OpenConnect node";
    loop.run(service->initialize(), 30s);
  }

  // The order goes from the user of the tunnel to its far end: the service first, then the loop
  // drains what it left pending, then the plug-in's peers shut down, and only then the gateway
  // they may be connected to goes.
  void TearDown() override {
    service.reset();
    loop.runUntilIdle(1min);
    peers::TunnelPeers::shutdown();
    gateway.reset();
    for (Peer* peer : {&openVpnPeer, &wireGuardPeer, &v2rayPeer}) peer->releaseHeld();
    BackendFixture::TearDown();
  }

  // Waits for things that happen outside the loop, such as a line in a log file or the end of a
  // process. The open io keeps virtual time in step with the real clock, and the empty 50 ms timer
  // wakes the loop so that `done` is asked again even when no event arrives. False means the limit
  // passed first.
  bool waitReal(const std::function<bool()>& done, async::Duration limit = 30s) {
    auto io = async::Scheduler::current().beginIo();
    auto tick = async::Timer::periodic(50ms, [](async::Timer&) {});
    const bool ok = loop.runUntil(done, limit);
    tick.cancel();
    return ok;
  }

  // A real gateway for the node: ocserv with the node's user, password and
  // group, presenting the devserver's test certificate (the node's pin).
  void startGateway() {
    const auto root = gatewayDir.path();
    ::chmod(root.c_str(), 0711);  // the gateway's workers run as nobody
    std::filesystem::create_directories(root / "run");
    ::chmod((root / "run").c_str(), 0755);
    // The password goes in on standard input, one line, and comes back as a salted SHA-512 crypt
    // hash. The newline openssl prints after it also ends the line of the passwd file below.
    const std::string hash = run(QStringLiteral("openssl"), {"passwd", "-6", "-stdin"},
                                 QByteArray::fromStdString(node->ocPassword.value_or("") + "\n"));
    // The fields are user, group and hash; the group is the one that select-group offers in the
    // configuration.
    selvane::testing::writeFile(root / "passwd", node->ocUsername.value_or("") + ":default:" + hash);
    const std::string url = node->ocServerUrl.value_or("");
    const std::string hostPort = url.substr(std::string("https://").size());
    const std::string host = hostPort.substr(0, hostPort.rfind(':'));
    port = std::stoi(hostPort.substr(hostPort.rfind(':') + 1));
    address = host;
    const auto certs = devserver::testing::DevServerProcess::certificateDir();
    selvane::testing::writeFile(root / "ocserv.conf",
                                "auth = \"plain[passwd=" + (root / "passwd").string() + "]\"\n"
                                "listen-host = " + host + "\ntcp-port = " + std::to_string(port) +
                                "\nrun-as-user = nobody\nrun-as-group = nogroup\n"
                                "socket-file = " + (root / "run" / "ocserv.sock").string() +
                                "\nserver-cert = " + (certs / "server.pem").string() +
                                "\nserver-key = " + (certs / "server.key").string() +
                                "\nisolate-workers = false\nmax-clients = 4\nmax-same-clients = 4\n"
                                "keepalive = 300\ndpd = 60\ntry-mtu-discovery = false\nauth-timeout = 60\n"
                                "cookie-timeout = 300\ndeny-roaming = false\nuse-occtl = false\n"
                                "pid-file = " + (root / "run" / "ocserv.pid").string() +
                                "\ndevice = vpns\npredictable-ips = true\nipv4-network = 10.77.0.0\n"
                                "ipv4-netmask = 255.255.255.0\nroute = 10.77.0.0/255.255.255.0\n"
                                "select-group = default\n");
    peers::ChildLaunch launch;
    launch.program = *peers::findProgram("ocserv");
    // -f keeps ocserv in the foreground, so the child held in `gateway` is the server itself and
    // not a parent that forks and exits.
    launch.arguments = {"-f", "-c", (root / "ocserv.conf").string()};
    launch.environment = peers::minimalEnvironment();
    // The tests read this log to learn when the gateway is listening, and print it when a connect
    // fails.
    launch.outputFile = root / "ocserv.log";
    gateway = peers::ChildProcess::start(launch, [](int) {});
  }

  // Asks the plug-in over the app's end of the control channel and returns its JSON text, or an
  // empty string if the answer has no text. It runs the loop itself, also when called from inside
  // a waitReal condition.
  std::string status() {
    const channels::MethodChannel control(pair.app(), OpenConnect::kControlChannel);
    const auto answer = loop.run(control.invokeMethod("status"), 10s);
    return answer.text() ? *answer.text() : "";
  }

  // Set once for the suite; it decides which tests run and which skip.
  static bool isolated_;
  // Declared before the scripted peers, whose initialisers take its platform end.
  channels::MessengerPair pair;
  Peer openVpnPeer{pair.platform(), OpenVPN::kControlChannel, OpenVPN::kStageChannel, Peer::ok()};
  Peer wireGuardPeer{pair.platform(), WireGuard::kControlChannel, WireGuard::kStageChannel, Peer::ok()};
  Peer v2rayPeer{pair.platform(), V2Ray::kControlChannel, V2Ray::kStageChannel, Peer::ok()};
  platform::FakeLocalNotifications notifications;
  platform::FixedVendorIdentifier vendor{std::string("DEVICE-OC")};
  platform::FakeHostResolver resolver;
  std::unique_ptr<VpnService> service;
  std::optional<VpnServer> node;
  // Declared before `gateway`, so the folder with its configuration and log outlives the process
  // object.
  selvane::testing::TempDir gatewayDir;
  std::unique_ptr<peers::ChildProcess> gateway;
  std::string address;
  int port = 0;
};

bool OpenConnectE2eTest::isolated_ = false;

TEST_F(OpenConnectE2eTest, TheCatalogueNodeConnectsToARealGatewayAndDisconnects) {
  if (!isolated_) GTEST_SKIP() << "needs CAP_NET_ADMIN and network namespaces; the privilege error is tested instead";
  startGateway();
  // The gateway starts in the background; a connect before it listens would be refused.
  ASSERT_TRUE(waitReal([&] {
    return selvane::testing::readFile(gatewayDir / "ocserv.log").find("listening (TCP)") != std::string::npos;
  })) << selvane::testing::readFile(gatewayDir / "ocserv.log");

  auto connecting = service->connectToServer(*node);
  ASSERT_TRUE(waitReal([&] { return connecting.isCompleted(); }, 60s));
  ASSERT_TRUE(connecting.get()) << status() << selvane::testing::readFile(gatewayDir / "ocserv.log");
  EXPECT_EQ(service->state(), VpnState::connected);

  auto peer = peers::TunnelPeers::openConnect();
  // Checked first because the process id is dereferenced next.
  ASSERT_TRUE(peer->engineRunning());
  const pid_t engine = *peer->enginePid();
  const std::string interface = peer->interfaceName();
  // For a device that does not exist, ip complains on its error output, which run() drops. The
  // text is then empty and the name is not found, which is how the last check of this test sees
  // that the device is gone.
  const auto device = [&] { return run(QStringLiteral("ip"), {"-o", "link", "show", QString::fromStdString(interface)}); };
  EXPECT_NE(device().find(interface), std::string::npos)
      << "the tunnel device: " << run(QStringLiteral("ip"), {"-o", "link"});
  const auto json = nlohmann::json::parse(status());
  EXPECT_EQ(json["state"], "connected");
  EXPECT_EQ(json["tunnel_ip"].get<std::string>().rfind("10.77.0.", 0), 0u) << json.dump();
  // A datagram into the gateway's network leaves through the tunnel device.
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(9);
  ::inet_pton(AF_INET, "10.77.0.200", &target.sin_addr);
  // Nobody needs to receive it, since only the outgoing counter is read. The array is 19 bytes
  // with its terminating null, and the packet headers come on top, so the counter must reach at
  // least 19.
  const char datagram[] = "through the tunnel";
  ::sendto(udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
  ::close(udp);
  // Kept outside the condition so that a failure prints the last status read.
  std::string sample;
  EXPECT_TRUE(waitReal([&] {
    sample = status();
    return nlohmann::json::parse(sample)["bytes_out"].get<std::uint64_t>() >= sizeof datagram;
  })) << "the device's counters: " << sample;

  // The password reached the engine on its input only.
  const std::string cmdline = selvane::testing::readFile("/proc/" + std::to_string(engine) + "/cmdline");
  EXPECT_EQ(cmdline.find(node->ocPassword.value_or("?")), std::string::npos);
  // This and the next check also show that the command line was really read: an empty one would
  // pass the password check above.
  EXPECT_NE(cmdline.find("--passwd-on-stdin"), std::string::npos);
  EXPECT_NE(cmdline.find(node->ocServercert.value_or("?")), std::string::npos) << "the node's pin";

  auto disconnecting = service->disconnect();
  ASSERT_TRUE(waitReal([&] { return disconnecting.isCompleted() && service->state() == VpnState::disconnected; }));
  // The engine's end is awaited on its own, before the device is looked up, because the device
  // lasts as long as the engine holds it.
  EXPECT_TRUE(waitReal([&] { return selvane::testing::processEnded(engine); }));
  EXPECT_EQ(device().find(interface), std::string::npos) << "the device went with the engine";
}

TEST_F(OpenConnectE2eTest, AWrongPasswordIsDenied) {
  if (!isolated_) GTEST_SKIP() << "needs CAP_NET_ADMIN and network namespaces";
  startGateway();
  ASSERT_TRUE(waitReal([&] {
    return selvane::testing::readFile(gatewayDir / "ocserv.log").find("listening (TCP)") != std::string::npos;
  }));
  // Only the copy is changed. The gateway's passwd file was written from `node`, so it still
  // expects the right password.
  VpnServer wrong = *node;
  wrong.ocPassword = "not-the-password";
  auto connecting = service->connectToServer(wrong);
  ASSERT_TRUE(waitReal([&] { return connecting.isCompleted(); }, 60s));
  EXPECT_FALSE(connecting.get());
  // The status is read after the engine has stopped, so the reason must outlast the process.
  EXPECT_TRUE(waitReal([&] { return !peers::TunnelPeers::openConnect()->engineRunning(); }));
  EXPECT_NE(status().find("refused the login"), std::string::npos) << status();
}

// No gateway is started here, so a plain connection error would be possible too; the checks on the
// privilege's name tell the two apart.
TEST_F(OpenConnectE2eTest, WithoutThePrivilegeTheConnectEndsWithTheMissingPrivilege) {
  if (isolated_) GTEST_SKIP() << "runs with the privilege; the peer's own test covers the refusal";
  // Must exist before the connect, whose log lines it is to catch.
  selvane::testing::LogCapture log;
  auto connecting = service->connectToServer(*node);
  ASSERT_TRUE(waitReal([&] { return connecting.isCompleted(); }, 60s));
  EXPECT_FALSE(connecting.get());
  EXPECT_EQ(service->state(), VpnState::error);
  EXPECT_TRUE(log.contains("CAP_NET_ADMIN")) << log.text();
  // Not only the log: the reason the home and nodes pages show names it.
  ASSERT_TRUE(service->lastFailure());
  EXPECT_NE(service->lastFailure()->find("CAP_NET_ADMIN privilege"), std::string::npos) << *service->lastFailure();
  EXPECT_FALSE(peers::TunnelPeers::openConnect()->engineRunning());
}

}  // namespace
}  // namespace selvane::app::testing
