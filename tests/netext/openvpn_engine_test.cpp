// The OpenVPN extension with the real engine: a real openvpn client, started
// by the framework's extension process, against a real openvpn server in a
// network namespace of the test's own (UDP and TCP), with a small PKI made
// here. Needs root (namespaces, tunnel devices); skipped otherwise.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <filesystem>

#include "netext/app_group_store.h"
#include "netext/extensions/engine_process.h"
#include "netext/notification_center.h"
#include "tests/netext/netext_fixture.h"
#include "tests/support/process_state.h"
#include "toolkit/async/timer.h"

namespace selvane::netext {
namespace {

using namespace std::chrono_literals;
using testing::NetextTest;

constexpr const char* kLabUser = "lab-user-Quokka";
constexpr const char* kLabPassword = "lab-pass-Wombat-4417";
constexpr const char* kServerAddress = "10.231.0.1";
constexpr const char* kClientAddress = "10.231.0.2";

std::string runCommand(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  process.waitForFinished(20000);
  if (exitCode) *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return process.readAll().toStdString();
}

// The tunnel devices of this network namespace (sysfs shows another's).
std::vector<std::string> tunDevices() {
  std::vector<std::string> out;
  const std::string table = selvane::testing::readFile("/proc/self/net/dev");
  std::size_t start = 0;
  while (start < table.size()) {
    auto end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(start, end - start);
    start = end + 1;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto first = line.find_first_not_of(' ');
    const std::string name = line.substr(first, colon - first);
    if (name.rfind("tun", 0) == 0) out.push_back(name);
  }
  return out;
}

// The openvpn processes started for this test's data folder (the lab's
// servers and any other test's openvpn are not among them).
std::vector<pid_t> clientOpenVpns(const std::filesystem::path& dataFolder) {
  std::vector<pid_t> out;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm = selvane::testing::readFile(it->path() / "comm");
    const std::string cmdline = selvane::testing::readFile(it->path() / "cmdline");
    const auto pid = static_cast<pid_t>(std::stol(entry));
    if (comm == "openvpn\n" && cmdline.find(dataFolder.string()) != std::string::npos &&
        !selvane::testing::processEnded(pid)) {
      out.push_back(pid);
    }
  }
  return out;
}

// The lab: this test process in a network namespace of its own, a second
// namespace for the server joined by a veth pair, and openvpn servers for
// UDP (subnet 10.231.8.0/24) and TCP (10.231.9.0/24) that accept one user.
class OpenVpnLab {
 public:
  static std::optional<std::string> missing() {
    if (::geteuid() != 0) return "needs root (network namespaces and tunnel devices)";
    for (const char* tool : {"openvpn", "openssl", "ip", "ping"}) {
      if (QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}).isEmpty()) {
        return std::string("needs ") + tool;
      }
    }
    return std::nullopt;
  }

  OpenVpnLab() {
    // Everything of the client (its device and routes) stays in a namespace
    // that ends with this process.
    if (::unshare(CLONE_NEWNET) != 0) {
      problem_ = "cannot make a network namespace";
      return;
    }
    namespace_ = "selvane-ovpnlab-" + std::to_string(::getpid());
    const QString ns = QString::fromStdString(namespace_);
    int code = 0;
    runCommand("ip", {"link", "set", "lo", "up"});
    runCommand("ip", {"netns", "add", ns}, &code);
    if (code != 0) {
      problem_ = "ip netns add failed";
      return;
    }
    runCommand("ip", {"link", "add", "ovlab-c", "type", "veth", "peer", "name", "ovlab-s", "netns", ns});
    runCommand("ip", {"addr", "add", QString(kClientAddress) + "/24", "dev", "ovlab-c"});
    runCommand("ip", {"link", "set", "ovlab-c", "up"});
    runCommand("ip", {"netns", "exec", ns, "ip", "link", "set", "lo", "up"});
    runCommand("ip", {"netns", "exec", ns, "ip", "addr", "add", QString(kServerAddress) + "/24", "dev", "ovlab-s"});
    runCommand("ip", {"netns", "exec", ns, "ip", "link", "set", "ovlab-s", "up"});
    makePki();
    for (const bool tcp : {false, true}) {
      if (!startServer(tcp)) return;
    }
  }

  ~OpenVpnLab() {
    for (auto& server : servers_) {
      if (server->state() != QProcess::NotRunning) {
        server->terminate();
        if (!server->waitForFinished(5000)) server->kill();
        server->waitForFinished(5000);
      }
    }
    if (!namespace_.empty()) runCommand("ip", {"netns", "delete", QString::fromStdString(namespace_)});
  }

  const std::optional<std::string>& problem() const { return problem_; }

  // A client configuration as a node would carry it.
  std::string clientConfig(bool tcp) const {
    return std::string("client\ndev tun\nproto ") + (tcp ? "tcp-client" : "udp") + "\nremote " + kServerAddress + " " +
           (tcp ? "11950" : "11940") +
           "\nnobind\nremote-cert-tls server\nauth-user-pass\nconnect-retry 1\nverb 3\n<ca>\n" +
           selvane::testing::readFile(dir_ / "ca.crt") + "</ca>\n";
  }
  static const char* serverTunnelAddress(bool tcp) { return tcp ? "10.231.9.1" : "10.231.8.1"; }

 private:
  void makePki() {
    const QString d = QString::fromStdString(dir_.path().string());
    runCommand("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", d + "/ca.key", "-out", d + "/ca.crt", "-days", "2", "-subj", "/CN=Selvane Lab CA"});
    runCommand("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                           d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=selvane-lab-server"});
    selvane::testing::writeFile(dir_ / "server.ext",
                                "extendedKeyUsage=serverAuth\nkeyUsage=digitalSignature,keyAgreement\n");
    runCommand("openssl", {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
                           "-CAcreateserial", "-out", d + "/server.crt", "-days", "2", "-extfile", d + "/server.ext"});
    // The server's own check of the one user (the lab's server, not the client's configuration).
    selvane::testing::writeFile(dir_ / "check.sh", std::string("#!/bin/sh\n[ \"$(sed -n 1p \"$1\")\" = '") + kLabUser +
                                                       "' ] && [ \"$(sed -n 2p \"$1\")\" = '" + kLabPassword + "' ]\n");
    std::filesystem::permissions(dir_ / "check.sh", std::filesystem::perms::owner_all);
  }

  bool startServer(bool tcp) {
    const std::string d = dir_.path().string();
    const std::string name = tcp ? "server-tcp" : "server-udp";
    selvane::testing::writeFile(dir_ / (name + ".conf"),
                                std::string("dev tun\nproto ") + (tcp ? "tcp-server" : "udp") + "\nlocal " +
                                    kServerAddress + "\nport " + (tcp ? "11950" : "11940") +
                                    "\ntopology subnet\nserver " + (tcp ? "10.231.9.0" : "10.231.8.0") +
                                    " 255.255.255.0\nca " + d + "/ca.crt\ncert " + d + "/server.crt\nkey " + d +
                                    "/server.key\ndh none\nverify-client-cert none\nusername-as-common-name\n"
                                    "script-security 2\nauth-user-pass-verify " + d + "/check.sh via-file\n"
                                    "tmp-dir " + d + "\npush \"dhcp-option DNS " + serverTunnelAddress(tcp) +
                                    "\"\nkeepalive 10 60\nverb 3\n");
    auto server = std::make_unique<QProcess>();
    server->setProcessChannelMode(QProcess::MergedChannels);
    server->start("ip", {"netns", "exec", QString::fromStdString(namespace_), "openvpn", "--config",
                         QString::fromStdString(d + "/" + name + ".conf")});
    std::string output;
    while (output.find("Initialization Sequence Completed") == std::string::npos) {
      if (!server->waitForReadyRead(15000)) {
        problem_ = "the lab's openvpn server did not start: " + output + server->readAll().toStdString();
        return false;
      }
      output += server->readAll().toStdString();
    }
    servers_.push_back(std::move(server));
    return true;
  }

  selvane::testing::TempDir dir_;
  std::string namespace_;
  std::optional<std::string> problem_;
  std::vector<std::unique_ptr<QProcess>> servers_;
};

