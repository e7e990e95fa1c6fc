#pragma once

// The real OpenVPN engine: the profile's configuration, free of directives
// that run programs, in Debian's openvpn 2.6, driven through its management
// interface on a unix socket in the private runtime folder.
//
// - The configuration goes to a 0600 file there; credentials are answered
//   on the management socket when openvpn asks, never put on a command line
//   or in a file. Directives that write files or hand openvpn to someone
//   else (log, status, writepid, daemon, management ...) are left out.
// - Status: connecting until openvpn's CONNECTED, reasserting on its
//   RECONNECTING after that, disconnecting while stopping; disconnected when
//   the process has ended. Counters are openvpn's byte counts (packets 0).
// - An AUTH_FAILED ends with "AUTH_FAILED: ..." as lastError; any other end
//   that was not asked for with openvpn's own last error.
// - openvpn runs in a process group of its own that dies with the
//   extension; its pid, socket and gateway routes are recorded, so the next
//   extension removes what a crash left.
// - DNS the server pushes is set through systemd-resolved where it runs.

#include <QLocalSocket>
#include <QTimer>
#include <memory>

#include "netext/extensions/engine_process.h"
#include "netext/extensions/system_dns.h"
#include "netext/extensions/tunnel_extension.h"

namespace selvane::netext::extension {

class OpenVpnEngine final : public TunnelEngine {
 public:
  OpenVpnEngine(ExtensionContext context, std::unique_ptr<TunnelRecorder> recorder);
  ~OpenVpnEngine() override;

  void cleanLeftovers() override;
  void start(const StartRequest& request, const std::optional<std::string>& failure) override;
  std::optional<Data> message(const Data& data, std::int64_t now) override;
  void tick(std::int64_t now) override;
  void drop(std::int64_t now) override;
  void reassert(std::int64_t now) override;
  void stall() override {}
  void stop(std::int64_t now) override;

  // The configuration as openvpn gets it: without what writes files or
  // takes the process elsewhere, and without "client-cert-not-required" (a
  // server option openvpn ends on in a client). Dropped names in `dropped`.
  static std::string runnableConfiguration(const std::string& config, std::vector<std::string>* dropped);

 private:
  void connectManagement();
  void onManagementLine(const std::string& line);
  // Reads what the management socket holds and hands over each whole line.
  void readManagement();
  void send(const std::string& command);
  void onProcessExit(int code, bool crashed);
  void halt(std::optional<std::string> error);
  void end(const std::optional<std::string>& error);
  void teardown();
  void saveRecord();
  std::string lastErrorOfItsOutput() const;
  // Whether openvpn's own output tells of a refused login.
  bool refusedLoginInItsOutput() const;

  ExtensionContext context_;
  std::unique_ptr<TunnelRecorder> recorder_;
  std::filesystem::path configFile_;
  std::filesystem::path socketFile_;
  std::filesystem::path recordFile_;
  std::filesystem::path logFile_;
  std::uintmax_t logOffset_ = 0;
  std::unique_ptr<EngineProcess> process_;
  std::unique_ptr<QLocalSocket> management_;
  QTimer retry_;
  QTimer killTimer_;
  std::string buffer_;
  std::optional<std::string> username_;
  std::optional<std::string> password_;
  EngineRecord record_;
  SystemDns dns_;
  TunnelDns pushedDns_;
  std::string device_;
  Counters counters_;
  std::int64_t connectedAt_ = 0;
  bool everConnected_ = false;
  bool stopping_ = false;
  std::optional<std::string> endError_;  // what the end reports, once known
  std::string lastProblem_;  // openvpn's last error or warning line
};

}  // namespace selvane::netext::extension
