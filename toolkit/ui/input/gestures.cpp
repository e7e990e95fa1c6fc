/*
 * Turns pointer events into gestures by letting recognisers compete for each pointer. On a pointer
 * down, RenderGestureDetector enters its wanted recognisers into the owner's GestureArena; later
 * events go to those still tracking the pointer, which claim or leave it through resolve(), and
 * the arena answers with acceptGesture() or rejectGesture(). The arena needs close() once the
 * members of a down are in, and sweep() after the up, to decide what no recogniser claimed. Beside
 * this stand render boxes for raw pointer events, hover and blocking hit tests, which do not take
 * part in the arena.
 */
#include "toolkit/ui/input/gestures.h"

#include <QLineF>
#include <algorithm>
#include <cmath>
#include <deque>

#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/pipeline_owner.h"
#include "toolkit/ui/core/render_box.h"

namespace selvane::ui {

// ---------------------------------------------------------------------------
// Arena

void GestureArena::add(int pointer, GestureArenaMember* member) { arenas_[pointer].members.push_back(member); }

// Nothing is decided while the arena is open, so that every recogniser the down reaches can enter
// first. Closing then lets a lone member or an early claim win at once.
void GestureArena::close(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  it->second.open = false;
  tryToResolve(pointer);
}

void GestureArena::tryToResolve(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  Entry& e = it->second;
  if (e.members.empty()) {
    arenas_.erase(it);
  } else if (e.members.size() == 1) {
    GestureArenaMember* only = e.members.front();
    // The entry goes before the callback runs, so a resolve() or sweep() that acceptGesture()
    // leads to finds no arena for this pointer and returns.
    arenas_.erase(it);
    only->acceptGesture(pointer);
  } else if (e.eager) {
    resolveInFavourOf(pointer, e.eager);
  }
}

void GestureArena::sweep(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  Entry& e = it->second;
  // Somebody still waits for more input, such as a second tap. The sweep is remembered, and
  // release() carries it out.
  if (e.held) {
    e.sweepPending = true;
    return;
  }
  if (e.members.empty()) {
    arenas_.erase(it);
    return;
  }
  resolveInFavourOf(pointer, e.members.front());
}

void GestureArena::cancel(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  // The members are copied and the entry erased first, because rejectGesture() may call back into
  // the arena.
  auto members = it->second.members;
  arenas_.erase(it);
  for (auto* m : members) m->rejectGesture(pointer);
}

void GestureArena::resolveInFavourOf(int pointer, GestureArenaMember* winner) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  auto members = it->second.members;
  arenas_.erase(it);
  // The losers hear first, so a tap's cancel callback comes before the start callback of the drag
  // that beat it.
  for (auto* m : members) {
    if (m != winner) m->rejectGesture(pointer);
  }
  winner->acceptGesture(pointer);
}

void GestureArena::resolve(int pointer, GestureArenaMember* member, bool accepted) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  Entry& e = it->second;
  // A recogniser that has already left cannot claim or leave again.
  if (std::find(e.members.begin(), e.members.end(), member) == e.members.end()) return;
  if (accepted) {
    if (e.open) {
      // While the arena is open a claim is only noted, and the first one stays: later claims do
      // not replace it. close() acts on it.
      if (!e.eager) e.eager = member;
    } else {
      resolveInFavourOf(pointer, member);
    }
    return;
  }
  // Taken out before it is told, so that it is no longer a member during its own rejectGesture().
  std::erase(e.members, member);
  if (e.eager == member) e.eager = nullptr;
  member->rejectGesture(pointer);
  // Leaving can decide the arena: if tap and long press compete and the long press leaves, the tap
  // is alone and wins here, before its pointer is up.
  if (!e.open) tryToResolve(pointer);
}

void GestureArena::hold(int pointer) {
  auto it = arenas_.find(pointer);
  if (it != arenas_.end()) it->second.held = true;
}

void GestureArena::release(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  it->second.held = false;
  if (it->second.sweepPending) sweep(pointer);
}

