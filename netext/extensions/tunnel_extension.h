#pragma once

// The common body of the packet-tunnel extensions: the process that serves
// the framework on its local socket (one client at a time; a new one
// replaces the old) and the engines that run one tunnel each.
//
// How the pieces fit
// ------------------
// `TunnelEngine` is what the process drives. The framework's requests
// arrive as calls (`start`, `message`, `tick`, `drop`, `reassert`, `stall`,
// `stop`); the engine answers through its `Events`: `status` whenever the
// tunnel's status changes (sent to the framework as a status event) and
// `ended` once it has ended for good (the process then exits). An engine
// reports disconnected only as its last status, through `end()`.
//
// Two sorts of engine exist:
//
// - `ScriptedTunnel`: the simulation, for tests and demos. It runs only when
//   the framework starts the extension with `--simulate` (the framework's
//   `Options::simulatedTunnels`, or SELVANE_SIMULATED_TUNNELS in its
//   environment); its steps are synchronous, moved on by ticks and by the
//   scenario the start request carries.
// - Real engines (OpenVPN: openvpn_engine.h). They derive from
//   `TunnelEngine` directly and are asynchronous: `start` checks the
//   configuration and the privilege (`tunnelPrivilegeError()`), starts the
//   tool (`EngineProcess`: its own process group, killed with the extension)
//   and returns at once; progress comes from the tool (process exit, a
//   management socket, polled state on `tick`) on the extension's Qt loop,
//   and the engine calls `report()` and, at the end, `end()`. "connected"
//   only once the tool says traffic flows. `stop` tears everything down
//   (process group, device, routes, DNS) before `end()`. `cleanLeftovers`
//   runs before the first request: it removes what a crashed earlier
//   extension of the same kind left (the tool's process, its device).
//
// What a kind of tunnel keeps in its app group is a `TunnelRecorder`; the
// scripted and the real engine of one kind share it, so the app reads the
// same keys from both. Counters given to the recorder are real byte counts
// in a real engine (packets 0 when the tool does not count them).

#include <chrono>
#include <cstdint>
#include <filesystem>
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
  // The scripted tunnel's step per tick.
  void advance();
};

// What the framework's start request carries, decoded.
struct StartRequest {
  ProviderConfiguration configuration;
  StartOptions options;
  std::optional<std::string> serverAddress;
  std::optional<Scenario> scenario;  // the simulation's, when the framework chose one
  std::int64_t now = 0;  // the framework's clock, microseconds since the epoch
};

// Where the extension runs: the data folder and the private runtime folder
// (netext/run, 0700) that holds its socket and any file of its tool.
struct ExtensionContext {
  std::filesystem::path dataFolder;
  std::filesystem::path runFolder;
  std::string socketPath;
  std::string appGroup;  // the group this extension may use when its profile names none
};

class TunnelRecorder;

// One tunnel's life, as the process drives it.
class TunnelEngine {
 public:
  struct Events {
    std::function<void(NEVPNStatus)> status;
    // The tunnel has ended (after its last status): the process ends.
    std::function<void()> ended;
  };

  virtual ~TunnelEngine() = default;
  void setEvents(Events events) { events_ = std::move(events); }

  NEVPNStatus status() const { return status_; }
  bool finished() const { return finished_; }
  // Whether this is the simulation (told to the framework on "attach").
  virtual bool simulated() const { return false; }

  // Removes what a crashed earlier extension of this kind left behind.
  virtual void cleanLeftovers() {}
  // `failure`: the request could not be decoded; the engine ends with it.
  virtual void start(const StartRequest& request, const std::optional<std::string>& failure) = 0;
  // The answer to a provider message, if any.
  virtual std::optional<Data> message(const Data& data, std::int64_t now) = 0;
  virtual void tick(std::int64_t now) = 0;
  virtual void drop(std::int64_t now) = 0;
  virtual void reassert(std::int64_t now) = 0;
  virtual void stall() = 0;
  virtual void stop(std::int64_t now) = 0;

 protected:
  void report(NEVPNStatus status);
  // Reports disconnected and ends the process; once only.
  void finish();

  // The framework's clock now: the time of its last request plus the real
  // time since (a real engine hears of events between requests).
  std::int64_t frameworkNow() const;
  void heardFramework(std::int64_t now);

  // How every engine's start opens: the framework's clock taken, the
  // configuration given to `recorder`, `logLine` kept and connecting reported.
  // False for any start after the first: an engine runs one tunnel.
  bool beginStart(const StartRequest& request, TunnelRecorder& recorder, const std::string& logLine = "Connecting");

