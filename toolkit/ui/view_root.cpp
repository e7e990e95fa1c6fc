/*
 * Drives a view tree from input and time to a painted image. Changes to the view, the media or the
 * callbacks request a frame through scheduleFrame, which keeps at most one timer pending;
 * drawFrame then ticks, builds, lays out and paints, and asks for another frame while work
 * remains. Pointer events take a separate path: dispatchPointer hit-tests the render tree,
 * delivers to the boxes found and settles the gesture arena. Boxes remembered between events are
 * raw pointers, so they are checked against the current tree before use.
 */
#include "toolkit/ui/view_root.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <set>

#include "toolkit/core/debug_print.h"
#include "toolkit/ui/element.h"
#include "toolkit/ui/gestures.h"
#include "toolkit/ui/pipeline_owner.h"
#include "toolkit/ui/render_box.h"
#include "toolkit/ui/semantics.h"

namespace selvane::ui {

namespace {

// The top of the render tree: the window's size, tight.
class RenderRootBox final : public RenderBox {
 public:
  QSizeF viewport;
  std::string debugName() const override { return "RenderRootBox"; }

 protected:
  void performLayout() override {
    if (RenderBox* c = child()) {
      c->layout(BoxConstraints::tight(viewport));
      c->setOffset({});
    }
    setSize(viewport);
  }
};

class RootView final : public SingleChildRenderView {
 public:
  QSizeF viewport;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderRootBox>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderRootBox&>(render);
    // Each wrap makes a new RootView, so the comparison keeps an update with an unchanged size
    // from forcing layout.
    if (r.viewport != viewport) {
      r.viewport = viewport;
      r.markNeedsLayout();
    }
  }
};

}  // namespace

// The path found at the press is kept per pointer in down, so later moves and the release reach
// the pressed boxes even when the pointer has left them. The last positions give deltas, and
// hovered is the set that the next hover event is compared with.
struct ViewRoot::PointerState {
  std::map<int, std::vector<HitTestEntry>> down;
  std::map<int, QPointF> last;
  std::vector<RenderBox*> hovered;
};

ViewRoot::ViewRoot(ViewPtr view, MediaData media)
    : media_(std::move(media)),
      app_(std::move(view)),
      pipeline_(std::make_unique<PipelineOwner>()),
      buildOwner_(std::make_unique<BuildOwner>()),
      arena_(std::make_unique<GestureArena>()),
      pointers_(std::make_unique<PointerState>()) {
  // Both owners get their callbacks before mount, which receives the build owner. The pipeline's
  // root can only be set afterwards, as it is read from the mounted element.
  pipeline_->requestFrame = [this] { scheduleFrame(); };
  buildOwner_->pipeline = pipeline_.get();
  buildOwner_->root = this;
  buildOwner_->requestFrame = [this] { scheduleFrame(); };
  auto rootView = std::const_pointer_cast<View>(wrap(app_));
  root_ = std::make_unique<RenderElement>(rootView);
  root_->mount(nullptr, buildOwner_.get());
  pipeline_->root = root_->renderObject();
  scheduleFrame();
}

ViewRoot::~ViewRoot() {
  // Expiring the token first makes a frame timer callback that still runs return before it touches
  // a member.
  alive_.reset();
  if (frameTimer_) async::Scheduler::current().cancelTimer(frameTimer_);
  // Recognisers hold timers and arena entries: drop them before the tree goes.
  root_->unmount();
  root_.reset();
}

// The media size goes in twice: as the root box's viewport and, through mediaScope, as data for
// the views below. Both setView and setMedia must therefore update the root with a fresh wrap.
ViewPtr ViewRoot::wrap(ViewPtr view) const {
  auto root = std::make_shared<RootView>();
  root->viewport = media_.size;
  root->child = mediaScope(media_, std::move(view));
  return root;
}

void ViewRoot::setView(ViewPtr view) {
  app_ = std::move(view);
  root_->update(wrap(app_));
  scheduleFrame();
}

void ViewRoot::setMedia(MediaData media) {
  if (media == media_) return;
  media_ = std::move(media);
  root_->update(wrap(app_));
  scheduleFrame();
}

Element* ViewRoot::rootElement() const { return root_.get(); }
RenderBox* ViewRoot::rootRender() const { return root_->renderObject(); }
GestureArena& ViewRoot::arena() { return *arena_; }

