#pragma once

// The platform end of the openconnect channel pair: runs the installed
// openconnect with the app's server, user, group and certificate pin when
// this process may create a tunnel device (root or CAP_NET_ADMIN), and
// answers a clear error naming the missing privilege otherwise. The password
// goes to the engine on its standard input, never on its command line.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/scheduler.h"
#include "toolkit/async/timer.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/method_channel.h"
#include "tunnel_peers/child_process.h"
#include "tunnel_peers/engine_peer.h"

namespace selvane::peers {

// What a connect of the app asks the engine for, checked.
struct OpenConnectRequest {
  std::string serverUrl;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> authGroup;
  std::optional<std::string> serverCert;
};

// Reads the app's connect arguments; throws std::invalid_argument naming the
// bad value (never its content, which may be a secret).
OpenConnectRequest readOpenConnectRequest(const channels::EncodableValue& arguments);

// The engine's command line for a request (no secret on it).
std::vector<std::string> openConnectArguments(const OpenConnectRequest& request, const std::string& interface,
                                              const std::optional<std::filesystem::path>& caFile);

// What the engine reads on its standard input: the password and a line end.
std::string openConnectInput(const OpenConnectRequest& request);

// The privilege this process lacks to create a tunnel device, or none.
std::optional<std::string> missingTunnelPrivilege();

class OpenConnectPeer final : public EnginePeer, public std::enable_shared_from_this<OpenConnectPeer> {
 public:
  static constexpr const char* kControlChannel = "com.selvanevpn.plexa.openconnect/vpncontrol";
  static constexpr const char* kStageChannel = "com.selvanevpn.plexa.openconnect/vpnstage";

  struct Options {
    // Whether the process may create a tunnel device; the default asks the system.
    std::function<std::optional<std::string>()> missingPrivilege = missingTunnelPrivilege;
    async::Duration connectTimeout = std::chrono::seconds(30);
  };

  explicit OpenConnectPeer(Options options);
  ~OpenConnectPeer();

  void registerWith(channels::BinaryMessenger& messenger);
  void shutdown();

  bool engineRunning() const override { return engine_ && engine_->running(); }
  std::optional<pid_t> enginePid() const;
  const std::string& interfaceName() const { return interface_; }

 private:
  void connect(const channels::EncodableValue& arguments, const channels::MethodResult& result) override;
  void disconnect(const channels::MethodResult& result) override;
  std::string statusText() override;
  void watchOutput();
  void readOutput();
  void onEngineExit(int status);
  void forgetFiles();

  Options options_;
  std::unique_ptr<ChildProcess> engine_;
  std::filesystem::path logFile_;
  std::filesystem::path caFile_;
  std::size_t readUpTo_ = 0;
  std::string interface_;
  std::optional<std::string> tunnelIp_;
  std::optional<std::string> error_;
  bool refused_ = false;
  bool stopping_ = false;
  async::Timer outputTimer_;
  async::IoToken starting_;
};

}  // namespace selvane::peers
