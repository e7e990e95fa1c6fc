/*
 * Builds the shell's side drawer: a fixed header and footer around a scrolling list of the
 * language picker, page rows, an optional ad card and action rows. shellDrawer makes the list and
 * hands each row to drawerItem, which draws the selected look and passes taps to the caller's
 * callbacks. The drawer keeps no state of its own: the highlighted page and the dark flag come in
 * with the options, so a change shows only when the caller builds it with new ones. The accent
 * colour is the exception, being looked up from the context during the build.
 */
#include "app/shared/components/shell_drawer.h"

#include "app/core/localization/app_localizations.h"
#include "app/shared/components/app_images.h"
#include "app/shared/components/component_style.h"
#include "app/shared/components/language_selector.h"
#include "app/shared/components/sheet_style.h"
#include "app/shared/components/shell_frame.h"
#include "toolkit/ui/components/surfaces.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/navigation/scaffold.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/list_view.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

namespace {

// The drawer's text colours follow the dark flag passed in, not the theme of the context, so the
// same flag has to reach the header, rows and footer or their colours would disagree.
Color textColor(bool dark) { return sheetStyle(dark).slateInk; }
Color subtleColor(bool dark) { return sheetStyle(dark).slateDim; }

ViewPtr header(BuildContext& context, bool dark, Color accent) {
  const AppLocalizations l10n = AppLocalizations::of(context);
  // Two nested circles make the ring: the outer one is 56 wide with 2.5 of padding, so the inner
  // disc gets 56 - 2 * 2.5 = 51 and the gradient stays visible around it. The disc uses the
  // sheet's surface colour. An empty app name gives an empty letter, since substr(0, 1) accepts an
  // empty string.
  ViewPtr avatar = box({.width = 56,
                        .height = 56,
                        .padding = EdgeInsets::all(2.5),
                        .decoration = BoxDecoration{.gradient = LinearGradient{.begin = alignments::topLeft,
                                                                               .end = alignments::bottomRight,
                                                                               .colors = {accent, accent.withOpacity(0.45)}},
                                                    .boxShadow = {BoxShadow{.color = accent.withOpacity(0.35),
                                                                            .blurRadius = 16}},
                                                    .shape = BoxShape::circle}},
                       box({.decoration = BoxDecoration{.color = sheetStyle(dark).surface,
                                                        .shape = BoxShape::circle},
                            .alignment = alignments::center},
                           text(l10n.appName().substr(0, 1),
                                TextStyle{.color = accent, .fontSize = kDrawerStyle.avatarLetterSize, .fontWeight = 800})));
  // The name takes the width beside the avatar and may wrap once; without the expanded wrapper a
  // long name would have no width limit to wrap or shorten against.
  return padding(EdgeInsets{20, 18, 20, 14},
                 row({avatar, gap(14),
                      expanded(text(l10n.translate("drawer_user_name"),
                                    TextStyle{.color = textColor(dark), .fontSize = kDrawerStyle.nameSize, .fontWeight = 700},
                                    {.maxLines = 2, .ellipsis = true}))}));
}

ViewPtr footer(bool dark, Color accent) {
  // The dividing line above the footer is the box's own top border, a quarter as opaque as the
  // subtle text, and needs no separate divider view.
  return box({.padding = EdgeInsets{20, 12, 20, 16},
              .decoration = BoxDecoration{.border = Border{.top = BorderSide{.color = subtleColor(dark).withOpacity(0.25),
                                                                             .width = 1}}}},
             row({appIconImage(24, [accent] { return icon(icons::shield, {.size = 22, .color = accent}); },
                               BorderRadius::circular(kDrawerStyle.footerIconRadius)),
                  gap(10),
                  text("SELVANE VPN", TextStyle{.color = subtleColor(dark), .fontSize = kDrawerStyle.footerSize, .fontWeight = 600,
                                                .letterSpacing = 2.5})}));
}

}  // namespace

