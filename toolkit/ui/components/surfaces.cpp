/*
 * Builds the stock surfaces: bars, rows, dividers, cards, chips, badges and the expanding tile.
 * The stateless ones capture their options by value and resolve colours inside a build callback,
 * so the theme in force at that place in the tree applies; an explicit option usually comes first,
 * then the component theme, then the colour scheme. Rows and chips go through the shared pressable
 * shell, which supplies the press and hover state they tint their fill with. The expanding tile is
 * the one surface with state of its own, and it uses an ordinary row as its header.
 */
#include "toolkit/ui/components/surfaces.h"

#include <numbers>

#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/pressable.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/navigation/scaffold.h"
#include "toolkit/ui/text/text.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::ui {

// Lays out leading slot, title and actions in one row. Everything that depends on the
// surroundings, such as the insets, the drawer and the navigator, is looked up at build time
// rather than when the options are passed in.
ViewPtr appBar(AppBarOptions o) {
  return builder([o](BuildContext& context) -> ViewPtr {
    const ThemeData& t = Theme::of(context);
    const ColorScheme& c = t.colorScheme;
    const MediaData& media = context.media();
    const Color bg = o.backgroundColor.value_or(t.appBarTheme.backgroundColor.value_or(c.surface));
    const Color fg = o.foregroundColor.value_or(t.appBarTheme.foregroundColor.value_or(c.onSurface));
    ViewPtr leading = o.leading;
    if (!leading && o.automaticallyImplyLeading) {
      // Either lookup can give null when the bar is used outside a scaffold or navigator, and the
      // leading slot then stays empty. The drawer is tested first, so a page that has one gets the
      // menu button even when it could also go back.
      ScaffoldState* frame = ScaffoldState::maybeOf(context);
      NavigatorState* nav = NavigatorState::maybeOf(context);
      if (frame && frame->hasDrawer()) {
        leading = iconButton(icons::menu, {.onPressed = [frame] { frame->openDrawer(); },
                                           .tooltip = toolkitText(context, ToolkitText::openNavigationMenu)});
      } else if (nav && nav->canPop()) {
        leading = iconButton(icons::arrowBack, {.onPressed = [nav] { nav->maybePop(); },
                                                .tooltip = toolkitText(context, ToolkitText::back)});
      }
    }
    TextStyle titleStyle = t.textTheme.titleLarge;
    titleStyle.color = fg;
    ViewPtr title = o.titleView ? o.titleView : text(o.title, titleStyle, {.maxLines = 1, .ellipsis = true});
    // Applied to a custom title view as well, so replacing the text does not lose the heading
    // announcement.
    title = semantics({.header = true}, title);
    // On iOS and macOS the title is centred even when the theme flag is off; only an explicit
    // `centerTitle` of false moves it to the left there.
    const bool centre = o.centerTitle.value_or(t.appBarTheme.centerTitle ||
                                               media.platform == TargetPlatform::iOS ||
                                               media.platform == TargetPlatform::macOS);
    std::vector<ViewPtr> parts;
    parts.push_back(leading ? sizedBox(56, std::nullopt, center(leading)) : gap(16));
    // The title takes the room left between the leading slot and the actions. Centring happens
    // within that room, so with a leading button and no actions the title sits somewhat right of
    // the bar's middle.
    parts.push_back(expanded(centre ? center(title) : align(alignments::centerLeft, title)));
    if (centre && !leading && !o.actions.empty()) parts.front() = gap(16);
    for (const ViewPtr& a : o.actions) parts.push_back(a);
    // Actions get a narrow end gap of 4; without them the title keeps the same 16 as on an empty
    // leading side.
    parts.push_back(gap(o.actions.empty() ? 16 : 4));
    // A given decoration replaces the background colour completely, but the elevation shadow below
    // is still added to it.
    BoxDecoration d = o.decoration.value_or(BoxDecoration{.color = bg});
    if (o.elevation > 0) {
      d.boxShadow.push_back(BoxShadow{.color = t.appBarTheme.shadowColor.value_or(Color(0x33000000)),
                                      .offset = {0, o.elevation},
                                      .blurRadius = 2 * o.elevation});
    }
    // The top inset is added to the height and also used as padding, so the content keeps its full
    // height below it: height 64 with an inset of 24 makes an 88 high bar whose row gets 64.
    return box({.height = o.height + media.padding.top, .padding = {media.padding.left, media.padding.top,
                                                                    media.padding.right, 0},
                .decoration = d},
               iconColor(fg, row(std::move(parts))));
  });
}

