#pragma once

// The common body of the simulated packet-tunnel extensions: a local-socket
// server for the framework (one client at a time; a new one replaces the
// old), the scenario that decides how the tunnel behaves, and counters that
// move only when the framework ticks or a statistics message arrives; the
// extensions keep no clock of their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "netext/provider_value.h"
#include "netext/tunnel_wire.h"
#include "netext/vpn_framework.h"
#include "netext/vpn_status.h"

namespace selvane::netext::extension {

struct Counters {
  std::uint64_t packetsIn = 0;
  std::uint64_t packetsOut = 0;
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  void advance();
};

// One tunnel's life. The kinds of tunnel differ only in what they write to
// their app group (the hooks below) and in what they accept as configuration.
class TunnelEngine {
 public:
  using StatusSink = std::function<void(NEVPNStatus)>;

  // `appGroup`: the group this extension may use when its profile names none.
  TunnelEngine(std::string appGroup, StatusSink sink) : appGroup_(std::move(appGroup)), sink_(std::move(sink)) {}
  virtual ~TunnelEngine() = default;

  NEVPNStatus status() const { return status_; }
  // The process should end once the current reply is out.
  bool finished() const { return finished_; }

  void start(const wire::Json& request);
  // The answer to a provider message, if any.
  std::optional<Data> message(const Data& data, std::int64_t now);
  void tick(std::int64_t now);
  void drop(std::int64_t now);
  void reassert(std::int64_t now);
  void stall();
  void stop(std::int64_t now);

 protected:
  // Takes in the provider configuration and the start options; the failure
  // text when they cannot run a tunnel.
  virtual std::optional<std::string> configure(const ProviderConfiguration& configuration,
                                               const StartOptions& options) = 0;
  // The configuration text, for the scenario directive.
  virtual std::string configurationText(const ProviderConfiguration& configuration) const = 0;
  virtual void wroteConnecting() = 0;
  virtual void wroteConnected() = 0;
  virtual void wroteCounters(std::int64_t now) = 0;
  virtual void wroteReasserting() = 0;
  virtual void wroteDisconnecting() = 0;
  // `error`: why it ended, when it did not end on request.
  virtual void wroteDisconnected(const std::optional<std::string>& error) = 0;
  virtual std::optional<Data> answer(const Data& message, std::int64_t now) = 0;

  void report(NEVPNStatus status);
  void advance(std::int64_t now);
  void end(const std::optional<std::string>& error);

  std::string appGroup_;
  std::optional<std::string> usedGroup_;
  Counters counters_;
  std::int64_t connectedAt_ = 0;  // microseconds since the epoch, from the framework
  bool stalled_ = false;

 private:
  void connect(std::int64_t now);

  StatusSink sink_;
  NEVPNStatus status_ = NEVPNStatus::disconnected;
  Scenario scenario_;
  bool started_ = false;
  bool finished_ = false;
  int ticks_ = 0;
};

// "yyyy-MM-dd HH:mm:ss", local time.
std::string localDateTime(std::int64_t microsSinceEpoch);

using EngineFactory = std::function<std::unique_ptr<TunnelEngine>(std::string appGroup, TunnelEngine::StatusSink)>;

// The process: reads "--data-dir DIR --socket PATH --app-group GROUP", serves
// the socket until the tunnel has ended or its socket file is removed.
int runExtension(int argc, char** argv, const char* kind, const EngineFactory& makeEngine);

}  // namespace selvane::netext::extension