// Every argument is copied into the builder, because the row is built after this call has
// returned. The accent is not a parameter; it is read from the context at build time.
ViewPtr drawerItem(IconData iconData, std::string title, std::string subtitle, std::function<void()> onTap, bool dark,
                   DrawerItemOptions options) {
  return builder([=](BuildContext& context) -> ViewPtr {
    const Color accent = shellAccent(context);
    // This one flag drives the whole selected look: tile, icon and title colours, title weight,
    // row background, edge bar and the selected state given to assistive tools. A new visual
    // difference should hang on it too, so that these stay in step.
    const bool on = options.isSelected;
    ViewPtr tile = box({.width = 38,
                        .height = 38,
                        .decoration = BoxDecoration{.color = on ? accent.withOpacity(0.18)
                                                                : textColor(dark).withOpacity(0.06),
                                                    .borderRadius = BorderRadius::circular(kDrawerStyle.itemTileRadius)},
                        .alignment = alignments::center},
                       icon(iconData, {.size = 20, .color = on ? accent : subtleColor(dark)}));
    ViewPtr texts = column({text(title, TextStyle{.color = on ? accent : textColor(dark), .fontSize = kDrawerStyle.itemTitleSize,
                                                  .fontWeight = on ? 700 : 500},
                                 {.maxLines = 1, .ellipsis = true}),
                            text(subtitle, TextStyle{.color = subtleColor(dark), .fontSize = kDrawerStyle.itemSubtitleSize},
                                 {.maxLines = 1, .ellipsis = true})},
                           {.crossAxisAlignment = CrossAxisAlignment::start, .gap = 2});
    // An unselected row keeps the same box with a transparent fill, so selecting it changes the
    // colour but not the padding or layout.
    ViewPtr content = box({.padding = EdgeInsets{14, 10, 12, 10},
                           .decoration = BoxDecoration{.color = on ? accent.withOpacity(0.12) : kTransparent,
                                                       .borderRadius = BorderRadius::circular(kDrawerStyle.selectedItemRadius)}},
                          row({tile, gap(14), expanded(texts)}));
    // The order matters: the content comes first and the bar is laid over it. The bar sets top and
    // bottom but no height, so it follows the row. If the 38 tile decides the height, the content
    // is 38 + 10 + 10 = 58 high and the bar 58 - 24 = 34.
    std::vector<ViewPtr> layers{content};
    if (on) {
      // The edge bar of the selected row.
      layers.push_back(positioned({.left = 0, .top = 12, .bottom = 12},
                                  box({.width = 4,
                                       .decoration = BoxDecoration{.color = accent,
                                                                   .borderRadius = BorderRadius{0, 4, 4, 0}}})));
    }
    // The outer padding lies outside the gesture detector, so the space between rows takes no
    // taps, while the opaque behaviour lets the blank parts within a row take them. Assistive
    // tools get the title as the label.
    return padding(EdgeInsets::symmetric(12, 2),
                   semantics({.label = title, .selected = on, .button = true},
                             gestureDetector({.onTap = onTap, .behavior = HitTestBehavior::opaque}, stack(layers))));
  });
}

ViewPtr shellDrawer(ShellDrawerOptions o) {
  return builder([o](BuildContext& context) -> ViewPtr {
    const AppLocalizations l10n = AppLocalizations::of(context);
    const Color accent = shellAccent(context);
    const bool dark = o.dark;
    // Captures by reference, which is fine only because it is called during this build. The tap
    // handler it creates runs later and therefore copies the options and the index.
    auto page = [&](int index, IconData glyph, const char* title, const char* subtitle) {
      // onNavigate is called without a test, so the caller has to set it. An index outside 0 to 2
      // in currentIndex highlights no row.
      return drawerItem(glyph, l10n.translate(title), l10n.translate(subtitle), [o, index] { o.onNavigate(index); }, dark,
                        {.isSelected = o.currentIndex == index});
    };
    // The numbers are the page indexes given to onNavigate and compared with currentIndex, so they
    // have to match the shell's own page order.
    std::vector<ViewPtr> items{
        padding(EdgeInsets{12, 4, 12, 10}, languageSelector(dark)),
        page(0, icons::home, "home", "drawer_home_desc"),
        page(1, icons::dns, "servers", "drawer_servers_desc"),
        page(2, icons::settings, "settings", "drawer_settings_desc"),
    };
    // The card gets a fixed height of 80 and is clipped to rounded corners; its padding is added
    // only along with it.
    if (o.adCard) {
      items.push_back(padding(EdgeInsets::symmetric(16, 8),
                              clipRRect(BorderRadius::circular(kDrawerStyle.adRadius), sizedBox(std::nullopt, 80, o.adCard))));
    }
    items.push_back(padding(EdgeInsets::symmetric(20, 6), divider(1, 0, 0, subtleColor(dark).withOpacity(0.25))));
    // The action rows leave the item options at their default, so they are never highlighted, and
    // pass the caller's callbacks on unwrapped.
    items.push_back(drawerItem(icons::share, l10n.shareApp(), l10n.translate("drawer_share_desc"),
                               o.onShare,
                               dark));
    items.push_back(drawerItem(icons::star, l10n.rateApp(), l10n.translate("drawer_rate_desc"), o.onRate, dark));
    items.push_back(drawerItem(icons::info, l10n.about(), l10n.translate("drawer_about_desc"),
                               o.onAbout,
                               dark));
    const double top = context.media().padding.top;
    // The top inset is applied inside the panel, so the panel's colour also fills the strip behind
    // it. Only the list is expanded, which keeps the header and footer in place while the rows
    // scroll.
    return drawerPanel(padding(EdgeInsets{0, top, 0, 0},
                               column({header(context, dark, accent), expanded(listViewOf(std::move(items))),
                                       footer(dark, accent)},
                                      {.crossAxisAlignment = CrossAxisAlignment::stretch})),
                       {.backgroundColor = dark ? kDrawerStyle.panelDark : kDrawerStyle.panelLight});
  });
}

}  // namespace selvane::app