class OpenVpnEngineTest : public NetextTest {
 protected:
  static void SetUpTestSuite() {
    if (auto why = OpenVpnLab::missing()) return;
    lab_ = new OpenVpnLab();
  }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }

  void SetUp() override {
    if (auto why = OpenVpnLab::missing()) GTEST_SKIP() << "the real OpenVPN tunnel " << *why;
    ASSERT_TRUE(lab_);
    ASSERT_FALSE(lab_->problem()) << *lab_->problem();
    loop.setRealTimeLimit(60s);
    useRealEngines();
    token = NotificationCenter::defaultCenter().addObserver(kNEVPNStatusDidChange, nullptr, nullptr,
                                                            [this](const Notification& n) {
                                                              auto* c = dynamic_cast<const NEVPNConnection*>(n.object.get());
                                                              statuses.push_back(c->status());
                                                            });
  }

  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(token);
    if (framework) {
      auto ended = framework->stopAllTunnels();
      waitReal([&] { return ended.isCompleted(); });
    }
  }

  void useRealEngines(std::optional<std::map<std::string, ExtensionInfo>> extensions = std::nullopt) {
    framework.reset();
    auto o = options();
    o.simulatedTunnels = false;
    o.extensions = std::move(extensions);
    framework = std::make_unique<VpnFramework>(o);
    loop.run(framework->ready());
  }

  // Runs the loop with virtual time following the real clock, as an app does.
  bool waitReal(const std::function<bool()>& done, async::Duration limit = 40s) {
    auto io = async::Scheduler::current().beginIo();
    auto tick = async::Timer::periodic(20ms, [](async::Timer&) {});
    const bool ok = loop.runUntil(done, limit);
    tick.cancel();
    return ok;
  }

  std::shared_ptr<NETunnelProviderManager> profile(bool tcp, const std::string& password = kLabPassword) {
    return saveProfile("Selvane VPN Connection", kOpenVpnExtensionBundleId,
                       {{"config", utf8Data(lab_->clientConfig(tcp) + "client-cert-not-required")},
                        {"groupIdentifier", utf8Data(kOpenVpnAppGroup)},
                        {"username", utf8Data(kLabUser)},
                        {"password", utf8Data(password)}});
  }

  void start(const NETunnelProviderManager& manager, const std::string& password = kLabPassword) {
    manager.connection()->startVPNTunnel(
        StartOptions{{"username", std::string(kLabUser)}, {"password", password}});
  }

  std::optional<std::string> stored(const std::string& key) {
    return AppGroupStore::suite(kOpenVpnAppGroup)->stringForKey(key);
  }

  std::optional<std::string> statistics(const NETunnelProviderManager& manager) {
    bool done = false;
    std::optional<std::string> text;
    manager.session()->sendProviderMessage(utf8Data("OPENVPN_STATS"), [&](const std::optional<Data>& reply) {
      if (reply) text = utf8String(*reply);
      done = true;
    });
    waitReal([&] { return done; });
    return text;
  }

  static std::uint64_t bytesIn(const std::string& traffic) {
    const auto cut = traffic.rfind('_');
    const auto before = traffic.rfind('_', cut - 1);
    return std::stoull(traffic.substr(before + 1, cut - before - 1));
  }

  // Nothing of a tunnel is left: no openvpn, no tunnel device, no
  // configuration or record in the runtime folder.
  void expectNothingLeft(bool files = true) {
    EXPECT_TRUE(waitReal([&] { return clientOpenVpns(dir.path()).empty(); }, 20s)) << "an openvpn still runs";
    EXPECT_TRUE(tunDevices().empty()) << tunDevices().front();
    if (!files) return;
    const auto run = dir.path() / "netext" / "run";
    EXPECT_FALSE(std::filesystem::exists(run / "openvpn-engine.json"));
    std::error_code error;
    for (std::filesystem::directory_iterator it(run, error), end; !error && it != end; it.increment(error)) {
      EXPECT_FALSE(it->path().string().ends_with(".ovpn")) << it->path();
    }
  }

  static inline OpenVpnLab* lab_ = nullptr;
  ObserverToken token;
  std::vector<NEVPNStatus> statuses;
};

