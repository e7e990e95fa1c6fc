/*
 * Turns timer ticks and input events into one up-to-date raster image of a view tree. A request
 * for work arms a single timer; when it fires, a frame ticks animations, rebuilds dirty elements,
 * lays out, repaints the damaged part of frame_, hands the image on and then runs post-frame
 * callbacks and observers. Presses are routed by a hit path remembered from the pointer's down
 * event, while hover is worked out afresh from each event. Floating views are kept in a map beside
 * the app and stacked over it by a stateful view that the root notifies.
 */
#include "toolkit/ui/core/view_root.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <set>

#include "toolkit/async/settled.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/pipeline_owner.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/input/gesture_arena.h"
#include "toolkit/ui/paint/packed_image.h"

namespace selvane::ui {

namespace {

// The top of the render tree: the window's size, tight.
class RenderRootBox final : public RenderBox {
 public:
  QSizeF viewport;
  std::string debugName() const override { return "RenderRootBox"; }

 protected:
  // The root takes the viewport size whether or not it has a child, and a child is forced to
  // exactly that size at the origin.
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
  // Marks layout only when the size differs, so swapping the app view alone does not lay out the
  // whole tree again from here.
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderRootBox&>(render);
    if (r.viewport != viewport) {
      r.viewport = viewport;
      r.markNeedsLayout();
    }
  }
};

}  // namespace

// The views over the app: one stateful view whose state the root pokes when
// an entry is added, changed or removed.
struct ViewRoot::TopLayer {
  // Ordered by id, so a view added later comes later in the stack.
  std::map<int, ViewPtr> entries;
  // Ids only count up, so an id kept after its entry was removed cannot reach a newer entry.
  int nextId = 1;
  // Empty unless a TopLayerState is mounted, so callers test it before calling.
  std::function<void()> changed;
};

class TopLayerView final : public StatefulView {
 public:
  std::unique_ptr<StateBase> createState() const override;
};

class TopLayerState final : public State<TopLayerView> {
 public:
  void initState() override {
    root_ = context().root();
    if (root_) root_->top_->changed = [this] { setState(); };
  }
  // Without this the root would call setState on a state that is gone. The destructor of ViewRoot
  // unmounts the tree while top_ still exists, so the pointer can be followed here.
  void dispose() override {
    if (root_ && root_->top_) root_->top_->changed = nullptr;
  }
  ViewPtr build(BuildContext&) override {
    std::vector<ViewPtr> kids;
    if (root_) {
      // The key ties each view to its id and not to its place: when entry 1 of 1, 2 and 3 goes, 2
      // and 3 are still matched with their own state.
      for (const auto& [id, v] : root_->top_->entries) kids.push_back(keyed(id, v));
    }
    return stack(std::move(kids), alignments::topLeft, StackFit::expand);
  }

 private:
  ViewRoot* root_ = nullptr;
};

std::unique_ptr<StateBase> TopLayerView::createState() const { return std::make_unique<TopLayerState>(); }

struct ViewRoot::PointerState {
  // The boxes hit when each pointer went down; later moves of that pointer go to them wherever it
  // is by then.
  std::map<int, std::vector<HitTestEntry>> down;
  std::map<int, QPointF> last;
  // One list shared by all pointers. Boxes can be destroyed between events, so these pointers are
  // checked against the live tree before they are followed.
  std::vector<RenderBox*> hovered;
};

ViewRoot::ViewRoot(ViewPtr view, MediaData media)
    : media_(std::move(media)),
      app_(std::move(view)),
      pipeline_(std::make_unique<PipelineOwner>()),
      buildOwner_(std::make_unique<BuildOwner>()),
      arena_(std::make_unique<GestureArena>()),
      top_(std::make_unique<TopLayer>()),
      pointers_(std::make_unique<PointerState>()) {
  // Both owners must be wired before the mount below, since mounting builds views that can ask for
  // frames or look up the root through the build owner.
  pipeline_->requestFrame = [this] { scheduleFrame(); };
  pipeline_->arena = arena_.get();
  buildOwner_->pipeline = pipeline_.get();
  buildOwner_->root = this;
  buildOwner_->requestFrame = [this] { scheduleFrame(); };
  auto rootView = std::const_pointer_cast<View>(wrap(app_));
  root_ = std::make_unique<RenderElement>(rootView);
  // Exists before the mount because focusManager() dereferences it, and views may call that while
  // they are being mounted.
  focus_ = std::make_unique<FocusManager>(root_.get());
  root_->mount(nullptr, buildOwner_.get());
  pipeline_->root = root_->renderObject();
  scheduleFrame();
}