// For a member about to be destroyed, so it gets no rejectGesture(). The pointers are collected
// first because tryToResolve() erases entries, which would break the loop over the map.
void GestureArena::removeMember(GestureArenaMember* member) {
  std::vector<int> touched;
  for (auto& [pointer, e] : arenas_) {
    if (std::erase(e.members, member)) touched.push_back(pointer);
    if (e.eager == member) e.eager = nullptr;
  }
  for (int p : touched) {
    // An earlier round may have run callbacks that ended this arena, hence the check that it still
    // exists.
    if (arenas_.count(p) && !arenas_[p].open) tryToResolve(p);
  }
}

namespace {

double slopFor(PointerKind kind) { return kind == PointerKind::mouse ? kMouseSlop : kTouchSlop; }

// Runs a user callback if there is one. An exception is reported and stops here, so the recogniser
// or arena that called can finish its own steps.
template <class F, class... A>
void call(const F& f, A&&... args) {
  if (!f) return;
  try {
    f(std::forward<A>(args)...);
  } catch (...) {
    reportUncaught("gesture callback", std::current_exception());
  }
}

class RenderGestureDetector;

// One recogniser of a detector. Lives as long as the detector's render box,
// so a rebuild in the middle of a gesture does not lose it.
class Recognizer : public GestureArenaMember {
 public:
  explicit Recognizer(RenderGestureDetector& owner) : owner_(owner) {}
  ~Recognizer() override {
    // The timer's function captures this and the arena holds a plain pointer, so both have to let
    // go before the object is gone.
    stopTimer();
    if (arena_) arena_->removeMember(this);
  }
  virtual bool wanted() const = 0;
  // The arena entry and the tracking come before onDown(), because onDown() may leave at once:
  // resolve() works only for a member, and rejectGesture() then forgets the pointer.
  void addPointer(const PointerEvent& down, GestureArena& arena) {
    arena_ = &arena;
    arena.add(down.pointer, this);
    pointers_.push_back(down.pointer);
    onDown(down);
  }
  bool tracks(int pointer) const { return std::find(pointers_.begin(), pointers_.end(), pointer) != pointers_.end(); }
  virtual void handle(const PointerEvent& event) = 0;

 protected:
  const Gestures& g() const;
  virtual void onDown(const PointerEvent& down) = 0;
  void resolve(int pointer, bool accepted) {
    if (arena_) arena_->resolve(pointer, this, accepted);
  }
  void forget(int pointer) { std::erase(pointers_, pointer); }
  // A recogniser has one timer at a time; starting another cancels the first. timer_ is cleared
  // before f runs, so f may start a new timer, and a stopTimer() inside it does not cancel the one
  // that has just fired.
  void startTimer(async::Duration d, std::function<void()> f) {
    stopTimer();
    timer_ = async::Scheduler::current().startTimer(d, [this, f = std::move(f)] {
      timer_ = 0;
      f();
    });
  }
  void stopTimer() {
    if (timer_) async::Scheduler::current().cancelTimer(timer_);
    timer_ = 0;
  }