// Connected only at openvpn's CONNECTED, traffic counted from the bytes a
// ping really sends through the tunnel, and nothing left after a stop.
TEST_F(OpenVpnEngineTest, UdpAndTcpTunnelsCarryTrafficAndLeaveNothingBehind) {
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    auto manager = profile(tcp);
    statuses.clear();
    start(*manager);
    ASSERT_TRUE(waitReal([&] { return manager->connection()->status() == NEVPNStatus::connected; }))
        << stored("lastError").value_or("") << selvane::testing::readFile(dir.path() / "netext/run/extension.log");
    EXPECT_EQ(statuses.front(), NEVPNStatus::connecting);
    EXPECT_EQ(stored("vpnStage"), "CONNECTED");
    ASSERT_EQ(tunDevices().size(), 1u) << "the client's own device, up before \"connected\"";

    const std::string before = statistics(*manager).value_or("");
    ASSERT_FALSE(before.empty());
    int code = 0;
    const std::string ping = runCommand("ping", {"-c", "3", "-i", "0.2", "-W", "3", lab_->serverTunnelAddress(tcp)}, &code);
    EXPECT_EQ(code, 0) << ping;
    // openvpn counts once a second; the three replies (84 bytes each and the
    // tunnel's framing) show up in the next counts.
    EXPECT_TRUE(waitReal([&] { return bytesIn(statistics(*manager).value_or(before)) >= bytesIn(before) + 3 * 84; }));
    EXPECT_EQ(stored("connectionUpdate").value_or("").substr(0, 19), stored("connected_on"));

    auto ended = framework->stopAllTunnels();
    ASSERT_TRUE(waitReal([&] { return ended.isCompleted(); }));
    EXPECT_EQ(manager->connection()->status(), NEVPNStatus::disconnected);
    EXPECT_EQ(stored("lastError"), std::nullopt);
    expectNothingLeft();
  }
}