 private:
  Events events_;
  NEVPNStatus status_ = NEVPNStatus::disconnected;
  bool finished_ = false;
  bool started_ = false;
  std::int64_t lastNow_ = 0;
  std::chrono::steady_clock::time_point lastHeard_{};
};

// What one kind of tunnel writes to its app group.
class TunnelRecorder {
 public:
  virtual ~TunnelRecorder() = default;
  // Takes in the provider configuration; the app group to write then is known.
  virtual void useConfiguration(const ProviderConfiguration& configuration) = 0;
  virtual void connecting(const std::string& logLine) = 0;
  virtual void connected(std::int64_t connectedAt, const Counters& counters) = 0;
  virtual void traffic(std::int64_t connectedAt, const Counters& counters, std::int64_t now) = 0;
  virtual void reasserting(const std::string& logLine) = 0;
  virtual void disconnecting() = 0;
  // `error`: why it ended, when it did not end on request.
  virtual void disconnected(const std::optional<std::string>& error) = 0;
  // A log line worth keeping for diagnostics (the tool's own words).
  virtual void log(const std::string& line) { (void)line; }
  // The traffic text a statistics message answers, when the kind has one.
  virtual std::optional<Data> statisticsAnswer(const Data& message, std::int64_t connectedAt,
                                               const Counters& counters) {
    (void)message;
    (void)connectedAt;
    (void)counters;
    return std::nullopt;
  }
};

// Checks a kind's configuration before a tunnel runs; the failure text.
using ConfigurationCheck = std::function<std::optional<std::string>(const ProviderConfiguration&, const StartOptions&)>;

// The simulation: the scenario decides how the tunnel behaves; counters move
// only when the framework ticks or a statistics message arrives. Never used
// unless the framework asked for it.
class ScriptedTunnel final : public TunnelEngine {
 public:
  ScriptedTunnel(std::unique_ptr<TunnelRecorder> recorder, ConfigurationCheck check)
      : recorder_(std::move(recorder)), check_(std::move(check)) {}

  bool simulated() const override { return true; }
  void start(const StartRequest& request, const std::optional<std::string>& failure) override;
  std::optional<Data> message(const Data& data, std::int64_t now) override;
  void tick(std::int64_t now) override;
  void drop(std::int64_t now) override;
  void reassert(std::int64_t now) override;
  void stall() override;
  void stop(std::int64_t now) override;

 private:
  void connect(std::int64_t now);
  void advance(std::int64_t now);
  void end(const std::optional<std::string>& error);

  std::unique_ptr<TunnelRecorder> recorder_;
  ConfigurationCheck check_;
  Scenario scenario_;
  Counters counters_;
  std::int64_t connectedAt_ = 0;
  bool stalled_ = false;
  int ticks_ = 0;
};

// A tunnel this system cannot run (no engine for it here): the connect ends
// at once with `reason` as its error, never a fake success.
class UnavailableTunnel final : public TunnelEngine {
 public:
  UnavailableTunnel(std::unique_ptr<TunnelRecorder> recorder, std::string reason)
      : recorder_(std::move(recorder)), reason_(std::move(reason)) {}
  void start(const StartRequest& request, const std::optional<std::string>& failure) override;
  std::optional<Data> message(const Data&, std::int64_t) override { return std::nullopt; }
  void tick(std::int64_t) override {}
  void drop(std::int64_t) override {}
  void reassert(std::int64_t) override {}
  void stall() override {}
  void stop(std::int64_t now) override;

 private:
  std::unique_ptr<TunnelRecorder> recorder_;
  std::string reason_;
};

// "yyyy-MM-dd HH:mm:ss", local time.
std::string localDateTime(std::int64_t microsSinceEpoch);

// The text value of a provider configuration or start option.
std::optional<std::string> textValue(const std::map<std::string, ProviderValue>& values, const std::string& key);

// Makes the engine of this extension: scripted when `simulated`.
using EngineFactory = std::function<std::unique_ptr<TunnelEngine>(const ExtensionContext& context, bool simulated)>;

// The process: reads "--data-dir DIR --socket PATH --app-group GROUP
// [--simulate]", serves the socket until the tunnel has ended or its socket
// file is removed.
int runExtension(int argc, char** argv, const char* kind, const EngineFactory& makeEngine);

}  // namespace selvane::netext::extension