void ViewRoot::scheduleFrame() {
  // Requests made during a frame are dropped here; drawFrame looks for leftover work once the
  // frame is over.
  if (frameTimer_ || inFrame_) return;
  auto& scheduler = async::Scheduler::current();
  const auto now = scheduler.now();
  // Frames keep a steady 60 Hz beat: the next one comes one interval after
  // the previous one began, or now if that time has passed.
  auto due = lastFrameStart_ + kFrameInterval;
  // With a frame begun at 100 ms and an interval near 16.7 ms, a request at 105 ms waits about
  // 11.7 ms and one at 130 ms does not wait.
  const async::Duration delay = frameCount_ == 0 || due <= now ? async::Duration(0) : due - now;
  std::weak_ptr<int> alive = alive_;
  frameTimer_ = scheduler.startTimer(delay, [this, alive] {
    if (alive.expired()) return;
    // Cleared before drawing, so drawFrame does not try to cancel the timer that is now firing.
    frameTimer_ = 0;
    drawFrame();
  });
}

// The callback runs in each frame until removed by its id, and its presence alone keeps frames
// coming.
int ViewRoot::addFrameCallback(std::function<void(async::TimePoint)> callback) {
  const int id = nextCallbackId_++;
  frameCallbacks_.emplace(id, std::move(callback));
  scheduleFrame();
  return id;
}

void ViewRoot::removeFrameCallback(int id) { frameCallbacks_.erase(id); }

void ViewRoot::addPostFrameCallback(std::function<void()> callback) {
  postFrame_.push_back(std::move(callback));
  scheduleFrame();
}

// A direct call takes the place of the pending timer, and a call from within a frame does nothing.
// Exceptions are caught so that inFrame_ is reset even when a phase throws.
void ViewRoot::drawFrame() {
  if (inFrame_) return;
  if (frameTimer_) {
    async::Scheduler::current().cancelTimer(frameTimer_);
    frameTimer_ = 0;
  }
  inFrame_ = true;
  try {
    runFrame();
  } catch (...) {
    reportUncaught("frame", std::current_exception());
  }
  // Must precede the check below, since scheduleFrame returns early while this is set.
  inFrame_ = false;
  // Work queued during the frame (set-state in a post-frame callback, a
  // running animation) asks for the next frame.
  if (buildOwner_->hasDirtyElements() || !frameCallbacks_.empty() || !postFrame_.empty() ||
      rootRender()->needsPaint() || rootRender()->needsLayout()) {
    scheduleFrame();
  }
}