ViewRoot::~ViewRoot() {
  // Timer callbacks are wrapped in whileAlive on this token, so once it is gone none of them can
  // run against a half-destroyed root.
  alive_.reset();
  if (frameTimer_) async::Scheduler::current().cancelTimer(frameTimer_);
  if (packTimer_) async::Scheduler::current().cancelTimer(packTimer_);
  // Recognisers hold timers and arena entries: drop them before the tree goes.
  root_->unmount();
  root_.reset();
  focus_.reset();
}

ViewPtr ViewRoot::wrap(ViewPtr view) const {
  auto root = std::make_shared<RootView>();
  root->viewport = media_.size;
  // One top-layer view for the life of the root: its state finds the entries.
  static const ViewPtr kTopLayer = make<TopLayerView>();
  // The media scope encloses both the app and the floating views, so both read the same size and
  // pixel ratio.
  root->child = mediaScope(media_, stack({std::move(view), positionedFill(kTopLayer)}, alignments::topLeft,
                                         StackFit::expand));
  return root;
}

// The entry is stored before the notification, and also when nobody listens yet: the first build
// reads the map anyway.
int ViewRoot::addTopLayer(ViewPtr view) {
  const int id = top_->nextId++;
  top_->entries[id] = std::move(view);
  if (top_->changed) top_->changed();
  return id;
}

void ViewRoot::updateTopLayer(int id, ViewPtr view) {
  auto it = top_->entries.find(id);
  if (it == top_->entries.end()) return;
  it->second = std::move(view);
  if (top_->changed) top_->changed();
}

// An unknown or already removed id is ignored, so removing twice does no harm and causes no
// rebuild.
void ViewRoot::removeTopLayer(int id) {
  if (!top_->entries.erase(id)) return;
  if (top_->changed) top_->changed();
}

// A handler that throws counts as not having used the key: the error is reported and the result
// stays false.
bool ViewRoot::dispatchKey(const KeyEvent& event) {
  bool used = false;
  try {
    used = focus_->dispatchKey(event);
  } catch (...) {
    reportUncaught("key event", std::current_exception());
  }
  return used;
}

void ViewRoot::cancelPointers() {
  // Works on a copy, because each cancel sent below erases its pointer from both maps and would
  // break a loop over them.
  std::vector<std::pair<int, QPointF>> down;
  for (const auto& [pointer, path] : pointers_->down) {
    auto last = pointers_->last.find(pointer);
    down.push_back({pointer, last != pointers_->last.end() ? last->second : QPointF()});
  }
  for (const auto& [pointer, at] : down) {
    PointerEvent e;
    e.phase = PointerPhase::cancel;
    e.pointer = pointer;
    e.position = at;
    e.timeStamp = std::chrono::duration_cast<std::chrono::microseconds>(
        async::Scheduler::current().now().time_since_epoch());
    dispatchPointer(e);
  }
}

void ViewRoot::setView(ViewPtr view) {
  // Kept so that setMedia can wrap the same app again with new media.
  app_ = std::move(view);
  root_->update(wrap(app_));
  scheduleFrame();
}

void ViewRoot::setMedia(MediaData media) {
  if (media == media_) return;
  media_ = std::move(media);
  // A new size travels through RootView to the render root, which then marks itself for layout.
  root_->update(wrap(app_));
  scheduleFrame();
}

Element* ViewRoot::rootElement() const { return root_.get(); }
RenderBox* ViewRoot::rootRender() const { return root_->renderObject(); }
GestureArena& ViewRoot::arena() { return *arena_; }

void ViewRoot::scheduleFrame() {
  // At most one timer is pending. Requests made during a frame are dropped here; drawFrame looks
  // for leftover work once the frame is over.
  if (frameTimer_ || inFrame_) return;
  auto& scheduler = async::Scheduler::current();
  const auto now = scheduler.now();
  // Frames keep a steady 60 Hz beat: the next one comes one interval after
  // the previous one began, or now if that time has passed.
  auto due = lastFrameStart_ + kFrameInterval;
  // The first frame never waits, as lastFrameStart_ holds no real time yet. Afterwards, with a
  // frame begun at 100000 µs and a request at 105000 µs, the frame is due at 116667 and the delay
  // is 11667.
  const async::Duration delay = frameCount_ == 0 || due <= now ? async::Duration(0) : due - now;
  frameTimer_ = scheduler.startTimer(delay, async::whileAlive(std::weak_ptr<void>(alive_), [this] {
                                       // Cleared first, so drawFrame does not cancel the timer
                                       // that is now firing and a new one can be armed at its end.
                                       frameTimer_ = 0;
                                       drawFrame();
                                     }));
}