  RenderGestureDetector& owner_;
  GestureArena* arena_ = nullptr;
  std::vector<int> pointers_;
  async::TimerId timer_ = 0;
};

class RenderGestureDetector final : public RenderBox {
 public:
  Gestures gestures;
  std::vector<std::unique_ptr<Recognizer>> recognizers;
  void ensureRecognizers();
  std::string debugName() const override { return "RenderGestureDetector"; }
  bool hitTestSelf(QPointF) const override { return gestures.behavior != HitTestBehavior::deferToChild; }
  void handleEvent(const PointerEvent& event) override {
    if (event.phase == PointerPhase::down) {
      GestureArena* arena = owner() ? owner()->arena : nullptr;
      if (!arena) return;
      // wanted() is asked only at the down. A recogniser that entered then goes on getting the
      // pointer's events even if a rebuild removes its callbacks.
      for (auto& r : recognizers) {
        if (r->wanted()) r->addPointer(event, *arena);
      }
      return;
    }
    for (auto& r : recognizers) {
      if (r->tracks(event.pointer)) r->handle(event);
    }
  }
};

// Defined here because it needs the complete RenderGestureDetector. It reads the gestures anew at
// each call, so a rebuild's callbacks take effect in a running gesture.
const Gestures& Recognizer::g() const { return owner_.gestures; }

TapDetails tapDetails(const PointerEvent& e) { return {e.localPosition, e.position, e.kind}; }

// A tap needs both the arena and the pointer's up, in either order. Alone, it wins at close() and
// finishes at the up; against others, the up is stored in up_ and the sweep's acceptGesture()
// finishes it.
class TapRecognizer final : public Recognizer {
 public:
  using Recognizer::Recognizer;
  bool wanted() const override { return g().onTap || g().onTapDown || g().onTapUp || g().onTapCancel; }
  void acceptGesture(int pointer) override {
    if (pointer != pointer_) return;
    won_ = true;
    if (up_) finish();
  }
  void rejectGesture(int pointer) override {
    forget(pointer);
    // Losing a second finger only forgets that finger; the tap of the first goes on.
    if (pointer != pointer_) return;
    if (active_) call(g().onTapCancel);
    reset();
  }
  void handle(const PointerEvent& e) override {
    if (e.pointer != pointer_) return;
    if (e.phase == PointerPhase::move) {
      if (QLineF(e.position, downAt_).length() > kTouchSlop) giveUp(e.pointer);
    } else if (e.phase == PointerPhase::up) {
      // pointer_ is kept although the pointer is forgotten, so that a later acceptGesture() or
      // rejectGesture() still finds its tap.
      up_ = tapDetails(e);
      forget(e.pointer);
      if (won_) finish();
    } else if (e.phase == PointerPhase::cancel) {
      giveUp(e.pointer);
    }
  }

 protected:
  // Leaves the gesture; a tap that already won the arena cancels itself.
  void giveUp(int pointer) {
    forget(pointer);
    // After a win the arena entry is gone and resolve() would do nothing, so the tap has to reset
    // and report the cancel itself.
    if (won_) {
      reset();
      call(g().onTapCancel);
    } else {
      resolve(pointer, false);
    }
  }
  void onDown(const PointerEvent& down) override {
    if (active_) {  // a second finger: only the first one taps
      resolve(down.pointer, false);
      return;
    }
    active_ = true;
    pointer_ = down.pointer;
    downAt_ = down.position;
    // Called before the arena has decided, so onTapDown may be followed by onTapCancel instead of
    // onTapUp.
    call(g().onTapDown, tapDetails(down));
  }

 private:
  void finish() {
    // Copied because reset() clears up_. The reset comes before the callbacks, so they find the
    // recogniser ready for the next tap.
    const TapDetails details = *up_;
    reset();
    call(g().onTapUp, details);
    call(g().onTap);
  }
  void reset() {
    active_ = won_ = false;
    up_.reset();
    pointer_ = -1;
  }
  bool active_ = false, won_ = false;
  int pointer_ = -1;
  QPointF downAt_;
  std::optional<TapDetails> up_;
};

class DoubleTapRecognizer final : public Recognizer {
 public:
  using Recognizer::Recognizer;
  bool wanted() const override { return bool(g().onDoubleTap); }
  // Winning alone proves nothing: with no rivals the arena is won at close(), before there has
  // been a second tap. The gesture is recognised at the second up.
  void acceptGesture(int pointer) override { (void)pointer; }
  void rejectGesture(int pointer) override {
    forget(pointer);
    if (pointer == first_ || pointer == second_) reset();
  }
  void handle(const PointerEvent& e) override {
    if (e.phase == PointerPhase::move) {
      if (QLineF(e.position, downAt_).length() > kTouchSlop) resolve(e.pointer, false);
    } else if (e.phase == PointerPhase::up) {
      forget(e.pointer);
      if (e.pointer == first_ && !firstUp_) {
        firstUp_ = true;
        // Wait for the second tap; a single tap gets the gesture after that.
        startTimer(kDoubleTapTimeout, [this] { giveUp(); });
      } else if (e.pointer == second_) {
        stopTimer();
        const int first = first_, second = second_;
        resolve(second, true);
        if (arena_) arena_->release(first);
        resolve(first, true);
        reset();
        call(g().onDoubleTap);
      }
    } else if (e.phase == PointerPhase::cancel) {
      forget(e.pointer);
      giveUp();
    }
  }