// Builds one row on the pressable shell. A disabled row hands over no callbacks, which is also
// what makes the shell treat it as disabled.
ViewPtr listRow(ListRowOptions o) {
  PressableOptions p;
  if (o.enabled) {
    p.onTap = o.onTap;
    p.onLongPress = o.onLongPress;
  }
  p.selected = o.selected;
  // `button` looks at the original callback, so a disabled row that has a tap action is still
  // announced as a button. The label comes from `title` even when `titleView` is shown, so the
  // title is worth setting in both cases. An unselected row leaves `selected` unset instead of
  // reporting false.
  p.semantics = {.label = o.title, .hint = o.subtitle, .selected = o.selected ? std::optional<bool>(true) : std::nullopt,
                 .button = bool(o.onTap)};
  auto build = [o](BuildContext& context, const ControlState& s) -> ViewPtr {
    const ThemeData& t = Theme::of(context);
    const ColorScheme& c = t.colorScheme;
    const ListTileTheme& look = t.listTileTheme;
    const Color accent = o.selectedColor.value_or(look.selectedColor.value_or(c.primary));
    // Selection recolours the title and the icons but leaves the subtitle as it is.
    Color titleColor = o.selected ? accent : look.textColor.value_or(c.onSurface);
    Color subColor = look.subtitleColor.value_or(c.onSurfaceVariant);
    Color iconTint = o.selected ? accent : look.iconColor.value_or(c.onSurfaceVariant);
    // Fading comes after the selection colours are chosen, so a row that is both selected and
    // disabled shows a faded accent.
    if (!o.enabled) {
      titleColor = titleColor.withOpacity(look.disabledOpacity);
      subColor = subColor.withOpacity(look.disabledOpacity);
      iconTint = iconTint.withOpacity(look.disabledOpacity);
    }
    TextStyle ts = t.textTheme.bodyLarge;
    ts.color = titleColor;
    TextStyle ss = t.textTheme.bodyMedium;
    ss.color = subColor;
    std::vector<ViewPtr> lines{o.titleView ? o.titleView : text(o.title, ts, {.maxLines = 1, .ellipsis = true})};
    if (!o.subtitle.empty()) lines.push_back(text(o.subtitle, ss, {.maxLines = 2, .ellipsis = true}));
    std::vector<ViewPtr> parts;
    if (o.leading) parts.push_back(iconColor(iconTint, o.leading));
    // The text column takes all spare width, which pushes the trailing view to the far end and
    // gives the ellipsis a limit to work with.
    parts.push_back(expanded(column(std::move(lines), {.crossAxisAlignment = CrossAxisAlignment::start,
                                                       .mainAxisSize = MainAxisSize::min, .gap = 2})));
    if (o.trailing) parts.push_back(iconColor(iconTint, o.trailing));
    // This is a minimum only; a two-line subtitle or a tall leading view can make the row higher.
    const double minHeight = o.subtitle.empty() ? look.minHeight : look.minHeightWithSubtitle;
    // The press or hover tint is blended over the tile colour into a single fill, so no extra
    // layer is needed.
    return box({.padding = o.contentPadding,
                .color = alphaBlend(stateOverlay(c.onSurface, s), look.tileColor.value_or(kTransparent)),
                .constraints = BoxConstraints{0, kInfinity, minHeight, kInfinity}},
               row(std::move(parts), {.gap = 16}));
  };
  return pressable(std::move(p), build);
}

// `height` is the space taken, not the thickness: the line is 1 high and centred, so the default
// 16 leaves 7.5 above and below it.
ViewPtr divider(double height, double indent, double endIndent, std::optional<Color> color) {
  return builder([=](BuildContext& context) -> ViewPtr {
    const ThemeData& theme = Theme::of(context);
    const Color line = color.value_or(theme.dividerColor.value_or(theme.colorScheme.outlineVariant));
    return sizedBox(std::nullopt, height,
                    center(padding({indent, 0, endIndent, 0}, box({.width = kInfinity, .height = 1, .color = line}))));
  });
}