TEST_F(OpenVpnEngineTest, AWrongPasswordEndsWithTheAuthFailure) {
  auto manager = profile(false, "not-the-password");
  statuses.clear();
  start(*manager, "not-the-password");
  ASSERT_TRUE(waitReal([&] { return stored("vpnStage") == "DISCONNECTED"; }));
  ASSERT_TRUE(waitReal([&] { return manager->connection()->status() == NEVPNStatus::disconnected; }));
  EXPECT_EQ(stored("lastError").value_or("").rfind("AUTH_FAILED: ", 0), 0u) << stored("lastError").value_or("");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), NEVPNStatus::connected), 0);
  expectNothingLeft();
}

// A crash of the extension takes its openvpn with it; the next app process
// shows what is really there (nothing), and the next start clears the
// files the crash left.
TEST_F(OpenVpnEngineTest, AKilledExtensionLeavesNoTunnel) {
  auto manager = profile(false);
  start(*manager);
  ASSERT_TRUE(waitReal([&] { return manager->connection()->status() == NEVPNStatus::connected; }));
  auto killed = framework->killTunnelProcess();
  ASSERT_TRUE(waitReal([&] { return killed.isCompleted(); }));
  expectNothingLeft(false);
  useRealEngines();
  auto again = loadAll().front();
  EXPECT_EQ(again->connection()->status(), NEVPNStatus::disconnected);
  start(*again);
  ASSERT_TRUE(waitReal([&] { return again->connection()->status() == NEVPNStatus::connected; }));
  again->connection()->stopVPNTunnel();
  ASSERT_TRUE(waitReal([&] { return again->connection()->status() == NEVPNStatus::disconnected; }));
  expectNothingLeft();
}

// An app that ends (or is killed) leaves its tunnel to the system: the next
// app process finds it connected and still carrying traffic, and its stop
// ends everything.
TEST_F(OpenVpnEngineTest, ARestartedAppFindsTheRealTunnel) {
  auto manager = profile(true);
  start(*manager);
  ASSERT_TRUE(waitReal([&] { return manager->connection()->status() == NEVPNStatus::connected; }));
  useRealEngines();
  auto found = loadAll().front();
  EXPECT_EQ(found->connection()->status(), NEVPNStatus::connected);
  int code = 0;
  runCommand("ping", {"-c", "1", "-W", "3", lab_->serverTunnelAddress(true)}, &code);
  EXPECT_EQ(code, 0);
  found->connection()->stopVPNTunnel();
  ASSERT_TRUE(waitReal([&] { return found->connection()->status() == NEVPNStatus::disconnected; }));
  expectNothingLeft();
}

// Without the network capability nothing starts, and the user learns why.
TEST_F(OpenVpnEngineTest, WithoutTheNetworkCapabilityTheConnectEndsWithThePrivilegeError) {
  if (QStandardPaths::findExecutable("setpriv").isEmpty()) GTEST_SKIP() << "needs setpriv";
  const auto wrapper = dir.path() / "unprivileged-extension";
  const auto real = VpnFramework::defaultExtensions().at(kOpenVpnExtensionBundleId);
  selvane::testing::writeFile(wrapper, "#!/bin/sh\nexec setpriv --inh-caps=-net_admin --bounding-set=-net_admin -- '" +
                                           real.executable.string() + "' \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  auto extensions = VpnFramework::defaultExtensions();
  extensions[kOpenVpnExtensionBundleId].executable = wrapper;
  useRealEngines(extensions);

  auto manager = profile(false);
  start(*manager);
  ASSERT_TRUE(waitReal([&] { return stored("vpnStage") == "DISCONNECTED"; }));
  ASSERT_TRUE(waitReal([&] { return manager->connection()->status() == NEVPNStatus::disconnected; }));
  const std::string error = stored("lastError").value_or("");
  EXPECT_NE(error.find("CAP_NET_ADMIN"), std::string::npos) << error;
  EXPECT_NE(error.find("root"), std::string::npos) << error;
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), NEVPNStatus::connected), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "netext" / "run" / "openvpn.log")) << "openvpn never started";
  expectNothingLeft();
}

}  // namespace
}  // namespace selvane::netext
