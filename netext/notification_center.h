#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace selvane::netext {

// Base of everything that can be the object of a notification, so observers
// can ask what sent it (`dynamic_cast<const NEVPNConnection*>`).
class Object {
 public:
  virtual ~Object() = default;
};

struct Notification {
  std::string name;
  // The sender; kept alive while the notification is delivered.
  std::shared_ptr<Object> object;
};

// Where a block observer runs. `OperationQueue::main()` is the event loop: the
// block runs in a later turn of the loop. No queue (nullptr) means the thread
// that posts, synchronously inside `post`.
class OperationQueue {
 public:
  static OperationQueue* main();

 private:
  OperationQueue() = default;
};

class NotificationCenter;

// The registration of a block observer; hand it back to removeObserver.
class NotificationObserver {
 private:
  friend class NotificationCenter;
  struct Entry;

 public:
  // Made by NotificationCenter only (nobody else can name an Entry).
  explicit NotificationObserver(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  ~NotificationObserver();

 private:
  std::shared_ptr<Entry> entry_;
};
using ObserverToken = std::shared_ptr<NotificationObserver>;

using NotificationBlock = std::function<void(const Notification&)>;

// Delivers notifications to the observers registered for their name and
// sender. Safe to use from any thread. A removed observer is never called
// again, not even for a notification posted before the removal that has not
// reached it yet (main-queue deliveries check at delivery time).
//
// Registrations do not own the sender they filter on: `object` is compared
// by identity only.
class NotificationCenter {
 public:
  static NotificationCenter& defaultCenter();

  // A block observer for `name` (nothing: every name) from `object` (nullptr:
  // any sender), run on `queue` (see OperationQueue). Dropping the token does
  // not end the registration; removeObserver does.
  ObserverToken addObserver(std::optional<std::string> name, const Object* object, OperationQueue* queue,
                            NotificationBlock block);

  // A selector observer: `observer`'s member `selector` runs on the posting
  // thread. The observer must remove itself before it is destroyed.
  template <class T>
  void addObserver(T* observer, void (T::*selector)(const Notification&), std::optional<std::string> name,
                   const Object* object) {
    addSelectorObserver(observer, [observer, selector](const Notification& n) { (observer->*selector)(n); },
                        std::move(name), object);
  }

  // Ends a block observer's registration. A null or already removed token is ignored.
  void removeObserver(const ObserverToken& token);
  // Ends every selector registration of `observer`.
  void removeObserver(const void* observer);
  // Ends the selector registrations of `observer` for `name` and `object`
  // (nothing / nullptr: any).
  void removeObserver(const void* observer, const std::optional<std::string>& name, const Object* object);

  void post(const Notification& notification);
  void post(std::string name, std::shared_ptr<Object> object) { post(Notification{std::move(name), std::move(object)}); }

  // Live registrations (block and selector), for tests.
  std::size_t observerCount() const;

 private:
  using Entry = NotificationObserver::Entry;
  void addSelectorObserver(const void* observer, NotificationBlock call, std::optional<std::string> name,
                           const Object* object);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace selvane::netext