int ViewRoot::addFrameCallback(std::function<void(async::TimePoint)> callback) {
  // The counter is shared with frame observers, so an id belongs to one of the two maps and never
  // to both.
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

void ViewRoot::releaseFrame() {
  // During a frame a painter may be drawing on frame_, so the request is ignored.
  if (inFrame_) return;
  frame_ = QImage();
  // No real ratio equals zero, so together with the null image this makes the next frame count as
  // full.
  paintedDpr_ = 0;
}

namespace {

// Bytes of pixels packed in one turn of the loop: a few milliseconds' work.
constexpr std::size_t kPackSliceBytes = std::size_t(4) << 20;

// Packs a box before its children and adds the bytes to the shared total. The budget is checked
// between boxes, so one large layer can overshoot it. Each slice walks again from the root, which
// gets further only if packLayer() returns nothing for a layer packed before.
void packLayers(RenderBox& box, std::size_t budget, std::size_t& used) {
  used += box.packLayer();
  for (RenderBox* c : box.children()) {
    if (used >= budget) return;
    packLayers(*c, budget, used);
  }
}

}  // namespace

void ViewRoot::packPictures(std::function<void()> done) {
  // A new request replaces a waiting one, whose done callback is then never run.
  if (packTimer_) async::Scheduler::current().cancelTimer(packTimer_);
  packTimer_ = 0;
  packSlice(frameCount_, std::move(done));
}

void ViewRoot::packSlice(int frames, std::function<void()> done) {
  // A frame since the packing began shows the window is no longer at rest.
  if (frameCount_ != frames || inFrame_ || frameTimer_) return;
  std::size_t used = 0;
  packLayers(*rootRender(), kPackSliceBytes, used);
  if (used < kPackSliceBytes) used += packRestingCaches(kPackSliceBytes - used);
  // Staying under the budget proves that the walk was not cut short, so everything is packed.
  // Layers of 3 MiB and 2 MiB make 5 MiB, which reaches the 4 MiB limit and leads to another turn.
  if (used < kPackSliceBytes) {
    if (done) done();
    return;
  }
  packTimer_ = async::Scheduler::current().startTimer(
      async::Duration(0), async::whileAlive(std::weak_ptr<void>(alive_), [this, frames, done = std::move(done)] {
        packTimer_ = 0;
        packSlice(frames, done);
      }));
}

// A direct call takes the place of a pending timer, so the same work is not drawn twice. Calls
// from inside a frame return at once.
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
  // Reset after a failed frame too, and before the check below, as scheduleFrame does nothing
  // while it is set.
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
    // The loop runs over a copy, so callbacks may add or remove others. One removed by an earlier
    // callback is skipped in this same frame; one added now first runs in the next.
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
  // Settles what the second build changed, so that painting works on final sizes.
  root->layout(BoxConstraints::tight(media_.size));

  const double dpr = media_.devicePixelRatio;
  // Rounded up so a fractional edge keeps its pixels: 100.5 wide at ratio 1.5 is 150.75 and gives
  // 151.
  const QSize pixels(int(std::ceil(media_.size.width() * dpr)), int(std::ceil(media_.size.height() * dpr)));
  // The ratio is compared as well because sizes can agree by chance: 100 by 100 at ratio 2 and 200
  // by 200 at ratio 1 both need 200 by 200 pixels.
  const bool full = frame_.size() != pixels || paintedDpr_ != dpr;
  lastDamage_ = QRect();
  if (root->needsPaint() || full) {
    // The new image starts with undefined pixels; a changed size makes the frame full, so all of
    // them are cleared below.
    if (frame_.size() != pixels) frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    frame_.setDevicePixelRatio(1);
    paintedDpr_ = dpr;
    // Only what changed is repainted: the old and new places of every box
    // that changed itself, grown to whole glass panels that see them.
    const QRegion damage = full ? QRegion(frame_.rect()) : damageOf(*root, dpr);
    lastDamage_ = damage.boundingRect();
    if (!damage.isEmpty()) {
      QPainter painter(&frame_);
      // Set before the painter is scaled, because the damage is in device pixels.
      painter.setClipRegion(damage);
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      // Source mode overwrites with transparency and so erases the old pixels; SourceOver would
      // leave them showing through.
      painter.fillRect(lastDamage_, Qt::transparent);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.setRenderHint(QPainter::TextAntialiasing);
      painter.scale(dpr, dpr);
      PaintContext context{painter, dpr, &frame_};
      // Also in device pixels. It is the bounding box of the damage, so it can take in boxes that
      // the finer clip region still keeps from being drawn.
      if (!full) context.cull = QRectF(lastDamage_);
      root->paint(context, {});
      painter.end();
    } else {
      // Otherwise the flag would ask for frames forever.
      pipeline_->paintedNothing(*root);
    }
    clearPaintChanges(*root);
    if (onFrame) onFrame(frame_);
  }
  // 5. Post-frame callbacks, once each.
  auto post = std::move(postFrame_);
  // A moved-from vector has no promised content. Callbacks added while these run land in the
  // emptied list and wait for the next frame.
  postFrame_.clear();
  for (auto& callback : post) {
    try {
      callback();
    } catch (...) {
      reportUncaught("post-frame callback", std::current_exception());
    }
  }
  auto observers = frameObservers_;
  // Runs after every frame, even one that repainted nothing, and follows the same copy-and-check
  // rule as the animation callbacks.
  for (auto& [id, observer] : observers) {
    if (!frameObservers_.count(id)) continue;
    try {
      observer();
    } catch (...) {
      reportUncaught("frame observer", std::current_exception());
    }
  }
}

