#pragma once

// The platform end of the v2ray channel pair: runs the installed v2ray with
// the app's client document on the loopback address, reports its stage,
// traffic (from the engine's statistics service) and errors (from its exit
// status and output), and stops it with the connection.
//
// "connected" means the path works: once the SOCKS port accepts, a real
// request goes through it, over the node, to the app's own API host, and only
// an answer within `probeTimeout` turns the stage to "connected". A node that
// does not carry it (a frozen server, a relay endpoint nobody answers) ends in
// "error" with the reason, and the engine is stopped.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/async/scheduler.h"
#include "toolkit/async/timer.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/method_channel.h"
#include "tunnel_peers/child_process.h"
#include "tunnel_peers/engine_peer.h"
#include "tunnel_peers/v2ray_document.h"

namespace selvane::peers {

class V2RayPeer final : public EnginePeer, public std::enable_shared_from_this<V2RayPeer> {
 public:
  static constexpr const char* kControlChannel = "com.selvanevpn.plexa.v2ray/vpncontrol";
  static constexpr const char* kStageChannel = "com.selvanevpn.plexa.v2ray/vpnstage";

  struct Options {
    // Replaces the SOCKS port of every document (tests run side by side).
    std::optional<int> socksPort;
    // How long the engine may take to open its SOCKS port.
    async::Duration readyTimeout = std::chrono::seconds(10);
    // Where the proving request goes; when none is given, the configuration
    // file's API_BASE_URL (the app's own API host) at connect time.
    std::optional<std::string> probeUrl;
    // How long the request through the node may take to be answered.
    std::chrono::seconds probeTimeout = std::chrono::seconds(8);
  };

  // The URL the proving request goes to, or why there is none.
  static std::optional<std::string> acceptableProbeUrl(const std::string& text);

  explicit V2RayPeer(Options options);
  ~V2RayPeer();

  void registerWith(channels::BinaryMessenger& messenger);
  // Ends a running engine at once (app exit).
  void shutdown();

  bool engineRunning() const override { return engine_ && engine_->running(); }
  std::optional<pid_t> enginePid() const;
  int socksPort() const { return plan_.socksPort; }

 private:
  void connect(const channels::EncodableValue& arguments, const channels::MethodResult& result) override;
  void disconnect(const channels::MethodResult& result) override;
  std::string statusText() override;
  void awaitReady();
  void proveThePath();
  void onProbeEnd(int status);
  void fail(std::string message);
  void onEngineExit(int status);
  void refreshTraffic();
  void forgetFiles();

  Options options_;
  std::unique_ptr<ChildProcess> engine_;
  std::unique_ptr<ChildProcess> statsQuery_;
  std::unique_ptr<ChildProcess> probe_;
  V2RayPlan plan_;
  std::filesystem::path configFile_;
  std::filesystem::path logFile_;
  std::filesystem::path statsFile_;
  std::filesystem::path caFile_;
  std::filesystem::path probeLog_;
  std::string probeUrl_;
  std::optional<std::string> error_;
  Traffic traffic_;
  bool stopping_ = false;
  bool replacing_ = false;  // a running engine is being replaced or shut down
  async::Timer readyTimer_;
  async::IoToken starting_;
  async::IoToken querying_;
  async::IoToken proving_;
};

}  // namespace selvane::peers