 protected:
  void onDown(const PointerEvent& down) override {
    if (first_ < 0) {
      first_ = down.pointer;
      firstAt_ = downAt_ = down.position;
      // Holding the first pointer's arena makes the sweep at its up wait, so a rival tap does not
      // win before a second tap has had its chance.
      if (arena_) arena_->hold(down.pointer);
    } else if (firstUp_ && second_ < 0 && QLineF(down.position, firstAt_).length() < kDoubleTapSlop) {
      second_ = down.pointer;
      downAt_ = down.position;
    } else {
      // Too far away, or a finger added while the first is still down. Only this pointer is given
      // up: it is neither first_ nor second_, so rejectGesture() leaves the waiting pair as it is.
      resolve(down.pointer, false);
    }
  }

 private:
  void giveUp() {
    stopTimer();
    // reset() sets the ids to -1, so they are copied. With the state cleared first, a
    // rejectGesture() that comes back from these arena calls matches no pointer. Releasing the
    // first arena also runs a sweep that was put off.
    const int first = first_, second = second_;
    reset();
    if (arena_) {
      arena_->release(first);
      arena_->resolve(first, this, false);
      if (second >= 0) arena_->resolve(second, this, false);
    }
  }
  void reset() {
    stopTimer();
    first_ = second_ = -1;
    firstUp_ = false;
  }
  int first_ = -1, second_ = -1;
  bool firstUp_ = false;
  QPointF firstAt_, downAt_;
};

// Fires once both the time has passed and the arena is won. If the timer comes first it claims the
// arena, and the acceptGesture() this leads to fires.
class LongPressRecognizer final : public Recognizer {
 public:
  using Recognizer::Recognizer;
  bool wanted() const override { return g().onLongPress || g().onLongPressEnd; }
  // A detector with only this recogniser wins its arena at once: the press
  // still counts as long only once its time has passed.
  void acceptGesture(int pointer) override {
    if (pointer != pointer_) return;
    won_ = true;
    if (due_) fire();
  }
  void rejectGesture(int pointer) override {
    forget(pointer);
    if (pointer == pointer_) reset();
  }
  void handle(const PointerEvent& e) override {
    if (e.pointer != pointer_) return;
    if (e.phase == PointerPhase::move) {
      if (QLineF(e.position, at_.globalPosition).length() > kTouchSlop) resolve(e.pointer, false);
    } else if (e.phase == PointerPhase::up) {
      forget(e.pointer);
      // After firing, the up ends the press. If the arena was won but the time had not passed, the
      // press ends without a callback, and reset() stops the timer. If nothing was decided, it
      // leaves the arena, and rejectGesture() resets it.
      if (fired_) {
        const TapDetails d = tapDetails(e);
        reset();
        call(g().onLongPressEnd, d);
      } else if (won_) {
        reset();
      } else {
        resolve(e.pointer, false);
      }
    } else if (e.phase == PointerPhase::cancel) {
      forget(e.pointer);
      resolve(e.pointer, false);
      reset();
    }
  }

 protected:
  void onDown(const PointerEvent& down) override {
    // One finger at a time; a second one is given up at once and the press goes on.
    if (pointer_ >= 0) {
      resolve(down.pointer, false);
      return;
    }
    pointer_ = down.pointer;
    at_ = tapDetails(down);
    startTimer(kLongPressTimeout, [this] {
      due_ = true;
      if (won_) fire();
      else resolve(pointer_, true);
    });
  }

