#include "toolkit/async/qt_scheduler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "toolkit/core/spare_block.h"

namespace selvane::async {

namespace {

// The loop's turn for posted tasks: one plain event for a whole batch, where
// a queued call costs a meta-call and two allocations. Qt deletes the event
// once delivered; its block is kept for the next batch's event, so a batch
// costs no allocation at all.
const QEvent::Type kDrainPosts = static_cast<QEvent::Type>(QEvent::registerEventType());

class DrainEvent final : public QEvent {
 public:
  DrainEvent() : QEvent(kDrainPosts) {}

  static void* operator new(std::size_t size) {
    return size == sizeof(DrainEvent) ? SpareBlock<DrainEvent>::take() : ::operator new(size);
  }
  static void operator delete(void* block, std::size_t size) noexcept {
    if (size == sizeof(DrainEvent)) {
      SpareBlock<DrainEvent>::give(static_cast<DrainEvent*>(block));
    } else {
      ::operator delete(block);
    }
  }
};

class LoopContext final : public QObject {
 public:
  // Called for each batch of posts, on the loop.
  using Drain = void (*)(void* scheduler);
  LoopContext(Drain drain, void* scheduler) : drain_(drain), scheduler_(scheduler) {}

  bool event(QEvent* e) override {
    if (e->type() != kDrainPosts) return QObject::event(e);
    drain_(scheduler_);
    return true;
  }

 private:
  Drain drain_;
  void* scheduler_;
};

}  // namespace

struct QtScheduler::Impl {
  // Lives on the loop's thread; queued calls and events to it run on the loop.
  LoopContext context{[](void* self) { static_cast<Impl*>(self)->drainPosts(); }, this};
  std::deque<Task> microtasks;
  bool drainingMicrotasks = false;
  bool drainQueued = false;

  std::mutex postMutex;
  std::vector<Task> posts;
  // The batch being run; swapped with `posts`, so both keep their storage
  // and a post costs no allocation of the queue's own.
  std::vector<Task> running;

  TimerId nextTimerId = 1;
  std::unordered_map<TimerId, QTimer*> timers;

  void drainMicrotasks() {
    if (drainingMicrotasks) return;
    drainingMicrotasks = true;
    while (!microtasks.empty()) {
      Task task = std::move(microtasks.front());
      microtasks.pop_front();
      runGuarded("microtask", task);
    }
    drainingMicrotasks = false;
  }

  void runTask(const char* where, const Task& task) {
    runGuarded(where, task);
    drainMicrotasks();
  }

  void drainPosts() {
    // Reentered from a task that spins the loop: the outer run keeps its
    // batch, this one takes a fresh one.
    std::vector<Task> batch;
    batch.swap(running);
    {
      std::lock_guard lock(postMutex);
      batch.swap(posts);
    }
    for (auto& task : batch) runTask("task", task);
    batch.clear();
    if (running.capacity() < batch.capacity()) running.swap(batch);
  }
};

QtScheduler::QtScheduler() : impl_(std::make_unique<Impl>()) {}

QtScheduler::~QtScheduler() {
  for (auto& [id, timer] : impl_->timers) delete timer;
}

TimePoint QtScheduler::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

void QtScheduler::scheduleMicrotask(Task task) {
  impl_->microtasks.push_back(std::move(task));
  if (impl_->drainingMicrotasks || impl_->drainQueued) return;
  // Scheduled from outside a loop task (a Qt signal, say): drain on the next turn.
  impl_->drainQueued = true;
  QMetaObject::invokeMethod(
      &impl_->context,
      [impl = impl_.get()] {
        impl->drainQueued = false;
        impl->drainMicrotasks();
      },
      Qt::QueuedConnection);
}

void QtScheduler::post(Task task) {
  bool first = false;
  {
    std::lock_guard lock(impl_->postMutex);
    first = impl_->posts.empty();
    impl_->posts.push_back(std::move(task));
  }
  if (first) QCoreApplication::postEvent(&impl_->context, new DrainEvent);
}

TimerId QtScheduler::startTimer(Duration delay, Task task) {
  const TimerId id = impl_->nextTimerId++;
  auto* timer = new QTimer(&impl_->context);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero()));
  timer->setInterval(std::chrono::milliseconds(std::min<std::int64_t>(ms.count(), INT32_MAX)));
  QObject::connect(timer, &QTimer::timeout, &impl_->context, [impl = impl_.get(), id, timer, task = std::move(task)] {
    impl->timers.erase(id);
    timer->deleteLater();
    impl->runTask("timer callback", task);
  });
  impl_->timers.emplace(id, timer);
  timer->start();
  return id;
}

void QtScheduler::cancelTimer(TimerId id) {
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  it->second->stop();
  it->second->deleteLater();
  impl_->timers.erase(it);
}

}  // namespace selvane::async
