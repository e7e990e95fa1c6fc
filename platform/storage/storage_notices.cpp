/*
 * Turns repeated storage failures into one log line per failing store and one notice of each kind
 * per process. A notice raised before anyone listens waits in a queue that listen() hands over.
 * One mutex guards the shared state, and listeners are called outside it.
 */
#include "platform/storage/storage_notices.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/logging/log.h"

namespace selvane::platform {
namespace {

struct Notices {
  std::mutex mutex;
  std::map<std::string, std::string> failing;  // store -> the reason logged
  // Indexed by the StorageNotice value, so a new kind of notice needs a longer array and a
  // matching reset.
  bool raised[2] = {false, false};
  std::vector<StorageNotice> unheard;
  std::function<void(StorageNotice)> listener;
};

Notices& notices() {
  static Notices n;
  return n;
}

void raise(StorageNotice notice) {
  Notices& n = notices();
  std::function<void(StorageNotice)> listener;
  {
    std::lock_guard lock(n.mutex);
    bool& raised = n.raised[static_cast<int>(notice)];
    if (raised) return;
    raised = true;
    if (!n.listener) {
      n.unheard.push_back(notice);
      return;
    }
    // Copied so that it can run after the lock is released; a listener that calls back into this
    // class would otherwise deadlock.
    listener = n.listener;
  }
  listener(notice);
}

}  // namespace

void StorageNotices::writeFailed(const std::string& store, const std::string& reason) {
  Notices& n = notices();
  bool first = false;
  {
    std::lock_guard lock(n.mutex);
    // emplace adds nothing for a store already failing, so only the first failure in a row is
    // logged.
    first = n.failing.emplace(store, reason).second;
  }
  if (first) logError("Cannot save " + store + " (" + reason + "); changes are kept for this session only");
  raise(StorageNotice::settingsNotSaved);
}

void StorageNotices::writeSucceeded(const std::string& store) {
  Notices& n = notices();
  std::lock_guard lock(n.mutex);
  if (n.failing.empty()) return;
  if (n.failing.erase(store) > 0) logOk("Saving " + store + " works again");
}

void StorageNotices::secretNotKept() { raise(StorageNotice::signInNotKept); }

void StorageNotices::listen(std::function<void(StorageNotice)> listener) {
  Notices& n = notices();
  std::vector<StorageNotice> unheard;
  {
    std::lock_guard lock(n.mutex);
    n.listener = listener;
    // An empty listener leaves the queue for the next one.
    if (listener) unheard.swap(n.unheard);
  }
  for (StorageNotice notice : unheard) listener(notice);
}

void StorageNotices::resetForTesting() {
  Notices& n = notices();
  std::lock_guard lock(n.mutex);
  n.failing.clear();
  n.raised[0] = n.raised[1] = false;
  n.unheard.clear();
  n.listener = nullptr;
}

}  // namespace selvane::platform