 private:
  void fire() {
    if (fired_) return;
    fired_ = true;
    // Reports the position of the down, while onLongPressEnd gets that of the up.
    call(g().onLongPress, at_);
  }
  void reset() {
    stopTimer();
    pointer_ = -1;
    won_ = due_ = fired_ = false;
  }
  int pointer_ = -1;
  bool won_ = false, due_ = false, fired_ = false;
  TapDetails at_;
};

// Keeps the last 100 ms of positions to estimate a fling's velocity.
class VelocityTracker {
 public:
  void add(std::chrono::microseconds t, QPointF p) {
    // At least two samples stay, however old, so sparse events still give a velocity. With samples
    // at 0, 20 and 300 ms, the one at 0 is dropped and the other two remain.
    samples_.push_back({t, p});
    while (samples_.size() > 2 && t - samples_.front().first > std::chrono::milliseconds(100)) samples_.pop_front();
  }
  QPointF velocity() const {
    if (samples_.size() < 2) return {};
    // Microseconds to seconds, so the velocity is in pixels per second along the line from the
    // oldest to the newest sample: 40 pixels in 50,000 µs is 40 / 0.05 = 800. Fewer than two
    // samples, or no time between them, give zero.
    const double dt = double((samples_.back().first - samples_.front().first).count()) / 1e6;
    if (dt <= 0) return {};
    return (samples_.back().second - samples_.front().second) / dt;
  }
  void clear() { samples_.clear(); }

 private:
  std::deque<std::pair<std::chrono::microseconds, QPointF>> samples_;
};

enum class Axis { horizontal, vertical, free };

class DragRecognizer final : public Recognizer {
 public:
  DragRecognizer(RenderGestureDetector& owner, Axis axis) : Recognizer(owner), axis_(axis) {}
  bool wanted() const override {
    auto c = callbacks();
    return c.start || c.update || c.end;
  }
  void acceptGesture(int pointer) override {
    if (pointer != pointer_) return;
    accepted_ = true;
    DragDetails d{local_, global_, {}, {}};
    call(callbacks().start, d);
    // The way covered before the win is sent as a first update, so the content does not lag behind
    // the pointer. A horizontal drag that went down at x = 100 and wins at x = 120 gets start and
    // then an update of 20. A drag that wins without having moved gets start alone.
    const QPointF pending = along(global_ - startGlobal_);
    if (!pending.isNull()) call(callbacks().update, DragDetails{local_, global_, pending, {}});
  }
  void rejectGesture(int pointer) override {
    forget(pointer);
    if (pointer == pointer_) reset();
  }
  void handle(const PointerEvent& e) override {
    if (e.pointer != pointer_) return;
    if (e.phase == PointerPhase::move) {
      velocity_.add(e.timeStamp, e.position);
      local_ = e.localPosition;
      global_ = e.position;
      if (accepted_) {
        call(callbacks().update, DragDetails{local_, global_, along(e.delta), {}});
      } else {
        const QPointF moved = global_ - startGlobal_;
        // Each axis counts only its own part: a move by (30, 40) is 30 for horizontal, 40 for
        // vertical and 50 for free. The distance is taken from the down position, so slow movement
        // adds up until it passes the slop.
        const double distance = axis_ == Axis::horizontal ? std::abs(moved.x())
                                : axis_ == Axis::vertical ? std::abs(moved.y())
                                                          : std::hypot(moved.x(), moved.y());
        if (distance > slopFor(e.kind)) resolve(e.pointer, true);
      }
    } else if (e.phase == PointerPhase::up || e.phase == PointerPhase::cancel) {
      forget(e.pointer);
      if (accepted_) {
        // The up counts as a sample too, so a finger that rests before lifting gives a lower fling
        // velocity. A cancelled drag ends the same way as a lifted one, through the end callback.
        velocity_.add(e.timeStamp, e.position);
        const DragDetails d{e.localPosition, e.position, {}, along(velocity_.velocity())};
        reset();
        call(callbacks().end, d);
      } else {
        resolve(e.pointer, false);
        reset();
      }
    }
  }

 protected:
  void onDown(const PointerEvent& down) override {
    // Only one pointer drags; others leave the arena at once.
    if (pointer_ >= 0) {
      resolve(down.pointer, false);
      return;
    }
    pointer_ = down.pointer;
    startGlobal_ = global_ = down.position;
    local_ = down.localPosition;
    velocity_.clear();
    velocity_.add(down.timeStamp, down.position);
  }

