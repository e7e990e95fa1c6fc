/*
 * Remembers one thread id in an atomic and uses it to decide whether a task runs inside the
 * caller's own stack or is posted to the scheduler.
 */
#include "vpn_plugin/loop_thread.h"

#include <atomic>
#include <thread>

#include "toolkit/async/scheduler.h"

namespace selvane::plexa::detail {
namespace {

std::atomic<std::thread::id> loopThread{};

}  // namespace

void rememberLoopThread() { loopThread.store(std::this_thread::get_id()); }

void runOnLoop(std::function<void()> task) {
  const auto loop = loopThread.load();
  if (loop == std::thread::id{} || loop == std::this_thread::get_id()) {
    task();
    return;
  }
  async::Scheduler::current().post(
      [task = std::move(task)] { async::runGuarded("VPN plug-in delivery", task); });
}

}  // namespace selvane::plexa::detail