void ViewRoot::runFrame() {
  auto& scheduler = async::Scheduler::current();
  frameTime_ = scheduler.now();
  lastFrameStart_ = frameTime_;
  ++frameCount_;

  // 1. Animations tick.
  auto callbacks = frameCallbacks_;
  for (auto& [id, callback] : callbacks) {
    // The loop walks a copy, so callbacks may add or remove others. One removed earlier in this
    // tick is skipped; one added now waits for the next frame.
    if (!frameCallbacks_.count(id)) continue;
    try {
      callback(frameTime_);
    } catch (...) {
      reportUncaught("frame callback", std::current_exception());
    }
  }
  // 2. Build, 3. layout, 4. paint.
  buildOwner_->buildDirtyElements();
  RenderBox* root = rootRender();
  root->layout(BoxConstraints::tight(media_.size));
  // Layout builders may have dirtied elements built during layout.
  buildOwner_->buildDirtyElements();
  // The second pass settles whatever the second build changed, before anything is painted.
  root->layout(BoxConstraints::tight(media_.size));

  const double dpr = media_.devicePixelRatio;
  // Rounding up keeps a partly covered last pixel: a width of 801 at a ratio of 1.25 is 1001.25,
  // giving 1002 pixels.
  const QSize pixels(int(std::ceil(media_.size.width() * dpr)), int(std::ceil(media_.size.height() * dpr)));
  if (root->needsPaint() || frame_.size() != pixels) {
    if (frame_.size() != pixels) frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // The painter does the scaling itself; a ratio on the image as well would make Qt scale twice.
    frame_.setDevicePixelRatio(1);
    frame_.fill(Qt::transparent);
    QPainter painter(&frame_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(dpr, dpr);
    PaintContext context{painter, dpr, &frame_};
    root->paint(context, {});
    painter.end();
    if (onFrame) onFrame(frame_);
  }
  // 5. Post-frame callbacks, once each.
  auto post = std::move(postFrame_);
  // A moved-from vector has no guaranteed content. Callbacks queued while the loop runs land in
  // this emptied list and wait for the next frame.
  postFrame_.clear();
  for (auto& callback : post) {
    try {
      callback();
    } catch (...) {
      reportUncaught("post-frame callback", std::current_exception());
    }
  }
}

void ViewRoot::setLifecycle(AppLifecycle state) {
  if (state == lifecycle_) return;
  lifecycle_ = state;
  if (onLifecycle) onLifecycle(state);
}

SemanticsNode ViewRoot::semantics() const { return buildSemantics(*rootRender()); }

void ViewRoot::dispatchPointer(PointerEvent event) {
  RenderBox* root = rootRender();
  auto& st = *pointers_;
  // Each box gets the position in its own coordinates. A handler that throws is reported and the
  // remaining boxes still receive the event.
  auto deliver = [&](const std::vector<HitTestEntry>& path, PointerEvent e) {
    for (const HitTestEntry& entry : path) {
      e.localPosition = entry.toLocal.map(e.position);
      try {
        entry.target->handleEvent(e);
      } catch (...) {
        reportUncaught("pointer handler", std::current_exception());
      }
    }
  };
  // Remembered pointers are only looked up in this set, never dereferenced, until they prove to be
  // in the tree.
  auto liveBoxes = [&] {
    std::set<RenderBox*> live;
    std::function<void(RenderBox*)> collect = [&](RenderBox* b) {
      live.insert(b);
      for (RenderBox* c : b->children()) collect(c);
    };
    collect(root);
    return live;
  };
  auto hitPath = [&](QPointF at) {
    HitTestResult result;
    root->hitTest(result, at);
    return result.path;
  };
  // From (100, 40) to (106, 43) the delta is (6, 3). A pointer with no earlier position keeps the
  // delta it came with.
  if (auto it = st.last.find(event.pointer); it != st.last.end()) event.delta = event.position - it->second;
  st.last[event.pointer] = event.position;

  switch (event.phase) {
    case PointerPhase::down: {
      auto path = hitPath(event.position);
      st.down[event.pointer] = path;
      deliver(path, event);
      // Closing follows delivery, so every box on the path has seen the down first.
      arena_->close(event.pointer);
      break;
    }
    case PointerPhase::move:
    case PointerPhase::up:
    case PointerPhase::cancel: {
      auto it = st.down.find(event.pointer);
      // Without a recorded down the event goes to no box, and a move does not become a hover
      // either.
      if (it == st.down.end()) break;
      // Boxes that went away since the down are no longer addressed.
      std::vector<HitTestEntry> path;
      const std::set<RenderBox*> live = liveBoxes();
      for (auto& e : it->second) {
        if (live.count(e.target)) path.push_back(e);
      }
      // Storing the filtered path drops vanished boxes for the rest of the press.
      it->second = path;
      deliver(path, event);
      if (event.phase != PointerPhase::move) {
        st.down.erase(event.pointer);
        st.last.erase(event.pointer);
        if (event.phase == PointerPhase::up) {
          arena_->sweep(event.pointer);
        } else {
          arena_->cancel(event.pointer);
        }
      }
      if (event.kind == PointerKind::mouse && event.phase == PointerPhase::move) {
        // A pressed mouse still hovers.
        PointerEvent hover = event;
        hover.phase = PointerPhase::hover;
        dispatchPointer(hover);
      }
      break;
    }
    case PointerPhase::hover:
    case PointerPhase::enter:
    case PointerPhase::exit: {
      // An exit uses an empty path, so every box still hovered is told that the pointer left.
      std::vector<HitTestEntry> path =
          event.phase == PointerPhase::exit ? std::vector<HitTestEntry>{} : hitPath(event.position);
      std::vector<RenderBox*> now;
      for (auto& e : path) {
        if (e.target->tracksHover()) now.push_back(e.target);
      }
      std::vector<HitTestEntry> exits, enters, moves;
      const std::set<RenderBox*> live = liveBoxes();
      // Removed boxes must go before the loop below calls transformToRoot on the rest; they get no
      // exit event.
      std::erase_if(st.hovered, [&](RenderBox* b) { return !live.count(b); });
      for (RenderBox* b : st.hovered) {
        if (std::find(now.begin(), now.end(), b) == now.end()) {
          // A box that was left is not on the new path, so its mapping is computed from its place
          // in the tree.
          exits.push_back({b, b->transformToRoot().inverted()});
        }
      }
      for (auto& e : path) {
        if (!e.target->tracksHover()) continue;
        if (std::find(st.hovered.begin(), st.hovered.end(), e.target) == st.hovered.end()) {
          enters.push_back(e);
        } else {
          moves.push_back(e);
        }
      }
      // Updated before delivery, so a handler that dispatches again compares with the new set.
      // Going from {A, B} to {B, C}, A gets exit, C gets enter and then hover, and B gets hover.
      st.hovered = now;
      PointerEvent e = event;
      e.phase = PointerPhase::exit;
      deliver(exits, e);
      e.phase = PointerPhase::enter;
      deliver(enters, e);
      e.phase = PointerPhase::hover;
      deliver(enters, e);
      deliver(moves, e);
      break;
    }
    case PointerPhase::scroll:
      // Scrolling hits whatever lies under the pointer now, regardless of a press in progress.
      deliver(hitPath(event.position), event);
      break;
  }
}

}  // namespace selvane::ui
