/*
 * Builds the switch, check box and radio as pressables whose faces are drawn by custom painters.
 * Each factory turns its options into a tap handler and semantics; a builder then resolves theme
 * colours for the current control state into a small look struct, the painter's only input besides
 * its size. No control stores its own value: a tap just calls back, and the picture changes once
 * the owner passes new options. The switch alone keeps state, an animation controller for the
 * slide of its thumb.
 */
#include "toolkit/ui/components/toggles.h"

#include <algorithm>

#include "toolkit/ui/components/pressable.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::ui {

namespace {

constexpr async::Duration kToggleDuration{150000};

// Holds final colours, already resolved and dimmed, so comparing two looks is enough to decide on
// a repaint.
struct SwitchLook {
  double position = 0;  // 0 off .. 1 on
  Color track, thumb, outline;
  double thumbDiameter = 16;
  bool operator==(const SwitchLook&) const = default;
};

class SwitchPainter final : public CustomPainter {
 public:
  explicit SwitchPainter(SwitchLook l) : look(l) {}
  SwitchLook look;
  void paint(Canvas& canvas, QSizeF size) const override {
    // Centred in the given size: in the 60 by 48 box of the switch, the track starts at (4, 8).
    const QRectF track((size.width() - 52) / 2, (size.height() - 32) / 2, 52, 32);
    canvas.drawRRect(track, BorderRadius::circular(16), Paint{.color = look.track});
    if (look.outline.alpha() > 0) {
      // A stroke straddles its path, so the inset of 1 keeps the 2 wide line inside the track, and
      // the radius drops from 16 to 15 to follow the same corners.
      canvas.drawRRect(track.adjusted(1, 1, -1, -1), BorderRadius::circular(15),
                       Paint{.color = look.outline, .style = PaintStyle::stroke, .strokeWidth = 2});
    }
    const double r = look.thumbDiameter / 2;
    // The thumb's centre travels from 16 to 36, which is 16 from either end; the pressed thumb of
    // diameter 28 thus keeps a margin of 2.
    const double x = track.left() + 16 + look.position * 20;
    canvas.drawCircle({x, track.center().y()}, r, Paint{.color = look.thumb});
  }
  bool shouldRepaint(const CustomPainter& old) const override {
    return !(static_cast<const SwitchPainter&>(old).look == look);
  }
};

class SwitchView final : public StatefulView {
 public:
  SwitchOptions options;
  std::unique_ptr<StateBase> createState() const override;
};

class SwitchState final : public State<SwitchView> {
 public:
  void initState() override {
    controller_ = std::make_unique<AnimationController>(context(), kToggleDuration);
    // Starts at rest at the matching end, so a switch first shown on does not slide there. The
    // listener is added afterwards and sees only later changes.
    controller_->setValue(view().options.value ? 1 : 0);
    controller_->addListener([this] { setState(); });
  }
  void didUpdateView(const SwitchView& old) override {
    // Rebuilds that keep the value leave a running slide alone.
    if (old.options.value == view().options.value) return;
    if (context().media().disableAnimations) {
      controller_->setValue(view().options.value ? 1 : 0);
    } else if (view().options.value) {
      controller_->forward();
    } else {
      controller_->reverse();
    }
  }
  // The listener captures this, so the controller must not outlive the state.
  void dispose() override { controller_.reset(); }
  ViewPtr build(BuildContext&) override {
    const SwitchOptions o = view().options;
    PressableOptions p;
    // The handler keeps a copy of the options and reports the opposite of the value this build was
    // given.
    if (o.onChanged) p.onTap = [o] { o.onChanged(!o.value); };
    p.selected = o.value;
    p.semantics = {.role = "switch", .label = o.semanticLabel, .toggled = o.value};
    const double position = curves::easeInOut(controller_->value());
    return pressable(std::move(p), [o, position](BuildContext& context, const ControlState& s) -> ViewPtr {
      const ThemeData& t = Theme::of(context);
      const ColorScheme& c = t.colorScheme;
      // A rule that returns none for the current state falls through to the next one, so an own
      // rule that answers only for disabled leaves the other states to the theme.
      auto pick = [&](const StateColor& own, const StateColor& themed) -> std::optional<Color> {
        if (own) {
          if (auto v = own(s)) return v;
        }
        if (themed) {
          if (auto v = themed(s)) return v;
        }
        return std::nullopt;
      };
      SwitchLook look;
      look.position = position;
      // Stock colours follow the value and not the position, so they flip as the slide begins.
      look.track = pick(o.trackColor, t.switchTheme.trackColor).value_or(o.value ? c.primary : c.surfaceContainerHighest);
      look.thumb = pick(o.thumbColor, t.switchTheme.thumbColor).value_or(o.value ? c.onPrimary : c.outline);
      // The options offer no outline rule, hence the null. A fully transparent outline is skipped
      // by the painter.
      look.outline = pick(nullptr, t.switchTheme.outlineColor).value_or(o.value ? kTransparent : c.outline);
      // Grows with the slide: 16 when off, 20 half-way, 24 when on. A press overrides this at any
      // position.
      look.thumbDiameter = s.pressed ? 28 : 16 + 8 * position;
      if (s.disabled) {
        const double k = t.switchTheme.disabledOpacity;
        // Scales the opacity instead of replacing it, so a transparent outline stays invisible and
        // 0.5 becomes 0.19 at the default factor.
        look.track = look.track.withOpacity(look.track.opacity() * k);
        look.thumb = look.thumb.withOpacity(look.thumb.opacity() * k);
        look.outline = look.outline.withOpacity(look.outline.opacity() * k);
      }
      return customPaint(std::make_shared<SwitchPainter>(look), nullptr, QSizeF(60, 48));
    });
  }