int ViewRoot::addFrameObserver(std::function<void()> observer) {
  const int id = nextCallbackId_++;
  frameObservers_[id] = std::move(observer);
  return id;
}

void ViewRoot::removeFrameObserver(int id) { frameObservers_.erase(id); }

namespace {

bool hiddenByOffstage(const RenderBox& box) {
  for (const RenderBox* b = &box; b; b = b->parent()) {
    if (b->isOffstage()) return true;
  }
  return false;
}

QRect devicePixels(const QRectF& r, const QRect& frame) {
  // The two extra pixels take in smoothed edges. An edge pair at 10.3 and 15.3 widens to 8.3 and
  // 17.3, then to whole pixels 8 to 18, and is cut to the frame.
  return r.adjusted(-2, -2, 2, 2).toAlignedRect().intersected(frame);
}

void collectDamage(RenderBox& box, double dpr, const QRect& frame, QRegion& damage) {
  // Skips a whole branch, which relies on a changed box also flagging its ancestors.
  if (!box.needsPaint() && !box.paintChangedItself()) return;
  if (box.paintChangedItself() || box.isRepaintBoundary()) {
    // The old place is already in device pixels. A box now hidden adds only this, which is enough
    // to wipe it from the frame.
    if (box.lastFrameRect()) damage += devicePixels(*box.lastFrameRect(), frame);
    if (!hiddenByOffstage(box)) {
      const QTransform toDevice = box.transformToRoot() * QTransform::fromScale(dpr, dpr);
      damage += devicePixels(toDevice.mapRect(box.subtreeBounds()), frame);
    }
    return;
  }
  for (RenderBox* c : box.children()) collectDamage(*c, dpr, frame, damage);
}

// Panels that blur what lies behind them, with the reach of their blur
// (outside cached layers: those do not see the frame).
void collectBackdrops(RenderBox& box, double dpr, const QRect& frame, std::vector<std::pair<QRect, QRect>>& out) {
  // Nothing inside a hidden branch or a cached layer is looked at, so panels there never enlarge
  // the damage.
  if (box.isOffstage() || box.isRepaintBoundary()) return;
  if (const double reach = box.backdropReach(); reach > 0) {
    const QTransform toDevice = box.transformToRoot() * QTransform::fromScale(dpr, dpr);
    const QRectF panel = toDevice.mapRect(QRectF(QPointF(), box.size()));
    const double grow = reach * dpr;
    out.push_back({devicePixels(panel, frame), devicePixels(panel.adjusted(-grow, -grow, grow, grow), frame)});
  }
  for (RenderBox* c : box.children()) collectBackdrops(*c, dpr, frame, out);
}

}  // namespace

QRegion ViewRoot::damageOf(RenderBox& root, double dpr) const {
  const QRect frame = frame_.rect();
  QRegion damage;
  collectDamage(root, dpr, frame, damage);
  if (damage.isEmpty()) return damage;
  // A glass panel blurs what lies within its reach: when any of that is
  // repainted, the panel and all it reads are repainted too (its old blur
  // must not be read back as backdrop).
  // Only a tree holding a glass panel is walked for them.
  if (root.owner() && root.owner()->backdropBoxes == 0) return damage;
  std::vector<std::pair<QRect, QRect>> panels;
  collectBackdrops(root, dpr, frame, panels);
  // Repeats because one panel's reach can touch another's. Damage 0 to 10 pulls in a reach of 5 to
  // 30, which then pulls in 25 to 50, even if that one was listed first. It ends because a reach
  // already covered is not added again.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [panel, reach] : panels) {
      // (QRegion::contains(QRect) only says whether they overlap.)
      if (damage.intersects(reach) && !(QRegion(reach) - damage).isEmpty()) {
        damage += reach;
        grew = true;
      }
    }
  }
  return damage;
}