 private:
  // Holds references into the detector's gestures, not copies, so it is fetched again for each use
  // and must not be kept across a rebuild.
  struct Callbacks {
    const std::function<void(const DragDetails&)>& start;
    const std::function<void(const DragDetails&)>& update;
    const std::function<void(const DragDetails&)>& end;
  };
  Callbacks callbacks() const {
    switch (axis_) {
      case Axis::horizontal: return {g().onHorizontalDragStart, g().onHorizontalDragUpdate, g().onHorizontalDragEnd};
      case Axis::vertical: return {g().onVerticalDragStart, g().onVerticalDragUpdate, g().onVerticalDragEnd};
      case Axis::free: break;
    }
    return {g().onPanStart, g().onPanUpdate, g().onPanEnd};
  }
  // Sets the part across the axis to zero, in deltas as well as in the final velocity.
  QPointF along(QPointF v) const {
    if (axis_ == Axis::horizontal) return {v.x(), 0};
    if (axis_ == Axis::vertical) return {0, v.y()};
    return v;
  }
  void reset() {
    pointer_ = -1;
    accepted_ = false;
  }
  Axis axis_;
  int pointer_ = -1;
  bool accepted_ = false;
  QPointF startGlobal_, global_, local_;
  VelocityTracker velocity_;
};

// Follows any number of fingers as one focal point, their mean position, and one span, their mean
// distance from it. A single finger can move the focal point but leaves the scale unchanged.
class ScaleRecognizer final : public Recognizer {
 public:
  using Recognizer::Recognizer;
  bool wanted() const override { return g().onScaleStart || g().onScaleUpdate || g().onScaleEnd; }
  void acceptGesture(int pointer) override {
    (void)pointer;
    // Each finger has its own arena and may bring its own acceptance; only the first starts the
    // gesture.
    if (accepted_) return;
    accepted_ = true;
    restart();
    call(g().onScaleStart, details({}));
  }
  void rejectGesture(int pointer) override {
    forget(pointer);
    positions_.erase(pointer);
    if (positions_.empty()) accepted_ = false;
  }
  void handle(const PointerEvent& e) override {
    if (e.phase == PointerPhase::move) {
      positions_[e.pointer] = {e.position, e.localPosition};
      // Tracks the focal point rather than a finger, so the final velocity is that of the whole
      // group.
      velocity_.add(e.timeStamp, focal().first);
      if (accepted_) {
        const QPointF f = focal().first;
        const QPointF delta = f - lastFocal_;
        lastFocal_ = f;
        call(g().onScaleUpdate, details(delta));
      } else if (QLineF(focal().first, startFocal_).length() > slopFor(e.kind)) {
        for (auto& [p, pos] : positions_) resolve(p, true);
      }
    } else if (e.phase == PointerPhase::up || e.phase == PointerPhase::cancel) {
      forget(e.pointer);
      positions_.erase(e.pointer);
      if (!accepted_) {
        resolve(e.pointer, false);
      } else if (positions_.empty()) {
        // Cleared before details() is called, which then sets the scale back to 1, so that the
        // next gesture does not start from this one's scale.
        accepted_ = false;
        ScaleDetails d = details({});
        d.velocity = velocity_.velocity();
        call(g().onScaleEnd, d);
      } else {
        restart();  // the span starts over with the fingers left
      }
    }
  }

 protected:
  void onDown(const PointerEvent& down) override {
    positions_[down.pointer] = {down.position, down.localPosition};
    // A new finger makes the focal point jump. Samples from before it would turn that jump into
    // speed.
    velocity_.clear();
    // Two fingers are taken as a scale at once, without waiting for the slop. The new finger's
    // arena may still be open, in which case the claim is noted until close().
    if (positions_.size() >= 2) {
      for (auto& [p, pos] : positions_) resolve(p, true);
    }
    restart();
    if (accepted_) resolve(down.pointer, true);
  }

