/*
 * Turns a builder into a control that reacts to taps, long presses and hover. pressable() stores
 * the options and builder in a PressableView; its PressableState keeps the pressed and hovered
 * flags, hands them to the builder as a ControlState, and wraps the result in semantics and, when
 * enabled, input detection. The two colour functions let callers tint a control for that state.
 */
#include "toolkit/ui/components/pressable.h"

#include <cmath>

#include "toolkit/ui/core/element.h"
#include "toolkit/ui/input/gestures.h"

namespace selvane::ui {

namespace {

class PressableView final : public StatefulView {
 public:
  PressableOptions options;
  std::function<ViewPtr(BuildContext&, const ControlState&)> build;
  std::unique_ptr<StateBase> createState() const override;
};

class PressableState final : public State<PressableView> {
 public:
  ViewPtr build(BuildContext& context) override {
    const auto& o = view().options;
    // Either handler is enough to enable the control. The flags below are masked by this, so a
    // press or hover recorded earlier does not show while disabled.
    const bool enabled = bool(o.onTap) || bool(o.onLongPress);
    ControlState state{.selected = o.selected, .disabled = !enabled, .pressed = pressed_ && enabled,
                       .hovered = hovered_ && enabled};
    ViewPtr content = view().build(context, state);
    SemanticsData data = o.semantics;
    data.disabled = !enabled;
    if (!enabled) {
      return semantics(data, content);
    }
    Gestures g;
    g.behavior = HitTestBehavior::opaque;
    g.onTapDown = [this](const TapDetails&) { setState([&] { pressed_ = true; }); };
    g.onTapCancel = [this] { setState([&] { pressed_ = false; }); };
    // Set even when only a long press is handled, since it also clears the flag. The handler is
    // read from the current view at tap time and runs last.
    g.onTap = [this] {
      setState([&] { pressed_ = false; });
      if (view().options.onTap) view().options.onTap();
    };
    if (o.onLongPress) {
      g.onLongPress = [this](const TapDetails&) {
        setState([&] { pressed_ = false; });
        view().options.onLongPress();
      };
    }
    MouseRegionCallbacks hover;
    hover.cursor = MouseCursor::click;
    hover.onEnter = [this](const PointerEvent&) { setState([&] { hovered_ = true; }); };
    hover.onExit = [this](const PointerEvent&) { setState([&] { hovered_ = false; }); };
    return semantics(data, mouseRegion(std::move(hover), gestureDetector(std::move(g), content)));
  }

 private:
  bool pressed_ = false;
  bool hovered_ = false;
};

std::unique_ptr<StateBase> PressableView::createState() const { return std::make_unique<PressableState>(); }

}  // namespace

ViewPtr pressable(PressableOptions options, std::function<ViewPtr(BuildContext&, const ControlState&)> build) {
  auto v = std::make_shared<PressableView>();
  v->options = std::move(options);
  v->build = std::move(build);
  return v;
}

Color alphaBlend(Color top, Color bottom) {
  const double a = top.opacity(), b = bottom.opacity();
  // Source-over blending; dividing by out removes the weighting by opacity. With a = 0.5, b = 1
  // and channels 200 over 100, out is 1 and the result is 100 + 50 = 150.
  const double out = a + b * (1 - a);
  // Two fully transparent colours would otherwise divide by zero in mix.
  if (out <= 0) return kTransparent;
  auto mix = [&](int x, int y) { return int(std::lround((x * a + y * b * (1 - a)) / out)); };
  return Color((std::uint32_t(std::lround(out * 255)) << 24) | (std::uint32_t(mix(top.red(), bottom.red())) << 16) |
               (std::uint32_t(mix(top.green(), bottom.green())) << 8) | std::uint32_t(mix(top.blue(), bottom.blue())));
}

Color stateOverlay(Color base, const ControlState& state) {
  if (state.disabled) return kTransparent;
  // Tested before hover, so a press under a hovering pointer gives 0.10 and not both tints
  // together.
  if (state.pressed) return base.withOpacity(0.10);
  if (state.hovered || state.focused) return base.withOpacity(0.08);
  return kTransparent;
}

}  // namespace selvane::ui