// The same scheme turned on its side: `width` is the space taken and the line in the middle is 1
// wide.
ViewPtr verticalDivider(double width, std::optional<Color> color) {
  return builder([=](BuildContext& context) -> ViewPtr {
    const ThemeData& theme = Theme::of(context);
    const Color line = color.value_or(theme.dividerColor.value_or(theme.colorScheme.outlineVariant));
    return sizedBox(width, std::nullopt, center(box({.width = 1, .height = kInfinity, .color = line})));
  });
}

// An outlined card gets a border and no shadow, even with an elevation set. The child is clipped
// to the same radius as the decoration, because rounding the background alone would let a child's
// square corners stick out.
ViewPtr card(ViewPtr child, CardOptions o) {
  return builder([child, o](BuildContext& context) -> ViewPtr {
    const ColorScheme& c = Theme::of(context).colorScheme;
    BoxDecoration d{.color = o.color.value_or(o.outlined ? c.surface : c.surfaceContainerLow),
                    .borderRadius = BorderRadius::circular(o.radius)};
    if (o.outlined) {
      d.border = Border::all({c.outlineVariant, 1});
    } else if (o.elevation > 0) {
      d.boxShadow.push_back(BoxShadow{.color = 0x26000000, .offset = {0, o.elevation}, .blurRadius = 3 * o.elevation});
    }
    return box({.margin = o.margin, .decoration = d}, clipRRect(BorderRadius::circular(o.radius), child));
  });
}

// Only `onPressed` decides whether the chip itself is enabled; the remove button works
// independently of it.
ViewPtr chip(std::string label, ChipOptions o) {
  PressableOptions p;
  p.onTap = o.onPressed;
  p.selected = o.selected;
  p.semantics = {.label = label, .selected = o.selected, .button = bool(o.onPressed)};
  return pressable(std::move(p), [label, o](BuildContext& context, const ControlState& s) -> ViewPtr {
    const ThemeData& t = Theme::of(context);
    const ColorScheme& c = t.colorScheme;
    const Color fg = o.selected ? c.onSecondaryContainer : c.onSurfaceVariant;
    const Color bg = o.selected ? c.secondaryContainer : kTransparent;
    TextStyle ts = t.textTheme.labelLarge;
    // A chip that cannot be pressed but can be removed keeps its full text colour, since it still
    // offers an action.
    ts.color = s.disabled && !o.onDeleted ? fg.withOpacity(0.38) : fg;
    std::vector<ViewPtr> parts;
    // The check mark takes the avatar's place when selected, so there is at most one icon in front
    // of the label.
    if (o.selected) parts.push_back(icon(icons::check, {.size = 18, .color = fg}));
    else if (o.avatar) parts.push_back(icon(*o.avatar, {.size = 18, .color = c.primary}));
    parts.push_back(text(label, ts, {.maxLines = 1}));
    if (o.onDeleted) {
      auto remove = o.onDeleted;
      parts.push_back(iconButton(icons::close, {.onPressed = remove, .tooltip = label, .iconSize = 18, .color = fg}));
    }
    BoxDecoration d{.color = alphaBlend(stateOverlay(fg, s), bg), .borderRadius = BorderRadius::circular(8)};
    if (!o.selected) d.border = Border::all({c.outline, 1});
    // The left padding shrinks from 16 to 8 when an icon leads, and the right one goes from 16 to
    // 0 when the remove button ends the row.
    return box({.height = 32, .padding = EdgeInsets{o.selected || o.avatar ? 8.0 : 16.0, 0, o.onDeleted ? 0.0 : 16.0, 0},
                .decoration = d},
               row(std::move(parts), {.mainAxisSize = MainAxisSize::min, .gap = 8}));
  });
}