void ViewRoot::clearPaintChanges(RenderBox& box) {
  // Boxes skipped by a partial frame keep their paint flag (a cached layer
  // must still repaint when it is next shown) but their change is counted.
  if (!box.needsPaint() && !box.paintChangedItself()) return;
  // The walk goes down by the same flags as collectDamage and likewise stops at repaint
  // boundaries.
  box.clearPaintChange();
  if (box.isRepaintBoundary()) return;
  for (RenderBox* c : box.children()) clearPaintChanges(*c);
}

void ViewRoot::setLifecycle(AppLifecycle state) {
  // Only real changes are reported, and the new state is stored first so the callback can read it.
  if (state == lifecycle_) return;
  lifecycle_ = state;
  if (onLifecycle) onLifecycle(state);
}

SemanticsNode ViewRoot::semantics() const { return buildSemantics(*rootRender()); }

// The event is taken by value because its delta is filled in here.
void ViewRoot::dispatchPointer(PointerEvent event) {
  RenderBox* root = rootRender();
  auto& st = *pointers_;
  auto deliver = [&](const std::vector<HitTestEntry>& path, PointerEvent e) {
    for (const HitTestEntry& entry : path) {
      e.localPosition = entry.toLocal.map(e.position);
      // Each target is guarded separately, so one failing handler does not keep the event from the
      // rest of the path.
      try {
        entry.target->handleEvent(e);
      } catch (...) {
        reportUncaught("pointer handler", std::current_exception());
      }
    }
  };
  // Gathers the boxes now in the tree, so remembered pointers can be compared by address without
  // being followed.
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
  // From (10, 10) to (14, 7) gives (4, -3). A pointer not seen before keeps the delta it came
  // with.
  if (auto it = st.last.find(event.pointer); it != st.last.end()) event.delta = event.position - it->second;
  st.last[event.pointer] = event.position;

  switch (event.phase) {
    case PointerPhase::down: {
      auto path = hitPath(event.position);
      st.down[event.pointer] = path;
      deliver(path, event);
      // Closed only after delivery, so recognisers can join the arena while they handle the down
      // event.
      arena_->close(event.pointer);
      break;
    }
    case PointerPhase::move:
    case PointerPhase::up:
    case PointerPhase::cancel: {
      auto it = st.down.find(event.pointer);
      // A pointer whose press was not seen here has no path, and its event is dropped.
      if (it == st.down.end()) break;
      // Boxes that went away since the down are no longer addressed.
      std::vector<HitTestEntry> path;
      const std::set<RenderBox*> live = liveBoxes();
      for (auto& e : it->second) {
        if (live.count(e.target)) path.push_back(e);
      }
      it->second = path;
      deliver(path, event);
      if (event.phase != PointerPhase::move) {
        // Erased by key and not through the iterator, since handlers may have changed the map
        // during delivery.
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
        // The nested call finds the last position already updated, so the hover event carries a
        // zero delta.
        dispatchPointer(hover);
      }
      break;
    }
    case PointerPhase::hover:
    case PointerPhase::enter:
    case PointerPhase::exit: {
      std::vector<HitTestEntry> path =
          event.phase == PointerPhase::exit ? std::vector<HitTestEntry>{} : hitPath(event.position);
      std::vector<RenderBox*> now;
      for (auto& e : path) {
        if (e.target->tracksHover()) now.push_back(e.target);
      }
      std::vector<HitTestEntry> exits, enters, moves;
      const std::set<RenderBox*> live = liveBoxes();
      // Must come before the loop below, which calls into the boxes and would otherwise touch
      // destroyed ones.
      std::erase_if(st.hovered, [&](RenderBox* b) { return !live.count(b); });
      for (RenderBox* b : st.hovered) {
        if (std::find(now.begin(), now.end(), b) == now.end()) {
          // The box is no longer in the hit path, so its mapping to local coordinates is rebuilt
          // from the tree.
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
      // Stored before delivery, so a handler that dispatches another event starts from the new
      // hover set.
      st.hovered = now;
      PointerEvent e = event;
      // Boxes left are told before boxes entered, and a newly entered box gets a hover event right
      // after its enter.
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
      // Scrolling goes to what lies under the position now, even while a button is held.
      deliver(hitPath(event.position), event);
      break;
  }
}

}  // namespace selvane::ui
