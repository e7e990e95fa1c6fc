/*
 * Runs queued work against a clock that moves only while the loop is driven. The public run
 * methods all go through drive, which repeats runReady until nothing runs, then either waits for
 * real I/O or jumps now_ to the next timer. Microtasks and timers are unlocked and belong to the
 * loop's thread; posted tasks are behind a mutex and the I/O count is atomic.
 */
#include "toolkit/async/virtual_scheduler.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>

namespace selvane::async {

// Wakes a blocking wait for real events after a bounded time.
struct VirtualScheduler::Waker {
  // Lives on the thread that built the scheduler, which is how post and ioFinished find the
  // dispatcher to wake.
  QTimer timer;
  Waker() {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
  }
};

VirtualScheduler::VirtualScheduler(TimePoint start) : now_(start), waker_(std::make_unique<Waker>()) {
  previous_ = Scheduler::install(this);
}

// Puts back the scheduler that the constructor displaced, so nested ones must be destroyed in
// reverse order.
VirtualScheduler::~VirtualScheduler() {
  Scheduler::install(previous_);
  // Pending work dies with the loop; tasks may own futures that own coroutine
  // frames, so release them while this scheduler is still whole.
  timers_.clear();
  microtasks_.clear();
  std::lock_guard lock(postMutex_);
  posts_.clear();
}

void VirtualScheduler::scheduleMicrotask(Task task) { microtasks_.push_back(std::move(task)); }

void VirtualScheduler::post(Task task) {
  {
    std::lock_guard lock(postMutex_);
    posts_.push_back(std::move(task));
  }
  // The loop may be blocked in waitForReal; without the wake-up the task would wait for the timer
  // there.
  if (auto* dispatcher = QAbstractEventDispatcher::instance(waker_->timer.thread())) dispatcher->wakeUp();
}

TimerId VirtualScheduler::startTimer(Duration delay, Task task) {
  const TimerId id = nextTimerId_++;
  // A negative delay counts as zero. Timers with equal due times fire in the order started,
  // because the key then compares ids.
  const TimePoint due = now_ + std::max(delay, Duration::zero());
  timers_.emplace(Key{due, id}, std::move(task));
  timerDue_.emplace(id, due);
  return id;
}

void VirtualScheduler::cancelTimer(TimerId id) {
  auto it = timerDue_.find(id);
  // A timer that has fired is no longer listed, so cancelling it late does nothing.
  if (it == timerDue_.end()) return;
  timers_.erase(Key{it->second, id});
  timerDue_.erase(it);
}

void VirtualScheduler::ioStarted() { io_.fetch_add(1); }
void VirtualScheduler::ioFinished() {
  io_.fetch_sub(1);
  if (auto* dispatcher = QAbstractEventDispatcher::instance(waker_->timer.thread())) dispatcher->wakeUp();
}

void VirtualScheduler::flushMicrotasks() {
  while (!microtasks_.empty()) {
    Task task = std::move(microtasks_.front());
    // Removed before it runs, so a nested flush cannot run it again.
    microtasks_.pop_front();
    runGuarded("microtask", task);
  }
}

std::optional<TimePoint> VirtualScheduler::nextDue() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.due;
}

// One turn: real events already waiting, then microtasks, posted tasks and due
// timers, each task followed by its microtasks. Returns whether anything ran.
bool VirtualScheduler::runReady() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  // Qt events do not count as work themselves; only the tasks they leave behind do.
  bool ran = !microtasks_.empty();
  flushMicrotasks();

  std::deque<Task> batch;
  {
    std::lock_guard lock(postMutex_);
    // Tasks run outside the lock and may post; what they post waits for the next turn.
    batch.swap(posts_);
  }
  for (auto& task : batch) {
    ran = true;
    runGuarded("task", task);
    flushMicrotasks();
  }

  while (!timers_.empty() && timers_.begin()->first.due <= now_) {
    // Taken out before the call, so the callback can start or cancel timers freely. A zero-delay
    // timer it starts still fires in this loop.
    auto node = timers_.extract(timers_.begin());
    timerDue_.erase(node.key().id);
    ran = true;
    runGuarded("timer callback", node.mapped());
    flushMicrotasks();
  }
  return ran;
}

// Nothing can run but a real operation is in flight: wait for real events (at
// most until the next timer is due) and let virtual time follow the real clock.
void VirtualScheduler::waitForReal(TimePoint deadline) {
  TimePoint until = deadline;
  if (auto due = nextDue()) until = std::min(until, *due);
  auto span = std::chrono::ceil<std::chrono::milliseconds>(std::max(until - now_, Duration::zero()));
  // A timer 3.2 ms away gives a 4 ms wait, one 75 s away gives 20 ms. The cap lets drive recheck
  // its conditions regularly.
  span = std::clamp(span, std::chrono::milliseconds(1), std::chrono::milliseconds(20));

  const auto started = std::chrono::steady_clock::now();
  if (auto* dispatcher = QAbstractEventDispatcher::instance(waker_->timer.thread());
      dispatcher && QCoreApplication::instance()) {
    waker_->timer.start(span);
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    waker_->timer.stop();
  } else {
    std::this_thread::sleep_for(span);
  }
  const auto elapsed = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - started);
  // Time never passes the deadline or runs backwards: at 100 ms with a deadline of 110 ms, a 15 ms
  // wait ends at 110 ms.
  now_ = std::min(now_ + elapsed, std::max(deadline, now_));
}

VirtualScheduler::Stop VirtualScheduler::drive(const std::function<bool()>& done, TimePoint deadline,
                                               bool jumpToDeadline) {
  const auto realStart = std::chrono::steady_clock::now();
  for (;;) {
    if (done && done()) return Stop::done;
    if (std::chrono::steady_clock::now() - realStart > realLimit_) {
      throw std::runtime_error("virtual loop: real-time limit reached while waiting for real I/O");
    }
    if (runReady()) continue;
    // Checked again because Qt events handled in runReady may have met the condition without
    // counting as work.
    if (done && done()) return Stop::done;
    if (now_ >= deadline) return Stop::limit;
    if (io_.load() > 0) {
      waitForReal(deadline);
      continue;
    }
    auto due = nextDue();
    // A timer due exactly at the deadline still fires.
    if (!due || *due > deadline) {
      if (jumpToDeadline) now_ = deadline;
      return due ? Stop::limit : Stop::idle;
    }
    now_ = std::max(now_, *due);
  }
}

// With timers due in 4 s and 12 s, advance(10 s) fires the first and ends at 10 s, leaving the
// second 2 s away.
void VirtualScheduler::advance(Duration span) {
  drive(nullptr, now_ + span, true);
  runReady();
}

bool VirtualScheduler::runUntil(const std::function<bool()>& done, Duration limit) {
  return drive(done, now_ + limit, false) == Stop::done;
}

// A periodic timer never lets the loop go idle: with a 25-minute period and a one-hour limit it
// fires twice, and the clock stays at 50 minutes.
void VirtualScheduler::runUntilIdle(Duration limit) { drive(nullptr, now_ + limit, false); }

}  // namespace selvane::async