 private:
  std::pair<QPointF, QPointF> focal() const {
    QPointF g, l;
    for (auto& [p, pos] : positions_) {
      g += pos.first;
      l += pos.second;
    }
    // At least 1, so that with no finger left the result is (0, 0) and not a division by zero.
    const double n = std::max<std::size_t>(1, positions_.size());
    return {g / n, l / n};
  }
  double span() const {
    if (positions_.size() < 2) return 0;
    const QPointF f = focal().first;
    double sum = 0;
    for (auto& [p, pos] : positions_) sum += QLineF(pos.first, f).length();
    return sum / positions_.size();
  }
  // Called whenever the set of fingers changes. Taking the scale reached so far as the new base,
  // along with the new span, keeps the scale from jumping when a finger is added or lifted.
  void restart() {
    startFocal_ = lastFocal_ = focal().first;
    startSpan_ = span();
    baseScale_ = lastScale_;
  }
  ScaleDetails details(QPointF delta) {
    ScaleDetails d;
    d.focalPoint = focal().second;
    d.focalPointDelta = delta;
    const double s = span();
    // Two fingers 100 pixels apart have a span of 50; at 150 apart it is 75, so from a base of 1
    // the scale is 1 * 75 / 50 = 1.5. If a third finger lands, restart() makes 1.5 the base and
    // the scale goes on from there. With one finger the span is 0 and the base is kept.
    lastScale_ = startSpan_ > 0 && s > 0 ? baseScale_ * s / startSpan_ : baseScale_;
    if (!accepted_ || positions_.empty()) lastScale_ = 1, baseScale_ = 1;
    d.scale = lastScale_;
    d.pointerCount = int(positions_.size());
    return d;
  }
  std::map<int, std::pair<QPointF, QPointF>> positions_;
  bool accepted_ = false;
  QPointF startFocal_, lastFocal_;
  double startSpan_ = 0, baseScale_ = 1, lastScale_ = 1;
  VelocityTracker velocity_;
};

void RenderGestureDetector::ensureRecognizers() {
  if (!recognizers.empty()) return;
  // Order matters for the sweep: at pointer up an undecided arena goes to
  // its first member, so the tap comes first.
  recognizers.push_back(std::make_unique<TapRecognizer>(*this));
  recognizers.push_back(std::make_unique<DoubleTapRecognizer>(*this));
  recognizers.push_back(std::make_unique<LongPressRecognizer>(*this));
  recognizers.push_back(std::make_unique<DragRecognizer>(*this, Axis::horizontal));
  recognizers.push_back(std::make_unique<DragRecognizer>(*this, Axis::vertical));
  recognizers.push_back(std::make_unique<DragRecognizer>(*this, Axis::free));
  recognizers.push_back(std::make_unique<ScaleRecognizer>(*this));
}

class GestureDetectorView final : public SingleChildRenderView {
 public:
  Gestures gestures;
  std::unique_ptr<RenderBox> createRender() const override {
    auto r = std::make_unique<RenderGestureDetector>();
    r->ensureRecognizers();
    return r;
  }
  // Replaces only the callbacks. The recognisers stay in the render box with their state.
  void updateRender(RenderBox& render) const override { static_cast<RenderGestureDetector&>(render).gestures = gestures; }
};

// Sees each event delivered to it no matter who wins the arena, which makes it fit for raw
// tracking beside a gesture. Enter, exit and hover are left to the mouse region.
class RenderPointerListener final : public RenderBox {
 public:
  PointerCallbacks callbacks;
  std::string debugName() const override { return "RenderPointerListener"; }
  bool hitTestSelf(QPointF) const override { return callbacks.behavior != HitTestBehavior::deferToChild; }
  void handleEvent(const PointerEvent& e) override {
    switch (e.phase) {
      case PointerPhase::down: call(callbacks.onPointerDown, e); break;
      case PointerPhase::move: call(callbacks.onPointerMove, e); break;
      case PointerPhase::up: call(callbacks.onPointerUp, e); break;
      case PointerPhase::cancel: call(callbacks.onPointerCancel, e); break;
      case PointerPhase::scroll: call(callbacks.onPointerSignal, e); break;
      default: break;
    }
  }
};

class ListenerView final : public SingleChildRenderView {
 public:
  PointerCallbacks callbacks;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderPointerListener>(); }
  void updateRender(RenderBox& render) const override { static_cast<RenderPointerListener&>(render).callbacks = callbacks; }
};

