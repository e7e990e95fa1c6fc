/*
 * Keeps a native window over the area of a view. The view itself is an empty box that fills its
 * room; its state observes the root's frames and, after each, compares the box's rectangle with
 * the last one placed, then tells the host to place or release the window.
 */
#include "toolkit/ui/core/native_window.h"

#include <limits>
#include <optional>

#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/view_root.h"

namespace selvane::ui {

namespace {

class NativeWindowSlot final : public StatefulView {
 public:
  NativeWindowSlotOptions options;
  std::unique_ptr<StateBase> createState() const override;
  std::string typeName() const override { return "NativeWindowSlot"; }
};

// One offstage ancestor is enough to hide the box, so the walk goes up to the root.
bool onStage(const RenderBox& box) {
  for (const RenderBox* b = &box; b; b = b->parent()) {
    if (b->isOffstage()) return false;
  }
  return true;
}

class NativeWindowSlotState final : public State<NativeWindowSlot> {
 public:
  void initState() override {
    root_ = context().root();
    if (root_) observer_ = root_->addFrameObserver([this] { follow(); });
  }

  void didUpdateView(const NativeWindowSlot& old) override {
    // Releases the old window at once; the next frame places the new one.
    if (old.options.window != view().options.window) releasePlaced();
  }

  void dispose() override {
    if (root_) root_->removeFrameObserver(observer_);
    releasePlaced();
  }

  ViewPtr build(BuildContext&) override { return sizedBox(std::numeric_limits<double>::infinity(),
                                                          std::numeric_limits<double>::infinity()); }

 private:
  NativeWindowHost* host() const { return root_ ? root_->nativeWindowHost() : nullptr; }

  // After each frame: where the area is now, and whether the window shows.
  void follow() {
    QWindow* window = view().options.window.data();
    NativeWindowHost* windows = host();
    if (!window || !windows) {
      // Forgets the rectangle, so a window that turns up later is placed even at the same spot.
      placedRect_.reset();
      return;
    }
    auto* element = dynamic_cast<Element*>(&context());
    RenderBox* box = element ? element->renderObject() : nullptr;
    const bool shows = view().options.visible && box && box->size().width() > 0 && box->size().height() > 0 &&
                       onStage(*box);
    if (!shows) {
      releasePlaced();
      return;
    }
    const QRectF rect = box->transformToRoot().mapRect(QRectF(QPointF(), box->size()));
    // Runs each frame, so an unmoved window must not reach the host again.
    if (placedRect_ == rect) return;
    placedRect_ = rect;
    placed_ = window;
    windows->place(*window, rect);
  }

  void releasePlaced() {
    placedRect_.reset();
    // Uses the window actually placed, since the view's options may already name another. The
    // QPointer is null if its owner destroyed it.
    if (QWindow* window = placed_.data(); window && host()) host()->release(*window);
    placed_.clear();
  }

  ViewRoot* root_ = nullptr;
  int observer_ = 0;
  QPointer<QWindow> placed_;
  std::optional<QRectF> placedRect_;
};

std::unique_ptr<StateBase> NativeWindowSlot::createState() const { return std::make_unique<NativeWindowSlotState>(); }

}  // namespace

ViewPtr nativeWindowSlot(NativeWindowSlotOptions options) {
  auto v = std::make_shared<NativeWindowSlot>();
  v->options = std::move(options);
  return v;
}

}  // namespace selvane::ui
