#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netext/tunnel_wire.h"
#include "netext/vpn_framework.h"
#include "netext/vpn_status.h"
#include "toolkit/async/future.h"
#include "toolkit/async/scheduler.h"
#include "toolkit/async/timer.h"

class QLocalSocket;
class QSocketNotifier;

namespace selvane::netext::detail {

// Where a running extension is found again: "netext/run/tunnel.json".
struct RuntimeRecord {
  std::int64_t pid = 0;
  std::string socket;
  std::string profileIdentifier;
  std::string providerBundleIdentifier;
};

// The framework's end of one extension process: its local socket and the
// watch on its exit. Requests and their replies, status events and the exit
// reach the owner on the loop, each in a task of its own, so the owner may
// drop the link from any of them.
class TunnelLink {
 public:
  struct Callbacks {
    std::function<void(NEVPNStatus)> onStatus;
    // Once, when the process has ended (or, where exits cannot be watched,
    // when its socket closed).
    std::function<void()> onExit;
  };

  // Starts `extension`'s executable, detached (it outlives the app), with
  // its socket in `runFolder`; `simulated`: its scripted engine. Throws Error (startFailed) when it cannot start.
  static std::unique_ptr<TunnelLink> launch(const ExtensionInfo& extension, const std::filesystem::path& dataFolder,
                                            const std::filesystem::path& runFolder, async::Duration timeout,
                                            bool simulated, Callbacks callbacks);
  // The extension an earlier framework instance left running; nothing when
  // its process is gone.
  static std::unique_ptr<TunnelLink> reattach(const RuntimeRecord& record, async::Duration timeout, Callbacks callbacks);

  ~TunnelLink();
  TunnelLink(const TunnelLink&) = delete;
  TunnelLink& operator=(const TunnelLink&) = delete;

  // The extension's answer to "attach" (its pid, kind and status); fails when
  // it did not answer in time, in which case a launched process is killed.
  async::Future<wire::Json> attached() const { return attached_.future(); }

  // Sends one request (queued until the socket is up); the reply, or Error
  // when the link is lost first. Holds the loop's I/O mark while waiting.
  async::Future<wire::Json> request(wire::Json message);

  void kill();
  std::int64_t pid() const { return pid_; }
  const std::string& socketPath() const { return socketPath_; }
  bool hasExited() const { return exited_; }

  struct Key {};
  TunnelLink(Key, std::int64_t pid, std::string socketPath, bool launched, async::Duration timeout, Callbacks callbacks);

 private:
  struct Pending {
    async::Completer<wire::Json> completer;
    async::IoToken io;
  };

  void watchExit();
  void tryConnect();
  void onConnected();
  void onReadyRead();
  void onSocketLost();
  void fail(const std::string& why);
  void exitSeen();
  void writeLine(const wire::Json& message);
  // A task that runs only while the link lives (status, exit).
  void post(std::function<void()> task);
  // A task that completes requests taken off pending_; runs even when the
  // link is gone by then, so no waiter is left hanging.
  void deliver(std::function<void()> task);

  std::int64_t pid_;
  std::string socketPath_;
  bool launched_;
  async::TimePoint deadline_;
  Callbacks callbacks_;
  std::unique_ptr<QLocalSocket> socket_;
  int pidfd_ = -1;
  std::unique_ptr<QSocketNotifier> exitNotifier_;
  bool connected_ = false;
  bool wasConnected_ = false;
  bool exited_ = false;
  std::string buffer_;
  std::vector<std::string> outbox_;
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, Pending> pending_;
  async::Completer<wire::Json> attached_;
  async::IoToken connectIo_;
  async::Timer retry_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace selvane::netext::detail
