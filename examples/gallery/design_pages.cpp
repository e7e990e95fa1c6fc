/*
 * Builds sample sheets of the Meridian glyphs, text styles, components, window chrome and embedded
 * flags, and wraps each one as a gallery page. The sheet functions take no context: colours are
 * mostly looked up later, inside ui::builder callbacks, so a sheet has to sit below the scope that
 * designSheetIn puts around it. On a page, DesignPageState holds the chosen variant and passes it
 * to designSheetIn again on each rebuild. The callbacks handed to the samples are empty, so
 * pressing a sample changes nothing in the gallery.
 */
#include "examples/gallery/design_pages.h"

#include "app/shared/components/flag_icon.h"
#include "app/shared/meridian/ui/connect_orb.h"
#include "app/shared/meridian/ui/glass_panel.h"
#include "app/shared/meridian/ui/hairline_button.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_glyph.h"
#include "app/shared/meridian/ui/meridian_icon_rail.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_shell_action.h"
#include "app/shared/meridian/ui/graticule_backdrop.h"
#include "app/shared/meridian/ui/meridian_tab_bar.h"
#include "app/shared/meridian/ui/meridian_title_bar.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "app/shared/meridian/ui/metric_tile.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/text.h"

namespace selvane::gallery {

using namespace app::meridian;

namespace {

// Call this from inside a builder, whose context lies below the scope; the sheet functions
// themselves have no context to pass.
const MeridianTokens& tokensIn(ui::BuildContext& context) { return MeridianScope::of(context).tokens; }

// A small caption under or beside a sample.
ui::ViewPtr caption(const std::string& words) {
  // The builder runs after this function has returned, so it captures its own copy of the words.
  return ui::builder([words](ui::BuildContext& context) {
    return ui::text(words, MeridianType::micro(tokensIn(context).textMuted, 0.4), {.maxLines = 1});
  });
}

// The minimum main-axis size keeps the column as tall as its content, so it does not stretch when
// placed in a row or a wrap.
ui::ViewPtr sampleWithCaption(ui::ViewPtr sample, const std::string& words) {
  return ui::column({sample, ui::gap(6), caption(words)}, {.mainAxisSize = ui::MainAxisSize::min});
}

// The same child with animations disabled below it.
ui::ViewPtr stillMotion(ui::ViewPtr child) {
  return ui::builder([child](ui::BuildContext& context) {
    // Works on a copy with one flag changed, so the child still sees every other media value of
    // its surroundings.
    ui::MediaData media = context.media();
    media.disableAnimations = true;
    return ui::mediaScope(media, child);
  });
}

// Something map-like to blur: the grid with a few land-coloured blobs and a
// bright live dot.
ui::ViewPtr mapLikeBackground() {
  return ui::builder([](ui::BuildContext& context) {
    const MeridianTokens& t = tokensIn(context);
    // A radius of half the height rounds the ends fully: the 14 by 14 blob becomes a circle of
    // radius 7, the 150 by 70 one a pill with ends of radius 35.
    auto blob = [&](double x, double y, double w, double h, ui::Color c) {
      return ui::positioned({.left = x, .top = y},
                            ui::box({.width = w, .height = h,
                                     .decoration = ui::BoxDecoration{.color = c,
                                                                     .borderRadius = ui::BorderRadius::circular(h / 2)}}));
    };
    return ui::box({.color = t.sea},
                   ui::make<GraticuleBackdrop>(ui::stack(
                       {ui::positionedFill(ui::sizedBox(ui::kInfinity, ui::kInfinity)),
                        blob(20, 20, 150, 70, t.land), blob(200, 60, 190, 90, t.land), blob(90, 120, 120, 60, t.land),
                        blob(300, 20, 14, 14, t.live), blob(60, 60, 10, 10, t.accent)})));
  });
}

ui::ViewPtr glyphSheet() {
  return ui::builder([](ui::BuildContext& context) {
    const MeridianTokens& t = tokensIn(context);
    std::vector<ui::ViewPtr> cells;
    // Walks the icon table itself, so an icon added to kMIcons shows up here without a change. At
    // a width of 528 the padding leaves 504, which is seven cells of 72 if wrap adds no spacing.
    for (MIcon icon : kMIcons) {
      cells.push_back(ui::sizedBox(
          72, 62,
          ui::column({mIconView(icon, 28, t.text, 1.7), ui::gap(6),
                      ui::text(std::string(nameOf(icon)), MeridianType::micro(t.textMuted, 0.2), {.maxLines = 1})},
                     {.mainAxisSize = ui::MainAxisSize::min})));
    }
    return ui::padding(ui::EdgeInsets::all(12), ui::wrap(std::move(cells)));
  });
}

ui::ViewPtr typeSheet() {
  return ui::builder([](ui::BuildContext& context) {
    const MeridianTokens& t = tokensIn(context);
    // Latin letters, Chinese characters and digits share one line, so differences in weight,
    // baseline or digit width between them show up in each style.
    const std::string sample = "Radizuzo 节点延迟 1111 8888";
    struct Row {
      const char* name;
      ui::TextStyle style;
    };
    const Row rows[] = {{"display", MeridianType::display(t.text)}, {"heading", MeridianType::heading(t.text)},
                        {"title", MeridianType::title(t.text)},     {"body", MeridianType::body(t.textDim)},
                        {"label", MeridianType::label(t.text)},     {"micro", MeridianType::micro(t.textMuted, 1.1)},
                        {"mono 13.5", MeridianType::mono(t.accent, 13.5)}};
    std::vector<ui::ViewPtr> lines;
    for (const Row& r : rows) {
      // Styles larger than 30 get a shorter sample, because every line is limited to one row of
      // text and the long one would take far more width.
      const std::string words = r.style.fontSize > 30 ? "节点 1111 8888" : sample;
      // The fixed 70 for the name makes all samples start at the same x; the sample takes what is
      // left of the row.
      lines.push_back(ui::row({ui::sizedBox(70, std::nullopt, caption(r.name)),
                               ui::flexible(ui::text(words, r.style, {.maxLines = 1}))},
                              {.crossAxisAlignment = ui::CrossAxisAlignment::center}));
    }
    return ui::padding(ui::EdgeInsets::all(14),
                       ui::column(std::move(lines), {.crossAxisAlignment = ui::CrossAxisAlignment::start, .gap = 8}));
  });
}

ui::ViewPtr componentSheet() {
  std::vector<ui::ViewPtr> orbs;
  // One orb for each of these link states, all with the same size and label, so the state is the
  // only thing that differs.
  for (auto [state, name] : {std::pair{LinkState::idle, "idle"}, std::pair{LinkState::connecting, "connecting"},
                             std::pair{LinkState::connected, "connected"},
                             std::pair{LinkState::disconnecting, "disconnecting"},
                             std::pair{LinkState::failed, "failed"}}) {
    orbs.push_back(sampleWithCaption(connectOrb(state, [] {}, 60, "Connect"), name));
  }
  // The same content view goes into both glass panels below, which leaves the animation setting as
  // the only difference between them.
  ui::ViewPtr panelContent = ui::column({metricTile("Latency", "38 ms"), ui::gap(10), metricTile("download", "12.4 MB/s", true)},
                                        {.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                                         .mainAxisSize = ui::MainAxisSize::min});
  // The panels span x 20 to 210 and 240 to 430 inside the 460 wide box, so both lie wholly over
  // the map-like background they are meant to blur.
  ui::ViewPtr glass = ui::sizedBox(
      460, 150,
      ui::stack({ui::positionedFill(mapLikeBackground()),
                 ui::positioned({.left = 20, .top = 20, .width = 190},
                                glassPanel(panelContent, {.padding = ui::EdgeInsets::all(14)})),
                 ui::positioned({.left = 240, .top = 20, .width = 190},
                                stillMotion(glassPanel(panelContent, {.padding = ui::EdgeInsets::all(14)})))}));
  // The two expanded buttons share the width left over once Retry and Cancel have taken their own,
  // so the row shows both stretched and natural widths.
  ui::ViewPtr buttons = ui::sizedBox(
      460, std::nullopt,
      ui::row({ui::expanded(hairlineButton("Connect", [] {}, true)), ui::expanded(hairlineButton("Details", [] {})),
               hairlineButton("Retry", [] {}, true, true), hairlineButton("Cancel", [] {}, false, true)},
              {.gap = 8}));
  ui::ViewPtr brand = ui::row({brandLockup("SELVANE VPN", 24), brandLockup("SELVANE VPN", 26, true)}, {.gap = 24});
  std::vector<ui::ViewPtr> flags;
  // The codes vary in letter case, surrounding spaces and length to show what flagIcon makes of
  // untidy input. The quotes added to the caption keep the spaces around " jp " visible.
  for (const char* code : {"de", " jp ", "XK", "usa", ""}) {
    flags.push_back(sampleWithCaption(
        ui::row({app::flagIcon(code, 16), app::flagIcon(code, 22), app::flagIcon(code, 30)},
                {.crossAxisAlignment = ui::CrossAxisAlignment::end, .mainAxisSize = ui::MainAxisSize::min, .gap = 4}),
        std::string("\"") + code + "\""));
  }
  return ui::padding(
      ui::EdgeInsets::all(14),
      ui::column({ui::row(std::move(orbs), {.crossAxisAlignment = ui::CrossAxisAlignment::start, .gap = 26}), glass,
                  caption("glass panel: blurred backdrop | animations off"), buttons, brand,
                  ui::row(std::move(flags), {.gap = 14})},
                 {.crossAxisAlignment = ui::CrossAxisAlignment::start, .gap = 12}));
}

ui::ViewPtr chromeSheet() {
  const std::vector<std::string> labels{"Home", "Servers", "Settings"};
  // Takes a copy of the labels and varies only the selected index and the pill flag between the
  // three bars.
  auto tabBar = [labels](int index, bool pill) {
    return ui::make<MeridianTabBar>(index, [](int) {}, labels, pill);
  };
  // Three bars of width 196 start at 12, 222 and 432, which leaves gaps of 14 and ends the last at
  // 628, inside the 640 wide box. The third has animations off.
  ui::ViewPtr tabs = ui::sizedBox(
      640, 96,
      ui::stack({ui::positionedFill(mapLikeBackground()),
                 ui::positioned({.left = 12, .top = 18, .width = 196}, tabBar(0, true)),
                 ui::positioned({.left = 222, .top = 21, .width = 196}, tabBar(1, false)),
                 ui::positioned({.left = 432, .top = 21, .width = 196}, stillMotion(tabBar(2, false)))}));
  // A function rather than one shared list, so each title bar gets action views of its own.
  auto actions = [] {
    return std::vector<ui::ViewPtr>{
        ui::builder([](ui::BuildContext& context) -> ui::ViewPtr {
          // Only mist counts as light and shows the moon; every other variant shows the sun. The
          // builder is needed because the variant is known only from the context.
          const bool light = MeridianScope::of(context).variant == ThemeVariant::mist;
          return ui::make<MeridianShellAction>(light ? MIcon::moon : MIcon::sun, "Theme", [] {});
        }),
        ui::make<MeridianShellAction>(MIcon::menu, "Menu", [] {})};
  };
  ui::ViewPtr bars = ui::column(
      {ui::make<MeridianTitleBar>("Servers", true, "SELVANE VPN", "⌘K", false, actions()),
       ui::make<MeridianTitleBar>("Home", false, "SELVANE VPN", "Ctrl K", true, actions()),
       ui::make<MeridianTitleBar>("Settings", false, "SELVANE VPN", "", false, actions())},
      {.crossAxisAlignment = ui::CrossAxisAlignment::stretch, .gap = 6});
  std::vector<ui::ViewPtr> rails;
  // The indexes are positions in labels, so each rail shows a different entry selected: 0 is Home,
  // 2 is Settings.
  for (int index : {0, 1, 2}) {
    rails.push_back(ui::sizedBox(66, 300, ui::make<MeridianIconRail>(index, [](int) {}, labels, "Guest", "S", [] {})));
  }
  return ui::padding(ui::EdgeInsets::all(12),
                     ui::column({tabs, ui::sizedBox(640, std::nullopt, bars), ui::row(std::move(rails), {.gap = 30})},
                                {.crossAxisAlignment = ui::CrossAxisAlignment::start, .gap = 12}));
}

}  // namespace

// Each entry stores its sheet function uncalled; the views are built when designSheetIn calls
// build(). The all-flags sheet is not in this list, as designPages adds it separately.
std::vector<DesignSheet> designSheets() {
  return {{"glyphs", {528, 300}, glyphSheet},
          {"type", {560, 300}, typeSheet},
          {"components", {520, 560}, componentSheet},
          {"chrome", {664, 560}, chromeSheet}};
}

// The background colour comes from tokensOf because there is no context here to look the scope up
// in. The scope's change callback is empty, so a sample cannot switch the variant. The sheet is
// built during the call, and the reference is not kept afterwards.
ui::ViewPtr designSheetIn(const DesignSheet& sheet, ThemeVariant variant) {
  return meridianScope(variant, [](ThemeVariant) {},
                       ui::box({.color = tokensOf(variant).bg, .alignment = ui::alignments::topLeft}, sheet.build()));
}

namespace {

// A design page with the four variants to pick from above the sheet.
class DesignPage final : public ui::StatefulView {
 public:
  DesignPage(DesignSheet sheet, ThemeVariant initial) : sheet(std::move(sheet)), initial(initial) {}
  DesignSheet sheet;
  ThemeVariant initial;
  std::unique_ptr<ui::StateBase> createState() const override;
};

// Keeps the picked variant across rebuilds of the page.
class DesignPageState final : public ui::State<DesignPage> {
 public:
  // The initial variant is read only here, so a rebuilt DesignPage with another initial value does
  // not undo the user's pick.
  void initState() override { variant_ = view().initial; }
  ui::ViewPtr build(ui::BuildContext&) override {
    const MeridianTokens& t = tokensOf(variant_);
    std::vector<ui::ViewPtr> chips;
    for (ThemeVariant v : kThemeVariants) {
      const bool on = v == variant_;
      // The tap handler runs long after the loop has ended, so v is captured by value. Opaque hit
      // testing lets the whole chip take the tap, including the transparent area around the text.
      chips.push_back(ui::gestureDetector(
          {.onTap = [this, v] { setState([&] { variant_ = v; }); }, .behavior = ui::HitTestBehavior::opaque},
          ui::box({.padding = ui::EdgeInsets::symmetric(10, 5),
                   .decoration = ui::BoxDecoration{.color = on ? t.accentSoft : ui::kTransparent,
                                                   .border = ui::Border::all({.color = t.hairline, .width = 1}),
                                                   .borderRadius = ui::BorderRadius::circular(8)}},
                  ui::text(std::string(nameOf(v)), MeridianType::label(on ? t.accent : t.text)))));
    }
    // The chips keep their own height and the scroll view gets the rest, so they stay in reach
    // while a tall sheet scrolls. The page and the sheet both use variant_, so their backgrounds
    // match.
    return ui::box({.color = t.bg},
                   ui::column({ui::padding(ui::EdgeInsets::all(8), ui::row(std::move(chips), {.gap = 6})),
                               ui::expanded(ui::scrollView(designSheetIn(view().sheet, variant_)))},
                              {.crossAxisAlignment = ui::CrossAxisAlignment::stretch}));
  }

