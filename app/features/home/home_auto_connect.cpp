/*
 * Connects to the saved server first and, if that fails or is full, works through the other usable
 * ones until one starts. Each run and each attempt has a number, and code that resumes after a
 * wait compares numbers to see whether it has been overtaken. An attempt's outcome can come from
 * three sides: the connect call's answer, a reported VPN state or the watchdog. A shared settled
 * flag lets only the first of them move on to the next candidate. Ending a run raises its number,
 * which stops whatever is still waiting.
 */
#include "app/features/home/home_auto_connect.h"

#include <algorithm>
#include <exception>

#include "platform/logging/log.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

std::shared_ptr<HomeAutoConnect> HomeAutoConnect::create(HomeAutoConnectPorts ports) {
  // The object must be owned by a shared_ptr, because its coroutines call shared_from_this() to
  // stay alive while they wait.
  return std::make_shared<HomeAutoConnect>(Token{}, std::move(ports));
}

HomeAutoConnect::HomeAutoConnect(Token, HomeAutoConnectPorts ports) : ports_(std::move(ports)) {}

HomeAutoConnect::~HomeAutoConnect() { watchdog_.cancel(); }

// True only while a connection is still being made. An unknown state, or one such as connected or
// error, gives the watchdog nothing to interrupt.
bool HomeAutoConnect::watchdogActsIn(std::optional<VpnState> state) {
  if (!state) return false;
  switch (*state) {
    case VpnState::connecting:
    case VpnState::waitConnection:
    case VpnState::authenticating:
    case VpnState::preparing:
      return true;
    default:
      return false;
  }
}

// Keeps active servers with room, ranks them if a sorter is set, then drops the saved one, which
// run() handles separately. With A saved, B full and C free, only C remains.
std::vector<VpnServer> HomeAutoConnect::candidatesOf(
    const std::vector<VpnServer>& servers, const std::optional<std::string>& persistedId,
    const std::function<std::vector<VpnServer>(const std::vector<VpnServer>&)>& sort) {
  std::vector<VpnServer> usable;
  for (const VpnServer& server : servers) {
    if (server.isActive && !server.isFull) usable.push_back(server);
  }
  std::vector<VpnServer> sorted = sort ? sort(usable) : usable;
  if (persistedId) {
    std::erase_if(sorted, [&](const VpnServer& server) { return server.id == *persistedId; });
  }
  return sorted;
}

void HomeAutoConnect::endRun() {
  // The run's number goes too: whatever of it is still under way finds itself overtaken.
  ++run_;
  inProgress_ = false;
  fallback_.clear();
  settled_ = true;
  watchdog_.cancel();
}

void HomeAutoConnect::clearIfStill(const VpnServer& node) {
  try {
    // Compared by id so that a server chosen in the meantime is not cleared along with the failed
    // one.
    const std::optional<VpnServer> current = ports_.currentServer();
    if (current && current->id == node.id) async::unawaited(ports_.setServer(std::nullopt), "clearing the node");
  } catch (...) {
    // The settings are gone with the app; nothing to clear.
  }
}

async::Future<void> HomeAutoConnect::connectToBestServer() {
  auto self = shared_from_this();
  // A new run replaces any run still going: its late outcomes find another number.
  endRun();
  // Read after endRun() has raised run_, so this number belongs to the new run alone.
  const std::uint64_t id = run_;
  std::exception_ptr failure;
  try {
    co_await run(id);
  } catch (...) {
    failure = std::current_exception();
  }
  // Tested before endRun() changes run_. A failure from a run that has been replaced is dropped
  // without a message.
  if (failure && id == run_) {
    debugPrint("⚠️ Auto-connect failed: " + describeException(failure));
    endRun();
    if (ports_.showFailure) ports_.showFailure();
  }
}

async::Future<void> HomeAutoConnect::run(std::uint64_t id) {
  auto self = shared_from_this();
  const std::vector<VpnServer> servers = co_await ports_.loadServers();
  // The number is checked after each wait, since another run may have started or this one ended
  // meanwhile. An empty list leaves nothing to undo, as no attempt has begun.
  if (id != run_ || servers.empty()) co_return;
  const std::optional<std::string> persistedId = co_await ports_.persistedServerId();
  if (id != run_) co_return;

  if (persistedId) {
    auto it = std::find_if(servers.begin(), servers.end(), [&](const VpnServer& s) { return s.id == *persistedId; });
    // A saved id that is no longer listed falls back to the first server in the list.
    const VpnServer node = it != servers.end() ? *it : servers.front();
    if (node.isFull) {
      debugPrint("🔍 Auto-connect: the saved node " + node.id + " is full, choosing another");
    } else {
      inProgress_ = true;
      // With no fallbacks queued, an error state during this attempt makes onState() end the run,
      // and the number check after the wait then stops here.
      fallback_.clear();
      const bool failed = co_await attempt(id, node, /*watchdog=*/false);
      if (id != run_) co_return;
      if (!failed) {
        // Started: the run is over; the state tells the rest (no watchdog here).
        endRun();
        co_return;
      }
      inProgress_ = false;
      if (ports_.showFailure) ports_.showFailure();
    }
  }

  std::vector<VpnServer> candidates = candidatesOf(servers, persistedId, ports_.sortByScore);
  if (candidates.empty()) {
    endRun();
    co_return;
  }
  const VpnServer first = candidates.front();
  // From [A, B, C], A is tried now while B and C wait in order.
  fallback_.assign(candidates.begin() + 1, candidates.end());
  // Set before the attempt because onState() and tryNext() do nothing while it is false.
  inProgress_ = true;
  const bool failed = co_await attempt(id, first, /*watchdog=*/true);
  if (failed) co_await tryNext(id);
}

