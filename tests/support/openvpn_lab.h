#pragma once

// A lab for real OpenVPN tunnels: the test process in a network namespace of
// its own, a second namespace for the servers joined by a veth pair
// (10.231.0.0/24), a small PKI made with openssl, and openvpn servers for UDP
// (tunnel subnet 10.231.8.0/24) and TCP (10.231.9.0/24) that accept one
// user. Needs root; `missing()` says why it cannot run.
#include <sched.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace selvane::testing {

constexpr const char* kLabUser = "lab-user-Quokka";
constexpr const char* kLabPassword = "lab-pass-Wombat-4417";
constexpr const char* kLabServerAddress = "10.231.0.1";
constexpr const char* kLabClientAddress = "10.231.0.2";

inline std::string runCommand(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  process.waitForFinished(20000);
  if (exitCode) *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return process.readAll().toStdString();
}

// The tunnel devices of this network namespace (sysfs shows another's).
inline std::vector<std::string> tunDevices() {
  std::vector<std::string> out;
  const std::string table = readFile("/proc/self/net/dev");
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
inline std::vector<pid_t> clientOpenVpns(const std::filesystem::path& dataFolder) {
  std::vector<pid_t> out;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm = readFile(it->path() / "comm");
    const std::string cmdline = readFile(it->path() / "cmdline");
    const auto pid = static_cast<pid_t>(std::stol(entry));
    if (comm == "openvpn\n" && cmdline.find(dataFolder.string()) != std::string::npos &&
        !processEnded(pid)) {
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
    runCommand("ip", {"addr", "add", QString(kLabClientAddress) + "/24", "dev", "ovlab-c"});
    runCommand("ip", {"link", "set", "ovlab-c", "up"});
    runCommand("ip", {"netns", "exec", ns, "ip", "link", "set", "lo", "up"});
    runCommand("ip", {"netns", "exec", ns, "ip", "addr", "add", QString(kLabServerAddress) + "/24", "dev", "ovlab-s"});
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
    return std::string("client\ndev tun\nproto ") + (tcp ? "tcp-client" : "udp") + "\nremote " + kLabServerAddress + " " +
           (tcp ? "11950" : "11940") +
           "\nnobind\nremote-cert-tls server\nauth-user-pass\nconnect-retry 1\nverb 3\n<ca>\n" +
           readFile(dir_ / "ca.crt") + "</ca>\n";
  }
  static const char* serverTunnelAddress(bool tcp) { return tcp ? "10.231.9.1" : "10.231.8.1"; }

 private:
  void makePki() {
    const QString d = QString::fromStdString(dir_.path().string());
    runCommand("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", d + "/ca.key", "-out", d + "/ca.crt", "-days", "2", "-subj", "/CN=Selvane Lab CA"});
    runCommand("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                           d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=selvane-lab-server"});
    writeFile(dir_ / "server.ext",
                                "extendedKeyUsage=serverAuth\nkeyUsage=digitalSignature,keyAgreement\n");
    runCommand("openssl", {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
                           "-CAcreateserial", "-out", d + "/server.crt", "-days", "2", "-extfile", d + "/server.ext"});
    // The server's own check of the one user (the lab's server, not the client's configuration).
    writeFile(dir_ / "check.sh", std::string("#!/bin/sh\n[ \"$(sed -n 1p \"$1\")\" = '") + kLabUser +
                                                       "' ] && [ \"$(sed -n 2p \"$1\")\" = '" + kLabPassword + "' ]\n");
    std::filesystem::permissions(dir_ / "check.sh", std::filesystem::perms::owner_all);
  }

  bool startServer(bool tcp) {
    const std::string d = dir_.path().string();
    const std::string name = tcp ? "server-tcp" : "server-udp";
    writeFile(dir_ / (name + ".conf"),
                                std::string("dev tun\nproto ") + (tcp ? "tcp-server" : "udp") + "\nlocal " +
                                    kLabServerAddress + "\nport " + (tcp ? "11950" : "11940") +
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

  TempDir dir_;
  std::string namespace_;
  std::optional<std::string> problem_;
  std::vector<std::unique_ptr<QProcess>> servers_;
};

}  // namespace selvane::testing
