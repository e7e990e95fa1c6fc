/*
 * Keeps the observer registrations in one list guarded by a mutex and hands each posted
 * notification to those that match. A registration is a shared Entry, held by the list, by the
 * token of a block observer and by deliveries under way. post copies the matching entries under
 * the lock and calls them after releasing it, so a removal has to reach those copies too: it
 * clears the entry's active flag as well as erasing it from the list.
 */
#include "netext/notification_center.h"

#include <algorithm>
#include <atomic>

#include "toolkit/async/scheduler.h"

namespace selvane::netext {

struct NotificationObserver::Entry {
  std::optional<std::string> name;
  const Object* object = nullptr;
  bool onMainQueue = false;
  const void* selectorObserver = nullptr;  // set for selector observers
  NotificationBlock block;
  // Atomic because post reads it without the mutex, while removals clear it under the mutex.
  std::atomic<bool> active{true};

  bool matches(const Notification& n) const {
    return (!name || *name == n.name) && (!object || object == n.object.get());
  }
};

NotificationObserver::~NotificationObserver() = default;

OperationQueue* OperationQueue::main() {
  static OperationQueue queue;
  return &queue;
}

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

ObserverToken NotificationCenter::addObserver(std::optional<std::string> name, const Object* object,
                                              OperationQueue* queue, NotificationBlock block) {
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  entry->object = object;
  entry->onMainQueue = queue == OperationQueue::main();
  entry->block = std::move(block);
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  return std::make_shared<NotificationObserver>(std::move(entry));
}

void NotificationCenter::addSelectorObserver(const void* observer, NotificationBlock call,
                                             std::optional<std::string> name, const Object* object) {
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  entry->object = object;
  entry->selectorObserver = observer;
  entry->block = std::move(call);
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

void NotificationCenter::removeObserver(const ObserverToken& token) {
  if (!token || !token->entry_) return;
  std::lock_guard lock(mutex_);
  token->entry_->active = false;
  // Compares pointers, so of two registrations with equal name and sender only the token's own
  // goes; a second removal finds nothing.
  std::erase(entries_, token->entry_);
}

void NotificationCenter::removeObserver(const void* observer) {
  // Block entries carry a null selectorObserver, so a null observer would match and remove them
  // all.
  if (!observer) return;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
    if (e->selectorObserver != observer) return false;
    e->active = false;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* observer, const std::optional<std::string>& name,
                                        const Object* object) {
  if (!observer) return;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
    if (e->selectorObserver != observer) return false;
    // A registration for every name survives a removal that gives one: an unset name differs from
    // "x".
    if (name && e->name != name) return false;
    if (object && e->object != object) return false;
    e->active = false;
    return true;
  });
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (e->matches(notification)) targets.push_back(e);
    }
  }
  // Called without the lock, so an observer may add, remove or post.
  for (auto& entry : targets) {
    if (entry->onMainQueue) {
      // The task owns copies of the entry and the notification, which keep both, and the sender,
      // alive until its turn.
      async::Scheduler::current().post([entry, notification] {
        if (entry->active) entry->block(notification);
      });
    } else if (entry->active) {
      // active is read just before the call, so an observer removed by an earlier one in this loop
      // is skipped.
      async::runGuarded("notification observer", [&] { entry->block(notification); });
    }
  }
}

std::size_t NotificationCenter::observerCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace selvane::netext