// True means only that this attempt failed while still in force. False covers both started and
// overtaken, and in either case the caller must not try another server. The node is taken by value
// so that the coroutine keeps its own copy across the waits.
async::Future<bool> HomeAutoConnect::attempt(std::uint64_t id, VpnServer node, bool watchdog) {
  auto self = shared_from_this();
  const std::uint64_t number = ++attempt_;
  settled_ = false;
  if (watchdog) {
    // Armed before the first wait, so the time limit covers setting the server as well as
    // connecting.
    armWatchdog(id, number);
  } else {
    watchdog_.cancel();
  }
  co_await ports_.setServer(node);
  const bool started = co_await ports_.connect(node);
  if (!current(id, number)) co_return false;  // overtaken: its answer belongs to nobody
  if (started) co_return false;
  // Marks the outcome as used, so an error state reported for the same failure does not start the
  // next candidate again.
  settled_ = true;
  watchdog_.cancel();
  clearIfStill(node);
  co_return true;
}

async::Future<void> HomeAutoConnect::tryNext(std::uint64_t id) {
  auto self = shared_from_this();
  watchdog_.cancel();
  for (;;) {
    // Checked on every round, because the run may have ended or been replaced during the attempt
    // just made.
    if (!inProgress_ || id != run_) co_return;
    if (fallback_.empty()) {
      // Every candidate failed: the run ends and says so once.
      endRun();
      if (ports_.showFailure) ports_.showFailure();
      co_return;
    }
    const VpnServer node = fallback_.front();
    // Removed before the wait, so no later call can pick the same server again. With B and C
    // queued, a refusal by B loops on to C.
    fallback_.erase(fallback_.begin());
    debugPrint("🔄 Auto-connect fallback: trying " + node.name);
    const bool failed = co_await attempt(id, node, /*watchdog=*/true);
    if (!failed) co_return;
  }
}

void HomeAutoConnect::armWatchdog(std::uint64_t id, std::uint64_t number) {
  watchdog_.cancel();
  // The timer holds only a weak reference, so a pending watchdog does not keep the object alive.
  std::weak_ptr<HomeAutoConnect> weak = weak_from_this();
  watchdog_ = async::Timer::run(kWatchdog, [weak, id, number] {
    if (auto self = weak.lock()) self->onWatchdog(id, number);
  });
}

void HomeAutoConnect::onWatchdog(std::uint64_t id, std::uint64_t number) {
  if (!current(id, number)) return;
  std::optional<VpnState> state;
  try {
    state = ports_.state();
  } catch (...) {
    platform::logWarn("Auto-connect watchdog could not read the state: " + describeException(std::current_exception()));
    return;
  }
  if (!watchdogActsIn(state)) return;
  debugPrint("⏱️ Auto-connect timeout — moving to next server");
  // The stalled attempt has its outcome now: its late answer moves nothing.
  settled_ = true;
  auto self = shared_from_this();
  // The next candidate waits until the disconnect has completed, whether or not it succeeded. The
  // run and attempt are compared again because either may have changed during that time.
  ports_.disconnect().onComplete([self, id, number](const async::Future<void>&) {
    if (self->inProgress_ && self->run_ == id && self->attempt_ == number) {
      async::unawaited(self->tryNext(id), "the next auto-connect candidate");
    }
  });
}

void HomeAutoConnect::onState(VpnState state) {
  if (!inProgress_) return;
  if (state == VpnState::connected) {
    endRun();
    return;
  }
  if (state != VpnState::error) return;
  bool adaptiveFailed = false;
  try {
    // An unset port counts as not failed, and so does one that throws, so the remaining candidates
    // are still tried.
    adaptiveFailed = ports_.adaptiveTunnelFailed && ports_.adaptiveTunnelFailed();
  } catch (...) {
    platform::logWarn("Adaptive tunnel outcome not known: " + describeException(std::current_exception()));
  }
  // A failed adaptive tunnel ends the run even when candidates are left.
  if (adaptiveFailed || fallback_.empty()) {
    endRun();
    return;
  }
  // An error of an attempt that already had its outcome (its false answer,
  // the watchdog) moves nothing a second time.
  if (settled_) return;
  // Set before tryNext() starts, so a second error report for this attempt stops at the check
  // above.
  settled_ = true;
  async::unawaited(tryNext(run_), "the next auto-connect candidate");
}

}  // namespace selvane::app
