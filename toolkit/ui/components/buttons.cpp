/*
 * Builds the text, filled, outlined, icon and floating buttons as view trees on top of
 * pressable(), which owns gestures, hover and the disabled state. Each public function fills a
 * PressableOptions and hands over a builder. That builder is called with the current ControlState
 * and resolves colours from the caller's options, the theme and that state. No button keeps state
 * of its own here.
 */
#include "toolkit/ui/components/buttons.h"

#include "toolkit/ui/components/pressable.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {

namespace {

enum class Kind { text, filled, outlined };

ViewPtr labelledButton(Kind kind, std::string label, ButtonOptions o) {
  PressableOptions p;
  p.onTap = o.onPressed;
  p.onLongPress = o.onLongPress;
  // The label is copied here and again into the builder below, which runs after this function has
  // returned and so captures by value.
  p.semantics = {.label = o.semanticLabel.empty() ? label : o.semanticLabel, .button = true};
  return pressable(std::move(p), [kind, label, o](BuildContext& context, const ControlState& s) -> ViewPtr {
    const ThemeData& t = Theme::of(context);
    const ColorScheme& c = t.colorScheme;
    const ButtonTheme& look = kind == Kind::filled     ? t.filledButtonTheme
                              : kind == Kind::outlined ? t.outlinedButtonTheme
                                                       : t.textButtonTheme;
    Color fg = c.primary, bg = kTransparent;
    if (kind == Kind::filled) {
      // An explicit option wins over the button theme, and the theme over the colour scheme: with
      // neither set, a filled button is primary with onPrimary text.
      bg = o.backgroundColor.value_or(look.backgroundColor.value_or(c.primary));
      fg = o.foregroundColor.value_or(look.foregroundColor.value_or(c.onPrimary));
    } else {
      fg = o.foregroundColor.value_or(look.foregroundColor.value_or(c.primary));
      bg = o.backgroundColor.value_or(look.backgroundColor.value_or(kTransparent));
    }
    // This comes after the choices above, so a disabled button fades even when the caller named a
    // foreground. Only the filled kind swaps its background too; the others keep theirs.
    if (s.disabled) {
      fg = look.disabledForegroundColor.value_or(c.onSurface.withOpacity(0.38));
      if (kind == Kind::filled) bg = look.disabledBackgroundColor.value_or(c.onSurface.withOpacity(0.12));
    }
    // The overlay is a tint of the final foreground, so fg must be settled first. On a press, a
    // filled button shows its foreground at 0.10 opacity over its background.
    const Color fill = alphaBlend(stateOverlay(fg, s), bg);
    std::vector<ViewPtr> parts;
    if (o.icon) parts.push_back(icon(*o.icon, {.size = look.iconSize, .color = fg}));
    TextStyle style = t.textTheme.labelLarge;
    style.color = fg;
    parts.push_back(text(label, style, {.maxLines = 1, .ellipsis = true}));
    BoxDecoration d{.color = fill, .borderRadius = BorderRadius::circular(look.radius)};
    if (kind == Kind::outlined) {
      d.border = Border::all({s.disabled ? c.onSurface.withOpacity(0.12) : look.borderColor.value_or(c.outline), 1});
    }
    const double side = look.horizontalPadding.value_or(kind == Kind::text ? 12 : 24);
    ViewPtr body = row(std::move(parts), {.mainAxisAlignment = MainAxisAlignment::center,
                                          .mainAxisSize = o.expand ? MainAxisSize::max : MainAxisSize::min, .gap = 8});
    // The height is fixed at look.height. The width is at least 64, however short the label; with
    // expand the minimum is infinite, which asks for all the width on offer.
    return box({.height = look.height, .padding = EdgeInsets::symmetric(side, 0), .decoration = d,
                .constraints = BoxConstraints{o.expand ? kInfinity : 64, kInfinity, look.height, look.height}},
               body);
  });
}

}  // namespace

ViewPtr textButton(std::string label, ButtonOptions options) {
  return labelledButton(Kind::text, std::move(label), std::move(options));
}
ViewPtr filledButton(std::string label, ButtonOptions options) {
  return labelledButton(Kind::filled, std::move(label), std::move(options));
}
ViewPtr outlinedButton(std::string label, ButtonOptions options) {
  return labelledButton(Kind::outlined, std::move(label), std::move(options));
}

ViewPtr iconButton(IconData data, IconButtonOptions o) {
  PressableOptions p;
  p.onTap = o.onPressed;
  p.selected = o.selected.value_or(false);
  // The semantics keep the optional, so a plain button (no value) stays distinct from a toggle
  // that is off; p.selected above folds both into false.
  p.semantics = {.label = o.tooltip, .selected = o.selected, .button = true};
  return pressable(std::move(p), [data, o](BuildContext& context, const ControlState& s) -> ViewPtr {
    const ColorScheme& c = Theme::of(context).colorScheme;
    const IconColorScope* scope = IconColorScope::maybeOf(context);
    // The caller's colour wins, then primary when selected, then the enclosing scope, then the
    // scheme.
    Color fg = o.color.value_or(s.selected ? c.primary : scope ? scope->color : c.onSurfaceVariant);
    if (s.disabled) fg = c.onSurface.withOpacity(0.38);
    // Leaves 8 around the icon on each side, but no less than 40 overall: a 24 icon gives 40, a 32
    // icon gives 48.
    const double side = std::max(40.0, o.iconSize + 16);
    return box({.width = side, .height = side,
                .decoration = BoxDecoration{.color = stateOverlay(fg, s), .shape = BoxShape::circle},
                .alignment = alignments::center},
               icon(data, {.size = o.iconSize, .color = fg}));
  });
}

ViewPtr floatingActionButton(IconData data, FabOptions o) {
  PressableOptions p;
  p.onTap = o.onPressed;
  p.semantics = {.label = o.label.empty() ? o.tooltip : o.label, .button = true};
  return pressable(std::move(p), [data, o](BuildContext& context, const ControlState& s) -> ViewPtr {
    const ThemeData& t = Theme::of(context);
    const ColorScheme& c = t.colorScheme;
    const Color bg = o.backgroundColor.value_or(t.floatingActionButtonColor.value_or(c.primaryContainer));
    const Color fg = o.foregroundColor.value_or(t.floatingActionButtonColor ? c.onPrimary : c.onPrimaryContainer);
    BoxDecoration d{.color = alphaBlend(stateOverlay(fg, s), bg), .borderRadius = BorderRadius::circular(16),
                    .boxShadow = {BoxShadow{.color = 0x4D000000, .offset = {0, 3}, .blurRadius = 6}}};
    if (o.label.empty()) {
      return box({.width = 56, .height = 56, .decoration = d, .alignment = alignments::center},
                 icon(data, {.size = 24, .color = fg}));
    }
    TextStyle style = t.textTheme.labelLarge;
    style.color = fg;
    // Only the height is fixed here. The width is 16 + 24 + 12 + the text + 16, so 68 plus the
    // label.
    return box({.height = 56, .padding = EdgeInsets::symmetric(16, 0), .decoration = d},
               row({icon(data, {.size = 24, .color = fg}), text(o.label, style)},
                   {.mainAxisSize = MainAxisSize::min, .gap = 12}));
  });
}

}  // namespace selvane::ui