// A hidden badge returns the child itself, with no stack around it.
ViewPtr badge(ViewPtr child, BadgeOptions o) {
  if (!o.show) return child;
  return builder([child, o](BuildContext& context) -> ViewPtr {
    const ThemeData& t = Theme::of(context);
    const Color bg = o.backgroundColor.value_or(t.colorScheme.error);
    ViewPtr mark;
    // Without a label the mark is a 6 pixel dot inside the corner; with one it is a pill that
    // hangs 4 above and 8 beyond the child's edge.
    if (o.label.empty()) {
      mark = positioned({.top = 0, .right = 0},
                        box({.width = 6, .height = 6, .decoration = BoxDecoration{.color = bg, .shape = BoxShape::circle}}));
    } else {
      TextStyle ts = t.textTheme.labelSmall;
      ts.color = o.textColor.value_or(t.colorScheme.onError);
      // The pill is exactly 16 high and at least 16 wide. With radius 8 a single narrow digit
      // looks round, and longer labels only grow sideways.
      mark = positioned({.top = -4, .right = -8},
                        box({.padding = EdgeInsets::symmetric(4, 0),
                             .decoration = BoxDecoration{.color = bg, .borderRadius = BorderRadius::circular(8)},
                             .constraints = BoxConstraints{16, kInfinity, 16, 16}},
                            center(semantics({.value = o.label}, text(o.label, ts)))));
    }
    return stack({child, mark});
  });
}

namespace {

class ExpansionTileView final : public StatefulView {
 public:
  ExpansionTileOptions options;
  std::unique_ptr<StateBase> createState() const override;
};

// `expanded_` is the state being headed for, while the controller holds how far open the tile is
// at the moment. They differ during an animation, so drawing uses the controller and announcements
// use the flag.
class ExpansionTileState final : public State<ExpansionTileView> {
 public:
  void initState() override {
    expanded_ = view().options.initiallyExpanded;
    controller_ = std::make_unique<AnimationController>(context(), async::Duration(200000));
    // The starting position is set before the listener is attached, so it does not call setState
    // during initialisation. `initiallyExpanded` is read only here; changing it later has no
    // effect on this state.
    controller_->setValue(expanded_ ? 1 : 0);
    controller_->addListener([this] { setState(); });
  }
  void dispose() override { controller_.reset(); }
  ViewPtr build(BuildContext&) override {
    const auto& o = view().options;
    // One eased value drives both parts: the chevron turns up to half a circle while the body
    // opens by the same fraction.
    const double t = curves::easeIn(controller_->value());
    ViewPtr chevron = rotate(t * std::numbers::pi, icon(icons::expandMore));
    ViewPtr header = listRow({.leading = o.leading, .title = o.title, .subtitle = o.subtitle, .trailing = chevron,
                              .onTap = [this] { toggle(); }});
    header = semantics({.value = expanded_ ? "expanded" : "collapsed"}, header);
    // The children keep their full height while the box around them is scaled by `t`; a 200 high
    // body at 0.25 shows its top 50. The clip hides the rest, which would otherwise paint over
    // what follows.
    ViewPtr body = clipRect(align(alignments::topCenter,
                                  column(o.children, {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                      .mainAxisSize = MainAxisSize::min}),
                                  std::nullopt, t));
    // A closed body is put offstage instead of being taken out of the column, so its place in the
    // tree stays the same.
    return column({header, offstage(t <= 0, body)}, {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                      .mainAxisSize = MainAxisSize::min});
  }

 private:
  // A tap during the animation turns it round from where it is. The callback receives the new
  // state, and the closing setState updates the announced value even before the animation moves.
  void toggle() {
    expanded_ = !expanded_;
    if (context().media().disableAnimations) controller_->setValue(expanded_ ? 1 : 0);
    else if (expanded_) controller_->forward();
    else controller_->reverse();
    if (view().options.onExpansionChanged) view().options.onExpansionChanged(expanded_);
    setState();
  }
  bool expanded_ = false;
  std::unique_ptr<AnimationController> controller_;
};

std::unique_ptr<StateBase> ExpansionTileView::createState() const { return std::make_unique<ExpansionTileState>(); }

}  // namespace

ViewPtr expansionTile(ExpansionTileOptions options) {
  auto v = std::make_shared<ExpansionTileView>();
  v->options = std::move(options);
  return v;
}

}  // namespace selvane::ui
