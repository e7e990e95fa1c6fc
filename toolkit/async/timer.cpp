#include "toolkit/async/timer.h"

namespace selvane::async {

struct Timer::State {
  Scheduler* scheduler = nullptr;
  TimerId id = 0;
  bool active = false;
  bool periodic = false;
  Duration period{};
  int tick = 0;
  std::function<void(Timer&)> callback;
};

// The scheduler's task owns the timer's state until it fires or is cancelled,
// so a dropped handle does not stop a timer.
void Timer::arm(const std::shared_ptr<State>& state) {
  state->id = state->scheduler->startTimer(state->period, [state] {
    if (!state->active) return;
    ++state->tick;
    // Keep the callback alive through the call even if it cancels the timer.
    auto callback = state->callback;
    if (state->periodic) {
      arm(state);
    } else {
      state->active = false;
      state->callback = nullptr;
    }
    Timer handle(state);
    callback(handle);
  });
}

Timer Timer::run(Duration delay, Task callback) {
  auto state = std::make_shared<State>();
  state->scheduler = &Scheduler::current();
  state->active = true;
  state->period = delay;
  state->callback = [callback = std::move(callback)](Timer&) { callback(); };
  arm(state);
  return Timer(state);
}

Timer Timer::periodic(Duration period, std::function<void(Timer&)> callback) {
  auto state = std::make_shared<State>();
  state->scheduler = &Scheduler::current();
  state->active = true;
  state->periodic = true;
  state->period = period;
  state->callback = std::move(callback);
  arm(state);
  return Timer(state);
}

void Timer::cancel() {
  if (!state_ || !state_->active) return;
  state_->active = false;
  state_->scheduler->cancelTimer(state_->id);
  state_->callback = nullptr;
}

bool Timer::isActive() const { return state_ && state_->active; }
int Timer::tick() const { return state_ ? state_->tick : 0; }

Future<void> delay(Duration span) {
  Completer<void> completer;
  Timer::run(span, [completer] { completer.tryComplete(); });
  return completer.future();
}

}  // namespace selvane::async