class RenderMouseRegion final : public RenderBox {
 public:
  MouseRegionCallbacks callbacks;
  std::string debugName() const override { return "RenderMouseRegion"; }
  bool tracksHover() const override { return true; }
  bool hitTestSelf(QPointF) const override { return callbacks.opaque; }
  void handleEvent(const PointerEvent& e) override {
    switch (e.phase) {
      case PointerPhase::enter: call(callbacks.onEnter, e); break;
      case PointerPhase::exit: call(callbacks.onExit, e); break;
      case PointerPhase::hover: call(callbacks.onHover, e); break;
      default: break;
    }
  }
};

class MouseRegionView final : public SingleChildRenderView {
 public:
  MouseRegionCallbacks callbacks;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderMouseRegion>(); }
  void updateRender(RenderBox& render) const override { static_cast<RenderMouseRegion&>(render).callbacks = callbacks; }
};

// Active and absorbing, it reports a hit without asking its children. Active and ignoring,
// contains() is false everywhere. Inactive, both methods do what RenderBox does, whatever absorb
// says.
class RenderPointerGate final : public RenderBox {
 public:
  bool absorb = false;  // else: ignore
  bool active = true;
  std::string debugName() const override { return absorb ? "RenderAbsorbPointer" : "RenderIgnorePointer"; }
  bool hitTestChildren(HitTestResult& result, QPointF position) override {
    if (active) return absorb;
    return RenderBox::hitTestChildren(result, position);
  }
  bool contains(QPointF position) const override { return (!active || absorb) && RenderBox::contains(position); }
};

class PointerGateView final : public SingleChildRenderView {
 public:
  bool absorb = false, active = true;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderPointerGate>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderPointerGate&>(render);
    r.absorb = absorb;
    r.active = active;
  }
};

}  // namespace

ViewPtr gestureDetector(Gestures gestures, ViewPtr child) {
  auto v = std::make_shared<GestureDetectorView>();
  v->gestures = std::move(gestures);
  v->child = std::move(child);
  return v;
}

ViewPtr listener(PointerCallbacks callbacks, ViewPtr child) {
  auto v = std::make_shared<ListenerView>();
  v->callbacks = std::move(callbacks);
  v->child = std::move(child);
  return v;
}

ViewPtr mouseRegion(MouseRegionCallbacks callbacks, ViewPtr child) {
  auto v = std::make_shared<MouseRegionView>();
  v->callbacks = std::move(callbacks);
  v->child = std::move(child);
  return v;
}

// Runs a hit test of its own and takes the first mouse region on the path that names a cursor;
// regions set to defer leave the choice to the next. If none names one, the basic cursor is used.
MouseCursor cursorAt(RenderBox& root, QPointF position) {
  HitTestResult result;
  root.hitTest(result, position);
  for (const HitTestEntry& e : result.path) {
    if (auto* region = dynamic_cast<RenderMouseRegion*>(e.target)) {
      if (region->callbacks.cursor != MouseCursor::defer) return region->callbacks.cursor;
    }
  }
  return MouseCursor::basic;
}

ViewPtr absorbPointer(ViewPtr child, bool absorbing) {
  auto v = std::make_shared<PointerGateView>();
  v->absorb = true;
  // With absorbing false the gate stays in the tree and lets events through, so switching it does
  // not change the structure around the child.
  v->active = absorbing;
  v->child = std::move(child);
  return v;
}

ViewPtr ignorePointer(ViewPtr child, bool ignoring) {
  auto v = std::make_shared<PointerGateView>();
  v->absorb = false;
  v->active = ignoring;
  v->child = std::move(child);
  return v;
}

}  // namespace selvane::ui
