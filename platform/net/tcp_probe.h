#pragma once

// Timed TCP connection set-ups: how fast a host answers on a port. Nothing is
// sent; a connection that is made is dropped at once.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/async/future.h"
#include "toolkit/async/scheduler.h"

namespace selvane::platform {

// How one connection attempt ended.
enum class TcpProbeOutcome {
  connected,    // the handshake completed
  refused,      // the host answered with a refusal
  reset,        // the host reset the connection
  failed,       // any other error: no such host, network unreachable, ...
  timedOut,     // no outcome within the caller's limit (the attempt is abandoned)
};

struct TcpProbeResult {
  TcpProbeOutcome outcome = TcpProbeOutcome::failed;
  // From the start of the attempt to its outcome, on the scheduler's clock.
  async::Duration elapsed{0};
  // The system's description of a failure ("" when connected).
  std::string error;
};

class TcpProbe {
 public:
  virtual ~TcpProbe() = default;

  // Opens a connection to `host` (a name or an address) and `port`, and closes
  // it at once. Never fails: every outcome is a result; an attempt still
  // under way after `limit` is abandoned and ends timedOut at `limit`.
  virtual async::Future<TcpProbeResult> connect(std::string host, int port, async::Duration limit) = 0;

  // The process-wide probe, made on first use: QtTcpProbe.
  static TcpProbe& instance();
  // Replaces the process-wide probe (tests); nullptr goes back to the default.
  static void overrideInstance(std::unique_ptr<TcpProbe> probe);
};

// The system's sockets (QTcpSocket), on the loop. An attempt in flight counts
// as real I/O (Scheduler::beginIo).
class QtTcpProbe final : public TcpProbe {
 public:
  async::Future<TcpProbeResult> connect(std::string host, int port, async::Duration limit) override;
};

// A scripted probe for tests: each host:port answers with its script, one
// entry per attempt (the last entry repeats), after the scripted time on the
// scheduler's clock. An unscripted target never answers (timedOut at the limit).
class ScriptedTcpProbe final : public TcpProbe {
 public:
  struct Step {
    TcpProbeOutcome outcome;
    async::Duration after;
  };

  async::Future<TcpProbeResult> connect(std::string host, int port, async::Duration limit) override;

  void script(const std::string& host, int port, std::vector<Step> steps);
  // Every attempt as "host:port", in the order made.
  const std::vector<std::string>& attempts() const { return attempts_; }
  // Attempts under way now, and the most at one time.
  int inFlight() const { return *inFlight_; }
  int mostInFlight() const { return *mostInFlight_; }

 private:
  std::map<std::string, std::deque<Step>> scripts_;
  std::vector<std::string> attempts_;
  std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
  std::shared_ptr<int> mostInFlight_ = std::make_shared<int>(0);
};

}  // namespace selvane::platform
