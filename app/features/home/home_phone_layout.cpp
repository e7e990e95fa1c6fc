/*
 * Composes the phone home page as a stack: map at the back, scrims over it, then the head row and
 * the bottom controls. phoneLayout defers the work to a builder because it needs the safe-area
 * insets of the context. Data flows one way, from the model into the views, and taps return
 * through the model's callbacks: a country chip hands a pin to onSelectPin, the last chip opens
 * the node list, the avatar opens the settings. phoneHead takes separate values instead of a
 * model, so it can be built when no model exists.
 */
#include "app/features/home/home_phone_layout.h"

#include <QString>

#include "app/features/home/home_control_panel.h"
#include "app/features/home/home_parts.h"
#include "app/features/home/home_style.h"
#include "app/shared/meridian/core/meridian_ledger.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_glyph.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"

namespace selvane::app::home_surface {

using meridian::MeridianTokens;
using meridian::MeridianType;
using meridian::MIcon;

std::string avatarText(const AppLocalizations& l10n) {
  // Trimming comes before the empty test, so a name made of spaces also gets the fallback letter.
  const QString name = QString::fromStdString(l10n.translate("drawer_user_name")).trimmed();
  if (name.isEmpty()) return "S";
  // The name is split into whole code points, because the first UTF-16 unit of a character outside
  // the basic plane is half a surrogate pair and would not print. Upper-casing goes through
  // QString, which may return more than one character, as "ß" becomes "SS".
  const char32_t first = name.toUcs4().front();
  return QString::fromUcs4(&first, 1).toUpper().toStdString();
}

namespace {

// Keeps the head and the bottom controls legible over the map.
ui::ViewPtr scrims(const MeridianTokens& t) {
  const bool mist = t.variant == meridian::ThemeVariant::mist;
  // The scrim takes its base from the theme variant, so that it blends with the map behind it;
  // mist also gets slightly denser bands.
  const ui::Color base = mist ? home_style::scrimMist : home_style::scrimDark;
  const ui::Color top = base.withOpacity(mist ? 0.95 : 0.90);
  const ui::Color bottom = base.withOpacity(mist ? 0.97 : 0.94);
  // The gradient starts at the screen edge, which is why the two bands pass opposite begin and end
  // points. It fades to the same colour at zero alpha rather than to a transparent black, which
  // could leave a grey tint halfway.
  auto band = [](double height, ui::Color from, ui::Alignment begin, ui::Alignment end) {
    return ui::sizedBox(std::nullopt, height,
                        ui::decoratedBox({.gradient = ui::LinearGradient{.begin = begin, .end = end,
                                                                         .colors = {from, from.withAlpha(0)}}}));
  };
  // The scrims cover the whole map, so they must let pointers through; otherwise drags and pin
  // taps would stop here. The spacer holds the two bands at their edges.
  return ui::ignorePointer(ui::column({band(150, top, ui::alignments::topCenter, ui::alignments::bottomCenter),
                                       ui::spacer(),
                                       band(300, bottom, ui::alignments::bottomCenter, ui::alignments::topCenter)},
                                      {.crossAxisAlignment = ui::CrossAxisAlignment::stretch}));
}

ui::ViewPtr avatarButton(const MeridianTokens& t, const std::string& label, const std::string& letter,
                         std::function<void()> onTap) {
  // The label is what gets announced; the letter is just the drawing inside the button.
  return tapTarget({.label = label, .onTap = std::move(onTap)},
                   ui::box({.width = 36, .height = 36,
                            .decoration = ui::BoxDecoration{.color = t.fill,
                                                            .border = ui::Border::all({.color = t.hairline, .width = 1}),
                                                            .borderRadius = ui::BorderRadius::circular(
                                                                t.squareCorners ? home_style::avatarSquareRadius : home_style::avatarRadius)},
                            .alignment = ui::alignments::center},
                           ui::text(letter, MeridianType::label(t.text), {.maxLines = 1})));
}

}  // namespace

ui::ViewPtr phoneHead(const MeridianTokens& t, const AppLocalizations& l10n, const std::vector<ui::ViewPtr>& shellActions,
                      const std::vector<ui::ViewPtr>& headerViews, std::function<void()> onOpenSettings) {
  std::vector<ui::ViewPtr> items{meridian::brandLockup(l10n.translate("app_name"), 24), ui::spacer()};
  // The gap follows its action, so the last one keeps 8 px from the avatar and an empty list
  // leaves no stray space.
  for (const ui::ViewPtr& action : shellActions) {
    items.push_back(action);
    items.push_back(ui::gap(8));
  }
  items.push_back(avatarButton(t, l10n.translate("m_account_settings"), avatarText(l10n), std::move(onOpenSettings)));
  // Padding applies to the first row alone. Header views run the full width below it and bring
  // their own insets. The column takes its minimum height, since phoneLayout pins it by its top
  // and sides without giving a height.
  std::vector<ui::ViewPtr> rows{ui::padding({16, 8, 14, 8}, ui::row(std::move(items)))};
  for (const ui::ViewPtr& view : headerViews) rows.push_back(view);
  return ui::column(std::move(rows),
                    {.crossAxisAlignment = ui::CrossAxisAlignment::stretch, .mainAxisSize = ui::MainAxisSize::min});
}

namespace {

ui::ViewPtr head(const HomeSurfaceModel& model) {
  return phoneHead(*model.tokens, model.l10n, model.shellActions, model.headerViews, model.onOpenSettings);
}

ui::ViewPtr stripChip(const MeridianTokens& t, const std::string& label, const std::optional<std::string>& sub,
                      bool selected, ui::ViewPtr trailing, std::function<void()> onTap) {
  // Selection drives the ink, dot, fill and border together, so a chip cannot look half selected.
  const ui::Color ink = selected ? t.accent : t.text;
  ui::TextStyle labelStyle = MeridianType::label(ink);
  labelStyle.fontSize = home_style::chipLabelSize;
  labelStyle.fontWeight = 600;
  std::vector<ui::ViewPtr> content{
      ui::box({.width = 5, .height = 5,
               .decoration = ui::BoxDecoration{.color = selected ? t.accent : t.textMuted,
                                               .shape = ui::BoxShape::circle}}),
      ui::gap(6), ui::text(label, labelStyle, {.maxLines = 1, .softWrap = false})};
  if (sub) {
    content.push_back(ui::gap(5));
    content.push_back(ui::text(*sub, MeridianType::mono(selected ? t.accent : t.textMuted, home_style::chipSubSize), {.maxLines = 1}));
  }
  if (trailing) {
    content.push_back(ui::gap(4));
    content.push_back(std::move(trailing));
  }
  // An unselected chip is slightly see-through at 0.86 opacity, which lets the map show faintly
  // behind it.
  ui::ViewPtr chip = ui::box(
      {.padding = ui::EdgeInsets::symmetric(10, 0),
       .decoration = ui::BoxDecoration{
           .color = selected ? t.accentSoft : t.surface.withOpacity(0.86),
           .border = ui::Border::all({.color = selected ? t.accent.withOpacity(0.55) : t.hairline, .width = 1}),
           .borderRadius = ui::BorderRadius::circular(pillRadius(t, home_style::chipSquareRadius))},
       .alignment = ui::alignments::center},
      ui::row(std::move(content), {.mainAxisSize = ui::MainAxisSize::min}));
  // The two texts are joined for the announcement: a label "Germany" with the sub "42 ms" is read
  // as "Germany, 42 ms".
  return tapTarget({.label = sub ? label + ", " + *sub : label, .onTap = std::move(onTap), .selected = selected},
                   chip);
}

ui::ViewPtr countryStrip(const HomeSurfaceModel& model) {
  const MeridianTokens& t = *model.tokens;
  const auto& nodes = *model.nodes;
  std::vector<ui::ViewPtr> chips;
  for (const MeridianCountryGroup& group : meridian::quickCountriesOf(nodes, 4)) {
    // The chip is marked when the shown node belongs to the group, even if it is not the group's
    // best node. Tapping it still hands over the best node's pin.
    const bool selected = std::any_of(group.nodes.begin(), group.nodes.end(),
                                      [&](const MeridianNode& n) { return n.id() == model.link.node.id(); });
    const MapNode pin = choicePinOf(group, model.l10n);
    // The callback and the pin are copied into the closure, because the tap comes long after the
    // loop and the model reference are gone.
    auto select = model.onSelectPin;
    chips.push_back(stripChip(t, group.name, meridian::msLabel(group.bestLatency()), selected,
                              selected ? mIconView(MIcon::check, 11, t.accent, 2.2) : nullptr,
                              [select, pin] {
                                if (select) select(pin);
                              }));
    chips.push_back(ui::gap(6));
  }
  // The count covers the countries of the full node list, not just those with a chip: with 12
  // countries and four chips it still says 12.
  const std::string all = fill(model.l10n.translate("m_all_countries"), "%n",
                               std::to_string(meridian::countriesOf(nodes).size()));
  chips.push_back(stripChip(t, all, std::nullopt, false, mIconView(MIcon::chevron, 11, t.textDim, 2),
                            model.onOpenNodes));
  // The fixed height of 34 gives the horizontal row a bound to stretch its chips to; without it
  // the stretch would have no limit to fill.
  return ui::sizedBox(std::nullopt, 34,
                      ui::scrollView(ui::row(std::move(chips), {.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                                                                .mainAxisSize = ui::MainAxisSize::min}),
                                     {.axis = ui::ScrollAxis::horizontal, .padding = {2, 0, 2, 0},
                                      .scrollbar = false}));
}

}  // namespace

ui::ViewPtr phoneLayout(const HomeSurfaceModel& model) {
  // The model is captured by value, since the builder can run after the caller's model has been
  // destroyed.
  return ui::builder([model](ui::BuildContext& context) {
    const MeridianTokens& t = *model.tokens;
    const ui::EdgeInsets safe = context.media().padding;
    // The framing has to be set before the inputs are moved into the map view further down.
    meridian::MeridianMapInputs in = mapInputsOf(model, true);
    in.fitAlignment = {0, -0.34};
    in.fitWidth = 0.72;
    in.fitHeight = 0.24;
    // The toast rides on top of the bottom stack, so it sits just above the
    // strip and never covers the panel, however tall the panel grows.
    std::vector<ui::ViewPtr> bottom;
    if (model.toast) {
      // The surrounding column stretches its children to full width; the align lets the pill keep
      // its own width and sit centred.
      bottom.push_back(ui::padding({12, 0, 12, 0}, ui::align(ui::alignments::bottomCenter,
                                                              toastView(t, *model.toast), std::nullopt, 1.0)));
      bottom.push_back(ui::gap(10));
    }
    bottom.push_back(countryStrip(model));
    bottom.push_back(ui::gap(8));
    bottom.push_back(controlPanel(model));
    // Later layers paint over earlier ones, so this order keeps the controls above the scrims. The
    // map and scrims run under the system bars, while the head and the bottom stack add the safe
    // insets: a bottom inset of 34 puts the stack 44 px above the edge.
    std::vector<ui::ViewPtr> layers{
        ui::positionedFill(model.map(std::move(in))),
        ui::positionedFill(scrims(t)),
        ui::positioned({.left = 0, .top = safe.top, .right = 0}, head(model)),
        ui::positioned({.left = 12, .right = 12, .bottom = 10 + safe.bottom},
                       ui::column(std::move(bottom), {.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                                                      .mainAxisSize = ui::MainAxisSize::min}))};
    return ui::stack(std::move(layers), ui::alignments::topLeft, ui::StackFit::expand);
  });
}

}  // namespace selvane::app::home_surface