 private:
  std::unique_ptr<AnimationController> controller_;
};

std::unique_ptr<StateBase> SwitchView::createState() const { return std::make_unique<SwitchState>(); }

struct CheckLook {
  std::optional<bool> value;
  Color fill, border, mark;
  bool operator==(const CheckLook&) const = default;
};

class CheckboxPainter final : public CustomPainter {
 public:
  explicit CheckboxPainter(CheckLook l) : look(l) {}
  CheckLook look;
  void paint(Canvas& canvas, QSizeF size) const override {
    const QRectF r((size.width() - 18) / 2, (size.height() - 18) / 2, 18, 18);
    // An empty optional is unequal to false, so the mixed state is filled too and then gets the
    // dash, as it does not equal true either.
    if (look.value != false) {
      canvas.drawRRect(r, BorderRadius::circular(2), Paint{.color = look.fill});
      Paint stroke{.color = look.mark, .style = PaintStyle::stroke, .strokeWidth = 2, .strokeCap = StrokeCap::round,
                   .strokeJoin = StrokeJoin::round};
      if (look.value == true) {
        Path p;
        p.moveTo(r.left() + 4, r.top() + 9.5);
        p.lineTo(r.left() + 7.5, r.top() + 13);
        p.lineTo(r.left() + 14, r.top() + 5.5);
        canvas.drawPath(p, stroke);
      } else {
        canvas.drawLine({r.left() + 4, r.center().y()}, {r.right() - 4, r.center().y()}, stroke);
      }
    } else {
      // Inset by half the stroke, so the empty box covers the same 18 by 18 square as the filled
      // one.
      canvas.drawRRect(r.adjusted(1, 1, -1, -1), BorderRadius::circular(2),
                       Paint{.color = look.border, .style = PaintStyle::stroke, .strokeWidth = 2});
    }
  }
  bool shouldRepaint(const CustomPainter& old) const override {
    return !(static_cast<const CheckboxPainter&>(old).look == look);
  }
};

struct RadioLook {
  bool selected = false;
  Color ring;
  bool operator==(const RadioLook&) const = default;
};

class RadioPainter final : public CustomPainter {
 public:
  explicit RadioPainter(RadioLook l) : look(l) {}
  RadioLook look;
  void paint(Canvas& canvas, QSizeF size) const override {
    const QPointF c(size.width() / 2, size.height() / 2);
    // The ring spans radii 8 to 10, leaving a gap of 3 around the dot.
    canvas.drawCircle(c, 9, Paint{.color = look.ring, .style = PaintStyle::stroke, .strokeWidth = 2});
    if (look.selected) canvas.drawCircle(c, 5, Paint{.color = look.ring});
  }
  bool shouldRepaint(const CustomPainter& old) const override {
    return !(static_cast<const RadioPainter&>(old).look == look);
  }
};

}  // namespace

