#pragma once

// A real WireGuard peer for the tests: two network namespaces of our own
// joined by a veth pair (10.232.0.1 here, 10.232.0.2 there), the peer's
// wireguard-go in the server namespace (tunnel address 10.232.1.1), keys
// from `wg genkey`. The test's thread enters the client namespace for the
// lab's life, so every process it starts (the framework's extensions, ping)
// lives there and the machine's own routes are never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "netext/extensions/wireguard_device.h"
#include "tests/support/temp_dir.h"

namespace selvane::netext::testing {

namespace wg = extension::wireguard;

inline std::string trimmedOutput(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs a program with `input` on its standard input; its output.
inline std::string runWithInput(const std::string& program, const std::vector<std::string>& arguments,
                                const std::string& input) {
  QProcess process;
  QStringList list;
  for (const auto& a : arguments) list << QString::fromStdString(a);
  process.start(QString::fromStdString(program), list);
  process.write(input.data(), static_cast<qint64>(input.size()));
  process.closeWriteChannel();
  process.waitForFinished(10000);
  return trimmedOutput(process.readAllStandardOutput().toStdString());
}

// Polls `done` until it holds or `bound` passes (real time: a real peer answers in real time).
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class WireGuardLab {
 public:
  static constexpr const char* kPeerTunnelAddress = "10.232.1.1";
  static constexpr const char* kOwnTunnelAddress = "10.232.1.2";
  static constexpr const char* kPeerAddress = "10.232.0.2";

  // Why the lab cannot run here, if it cannot.
  static std::optional<std::string> unavailable() {
    if (::geteuid() != 0) return "needs root (network namespaces and tunnel devices)";
    for (const char* tool : {"ip", "wg", "wireguard-go", "ping"}) {
      if (!wg::systemTool(tool)) return std::string(tool) + " is not installed (scripts/setup)";
    }
    return std::nullopt;
  }

  WireGuardLab() {
    const std::string tag = std::to_string(::getpid() % 100000);
    client_ = "svwgt-c" + tag;
    server_ = "svwgt-s" + tag;
    device_ = "svts" + tag;
    ip_ = *wg::systemTool("ip");
    wg_ = *wg::systemTool("wg");
    cleanNamespaces();
    must({"netns", "add", client_});
    must({"netns", "add", server_});
    const std::string here = "svwgt-vc" + tag;
    const std::string there = "svwgt-vs" + tag;
    must({"link", "add", here, "type", "veth", "peer", "name", there});
    must({"link", "set", here, "netns", client_});
    must({"link", "set", there, "netns", server_});
    must({"-n", client_, "address", "add", "10.232.0.1/30", "dev", here});
    must({"-n", server_, "address", "add", "10.232.0.2/30", "dev", there});
    for (const auto& [ns, dev] : {std::pair{client_, here}, std::pair{server_, there}}) {
      must({"-n", ns, "link", "set", dev, "up"});
      must({"-n", ns, "link", "set", "lo", "up"});
    }
    serverKey_ = trimmedOutput(wg::runCommand(wg_, {"genkey"}).output);
    serverPublic_ = runWithInput(wg_, {"pubkey"}, serverKey_ + "\n");
    clientKey_ = trimmedOutput(wg::runCommand(wg_, {"genkey"}).output);
    clientPublic_ = runWithInput(wg_, {"pubkey"}, clientKey_ + "\n");

    peer_.setProgram(QString::fromStdString(ip_));
    peer_.setArguments({"netns", "exec", QString::fromStdString(server_), "wireguard-go", "-f",
                        QString::fromStdString(device_)});
    peer_.setProcessChannelMode(QProcess::ForwardedChannels);
    peer_.start();
    EXPECT_TRUE(eventually([&] { return inServer({"link", "show", "dev", device_}).ok() &&
                                        std::filesystem::exists("/var/run/wireguard/" + device_ + ".sock"); }))
        << "the peer's wireguard-go did not come up";
    const auto conf = dir_ / "peer.conf";
    selvane::testing::writeFile(conf, "[Interface]\nPrivateKey = " + serverKey_ + "\nListenPort = 51820\n[Peer]\nPublicKey = " +
                                          clientPublic_ + "\nAllowedIPs = 10.232.1.2/32\n");
    EXPECT_TRUE(wg::runCommand(ip_, {"netns", "exec", server_, "wg", "setconf", device_, conf.string()}).ok());
    must({"-n", server_, "address", "add", "10.232.1.1/24", "dev", device_});
    must({"-n", server_, "link", "set", "dev", device_, "up"});

    ownNamespace_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + client_).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(target, 0);
    EXPECT_EQ(::setns(target, CLONE_NEWNET), 0) << "cannot enter the client namespace";
    ::close(target);
  }

  ~WireGuardLab() {
    if (ownNamespace_ >= 0) {
      ::setns(ownNamespace_, CLONE_NEWNET);
      ::close(ownNamespace_);
    }
    peer_.terminate();
    if (!peer_.waitForFinished(3000)) peer_.kill();
    peer_.waitForFinished(3000);
    cleanNamespaces();
  }

  WireGuardLab(const WireGuardLab&) = delete;
  WireGuardLab& operator=(const WireGuardLab&) = delete;

  // The client's configuration as a provider would hand it out.
  std::string clientConfig(const std::string& allowedIps = "10.232.1.0/24", const std::string& extra = "") const {
    return "[Interface]\nPrivateKey = " + clientKey_ + "\nAddress = 10.232.1.2/32\nDNS = 10.232.1.1\n" + extra +
           "\n[Peer]\nPublicKey = " + serverPublic_ + "\nEndpoint = 10.232.0.2:51820\nAllowedIPs = " + allowedIps + "\n";
  }

  // One ping to the peer's tunnel address from the client namespace.
  bool pingPeer() const {
    return wg::runCommand(*wg::systemTool("ping"), {"-c", "1", "-W", "3", kPeerTunnelAddress}).ok();
  }

  // The WireGuard interfaces in the client namespace (ours are "svwg<N>").
  std::vector<std::string> clientDevices() const {
    std::vector<std::string> out;
    for (int n = 0; n < 100; ++n) {
      const std::string name = "svwg" + std::to_string(n);
      if (::if_nametoindex(name.c_str()) != 0) out.push_back(name);
    }
    return out;
  }

  // `ip rule` of the client namespace in one family.
  std::string rules(const char* family) const { return wg::runCommand(ip_, {family, "rule", "show"}).output; }

  // Whether a wireguard-go process for a client device runs.
  static bool clientUserspaceRuns() {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
      std::ifstream comm(it->path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name != "wireguard-go") continue;
      std::ifstream cmdline(it->path() / "cmdline");
      std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
      if (arguments.find(std::string(1, '\0') + "svwg") != std::string::npos) return true;
    }
    return false;
  }

  const std::string& clientNamespace() const { return client_; }

 private:
  wg::CommandResult inServer(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"-n", server_});
    return wg::runCommand(ip_, arguments);
  }
  void must(const std::vector<std::string>& arguments) const {
    const auto result = wg::runCommand(ip_, arguments);
    EXPECT_TRUE(result.ok()) << "ip " << ::testing::PrintToString(arguments) << ": " << result.errors;
  }
  void cleanNamespaces() const {
    for (const auto& ns : {client_, server_}) {
      if (std::filesystem::exists("/run/netns/" + ns)) wg::runCommand(ip_, {"netns", "delete", ns});
    }
  }

  selvane::testing::TempDir dir_;
  std::string client_, server_, device_, ip_, wg_;
  std::string serverKey_, serverPublic_, clientKey_, clientPublic_;
  QProcess peer_;
  int ownNamespace_ = -1;
};

}  // namespace selvane::netext::testing