 private:
  // This default is replaced in initState before the first build.
  ThemeVariant variant_ = ThemeVariant::ink;
};

// Defined after DesignPageState because make_unique needs the complete type.
std::unique_ptr<ui::StateBase> DesignPage::createState() const { return std::make_unique<DesignPageState>(); }

}  // namespace

namespace {

// Every embedded flag at the three sizes the screens use, to look over the artwork.
ui::ViewPtr allFlagsSheet() {
  std::vector<ui::ViewPtr> cells;
  for (std::size_t i = 0; i < app::detail::kEmbeddedFlagCount; ++i) {
    // The code serves as both the lookup key for the three icons and the caption, so a wrong
    // picture can be traced to its table entry.
    const std::string code = app::detail::kEmbeddedFlags[i].code;
    cells.push_back(ui::sizedBox(
        92, 52,
        sampleWithCaption(ui::row({app::flagIcon(code, 16), app::flagIcon(code, 22), app::flagIcon(code, 30)},
                                  {.crossAxisAlignment = ui::CrossAxisAlignment::end,
                                   .mainAxisSize = ui::MainAxisSize::min, .gap = 3}),
                          code)));
  }
  return ui::padding(ui::EdgeInsets::all(12), ui::wrap(std::move(cells)));
}

}  // namespace

// Each page opens in ink when the gallery is dark and in mist otherwise; from then on the chips
// decide.
std::vector<GalleryPage> designPages() {
  std::vector<GalleryPage> pages;
  for (const DesignSheet& sheet : designSheets()) {
    // The sheet is captured by value because the list from designSheets() is gone after the loop,
    // while the page function is called later.
    pages.push_back({"Design: " + sheet.name, [sheet](const GalleryColors& c) {
                       return ui::make<DesignPage>(sheet, c.dark ? ThemeVariant::ink : ThemeVariant::mist);
                     },
                     false, true});
  }
  // Kept out of designSheets(), so other users of that list do not get this very tall sheet.
  const DesignSheet flags{"flags", {960, 2800}, allFlagsSheet};
  pages.push_back({"Design: all flags", [flags](const GalleryColors& c) {
                     return ui::make<DesignPage>(flags, c.dark ? ThemeVariant::ink : ThemeVariant::mist);
                   },
                   false, true});
  return pages;
}

}  // namespace selvane::gallery