ViewPtr toggleSwitch(SwitchOptions options) {
  auto v = std::make_shared<SwitchView>();
  v->options = std::move(options);
  return v;
}

ViewPtr checkbox(CheckboxOptions o) {
  PressableOptions p;
  if (o.onChanged) {
    p.onTap = [o] {
      // Off -> on -> mixed (tristate) -> off.
      if (o.value == false) {
        o.onChanged(true);
      } else if (o.value == true && o.tristate) {
        o.onChanged(std::nullopt);
      } else {
        // Reached from mixed, and from on without tristate.
        o.onChanged(false);
      }
    };
  }
  p.selected = o.value == true;
  // The checked flag cannot express mixed, so that state reports false here and is named in the
  // value below.
  p.semantics = {.role = "checkbox", .label = o.semanticLabel, .checked = o.value.value_or(false)};
  if (!o.value) p.semantics.value = "mixed";
  return pressable(std::move(p), [o](BuildContext& context, const ControlState& s) -> ViewPtr {
    const ColorScheme& c = Theme::of(context).colorScheme;
    CheckLook look{o.value, o.activeColor.value_or(c.primary), c.onSurfaceVariant, o.checkColor.value_or(c.onPrimary)};
    // Disabled colours replace even the caller's activeColor and checkColor.
    if (s.disabled) {
      look.fill = c.onSurface.withOpacity(0.38);
      look.border = c.onSurface.withOpacity(0.38);
      look.mark = c.surface;
    }
    // Only a checked box tints the halo with its fill; mixed and off both use on-surface.
    const Color halo = stateOverlay(look.value == true ? look.fill : c.onSurface, s);
    return box({.width = 40, .height = 40, .decoration = BoxDecoration{.color = halo, .shape = BoxShape::circle}},
               customPaint(std::make_shared<CheckboxPainter>(look), nullptr, QSizeF(40, 40)));
  });
}

ViewPtr radio(RadioOptions o) {
  PressableOptions p;
  if (o.onSelected) {
    p.onTap = [o] {
      // A selected radio keeps its tap handler but ignores the tap, so it is not treated as one
      // without onSelected.
      if (!o.selected) o.onSelected();
    };
  }
  p.selected = o.selected;
  p.semantics = {.role = "radio", .label = o.semanticLabel, .checked = o.selected};
  return pressable(std::move(p), [o](BuildContext& context, const ControlState& s) -> ViewPtr {
    const ColorScheme& c = Theme::of(context).colorScheme;
    RadioLook look{o.selected, o.selected ? o.activeColor.value_or(c.primary) : c.onSurfaceVariant};
    // Set before the halo is derived from the ring, so both take the disabled colour.
    if (s.disabled) look.ring = c.onSurface.withOpacity(0.38);
    return box({.width = 40, .height = 40,
                .decoration = BoxDecoration{.color = stateOverlay(look.ring, s), .shape = BoxShape::circle}},
               customPaint(std::make_shared<RadioPainter>(look), nullptr, QSizeF(40, 40)));
  });
}

}  // namespace selvane::ui
