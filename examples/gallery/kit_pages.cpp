/*
 * Builds four sample pages out of the toolkit's ready-made components, wrapping each in a complete
 * app with its own theme and routes. The gallery calls a page function with its colours; kitApp
 * turns those into a light and a dark theme, and the page body then takes its colours from
 * Theme::of(context), not from GalleryColors. Handlers are mostly empty lambdas, because the pages
 * show how the controls look and respond, not what they lead to. The overlays page is the one with
 * a state class, as it has to open its sheet and snack bar after it has been mounted.
 */
#include "examples/gallery/kit_pages.h"

#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/progress.h"
#include "toolkit/ui/components/surfaces.h"
#include "toolkit/ui/components/toggles.h"
#include "toolkit/ui/core/app.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/navigation/dialog.h"
#include "toolkit/ui/navigation/scaffold.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/scroll/list_view.h"
#include "toolkit/ui/scroll/page_view.h"
#include "toolkit/ui/text/text.h"
#include "toolkit/ui/text/text_field.h"

namespace selvane::gallery {

using namespace ui;

namespace {

// Each page is an app on the gallery's accent, so its routes and overlays
// are the real ones.
ViewPtr kitApp(const GalleryColors& c, std::function<ViewPtr(BuildContext&)> home) {
  // Both themes grow from the same accent seed, and themeMode names one of them outright. The page
  // therefore follows the gallery's own light or dark choice, even when the platform is set the
  // other way.
  AppOptions o;
  o.theme = ThemeData::fromSeed(c.accent, Brightness::light);
  o.darkTheme = ThemeData::fromSeed(c.accent, Brightness::dark);
  o.themeMode = c.dark ? ThemeMode::dark : ThemeMode::light;
  // The requested route name is not looked at: whatever the settings ask for, the route shows
  // home. The lambda holds its own copy of home because the app calls it after kitApp has
  // returned.
  o.onGenerateRoute = [home](const RouteSettings& s) -> std::shared_ptr<Route> { return pageRoute(home, s); };
  return app(o);
}

// The context has to lie below the app made by kitApp, or Theme::of would not find that app's
// theme. The style is copied before its colour is changed, so the shared theme keeps its own
// labelMedium.
ViewPtr label(BuildContext& context, const std::string& s) {
  TextStyle style = Theme::of(context).textTheme.labelMedium;
  style.color = Theme::of(context).colorScheme.onSurfaceVariant;
  return padding({16, 12, 16, 4}, text(s, style));
}

// --- navigation -----------------------------------------------------------------

ViewPtr tab(BuildContext& context, IconData glyph, const std::string& name, bool selected) {
  // An unselected tab keeps the same 56 by 28 box with a transparent fill, so selecting a tab
  // changes colours but moves nothing. The radius of 14 is half the height, which rounds the ends
  // fully.
  const ThemeData& t = Theme::of(context);
  TextStyle style = t.textTheme.labelMedium;
  style.color = selected ? t.colorScheme.onSurface : t.colorScheme.onSurfaceVariant;
  // Being expanded, a tab has to be a direct child of a row or column. In the 80 high bottom bar
  // the three tabs share the width equally this way.
  return expanded(column(
      {box({.width = 56, .height = 28,
            .decoration = BoxDecoration{.color = selected ? t.colorScheme.secondaryContainer : kTransparent,
                                        .borderRadius = BorderRadius::circular(14)},
            .alignment = alignments::center},
           icon(glyph, {.size = 22, .color = selected ? t.colorScheme.onSecondaryContainer
                                                      : t.colorScheme.onSurfaceVariant})),
       text(name, style)},
      {.mainAxisAlignment = MainAxisAlignment::center, .gap = 4}));
}

ViewPtr navigationPage(const GalleryColors& c) {
  // The page lambda captures nothing: the gallery's colours end their journey in kitApp, and
  // everything inside reads the theme.
  return kitApp(c, [](BuildContext& context) {
    const ThemeData& t = Theme::of(context);
    // Route names here are plain text, and the tap handlers are empty, so tapping a row does not
    // navigate. The first row is marked selected to agree with the Home tab selected in the bottom
    // bar.
    auto rows = std::vector<ViewPtr>{
        label(context, "Routes"),
        listRow({.leading = icon(icons::home), .title = "/home", .subtitle = "Main shell, page 0",
                 .trailing = icon(icons::chevronRight), .onTap = [] {}, .selected = true}),
        listRow({.leading = icon(icons::dns), .title = "/servers", .subtitle = "Main shell, page 1",
                 .trailing = icon(icons::chevronRight), .onTap = [] {}}),
        listRow({.leading = icon(icons::settings), .title = "/settings", .subtitle = "Main shell, page 2",
                 .trailing = icon(icons::chevronRight), .onTap = [] {}}),
        divider(),
        listRow({.leading = icon(icons::errorOutline), .title = "/nowhere", .subtitle = "Falls back to not found",
                 .onTap = [] {}}),
    };
    // Stretch gives the rows the full width of the body. The bar's colour comes from the theme
    // reference taken above, which is used only while this builder runs.
    return scaffold(
        {.appBar = appBar({.title = "Navigation",
                           .leading = iconButton(icons::menu, {.onPressed = [] {}, .tooltip = "Menu"}),
                           .actions = {iconButton(icons::darkMode, {.onPressed = [] {}, .tooltip = "Theme"})}}),
         .body = column(rows, {.crossAxisAlignment = CrossAxisAlignment::stretch}),
         .bottomBar = box({.height = 80, .color = t.colorScheme.surfaceContainer},
                          row({tab(context, icons::powerSettingsNew, "Home", true),
                               tab(context, icons::dns, "Nodes", false),
                               tab(context, icons::person, "Settings", false)})),
         .floatingActionButton = floatingActionButton(icons::add, {.onPressed = [] {}, .tooltip = "Add"})});
  });
}

// --- overlays ---------------------------------------------------------------------

// Opens a bottom sheet and a snack bar once it is shown.
class OverlayDemo final : public StatefulView {
 public:
  std::unique_ptr<StateBase> createState() const override;
};

// Control runs in two steps: initState queues a callback, build draws the page beneath, and once
// that frame is done the callback lays the snack bar and the sheet over it. Nothing here calls
// setState, as the overlays are opened once and live outside this view's own tree.
class OverlayDemoState final : public State<OverlayDemo> {
 public:
  // Opening the overlays directly here would change the tree while this state is still being set
  // up. Queuing them on the root lets the page be built and laid out first.
  void initState() override {
    // The callback captures a raw this, which does not keep the state alive. The weak pointer
    // expires with the state's lifetime token, so if the page is gone before the frame ends, the
    // callback returns before touching any member. That check has to stay the first statement.
    std::weak_ptr<void> alive = lifetime();
    context().root()->addPostFrameCallback([this, alive] {
      if (alive.expired()) return;
      // The snack bar is requested before the sheet, and both go through this state's context, so
      // they land in the page's own app and not in the gallery around it.
      MessengerState::of(context()).showSnackBar(
          {.text = "Failed to connect", .action = SnackBarAction{.label = "Try again"}});
      // The builder takes its theme from the context the sheet passes in and captures nothing, so
      // it does not depend on this state when the sheet is built again.
      showModalBottomSheet(context(), [](BuildContext& ctx) {
        const ThemeData& t = Theme::of(ctx);
        TextStyle title = t.textTheme.titleMedium;
        title.color = t.colorScheme.onSurface;
        // The minimum main size makes the sheet as tall as its content instead of filling the
        // page. The gap at the end counts as content and keeps 72 free below the last row. The
        // radios show fixed values: Light stays selected because the handlers do nothing.
        return column({padding({24, 0, 24, 8}, text("Choose Theme", title)),
                       listRow({.leading = radio({.selected = true, .onSelected = [] {}}), .title = "Light",
                                .onTap = [] {}}),
                       listRow({.leading = radio({.selected = false, .onSelected = [] {}}), .title = "Dark",
                                .onTap = [] {}}),
                       listRow({.leading = radio({.selected = false, .onSelected = [] {}}), .title = "System",
                                .onTap = [] {}}),
                       gap(72)},
                      {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min});
      }, {.showDragHandle = true});
    });
  }
  // The alert dialog is an ordinary child of the column here, not a route. It is laid out in the
  // page under the card, without a barrier, and its two buttons close nothing.
  ViewPtr build(BuildContext& context) override {
    const ThemeData& t = Theme::of(context);
    TextStyle body = t.textTheme.bodyLarge;
    body.color = t.colorScheme.onSurface;
    return scaffold({.appBar = appBar({.title = "Overlays"}),
                     .body = padding(EdgeInsets::all(16),
                                     column({card(padding(EdgeInsets::all(16), text("A page under a sheet", body))),
                                             alertDialog({.icon = icon(icons::logout),
                                                          .title = text("Sign out?", t.textTheme.headlineSmall),
                                                          .actions = {dialogButton(ToolkitText::cancel, [] {}),
                                                                      dialogButton(ToolkitText::ok, [] {})}})},
                                            {.crossAxisAlignment = CrossAxisAlignment::stretch, .gap = 16}))});
  }
};

// Defined after the state class because make_unique needs the complete type, and OverlayDemo is
// declared before it.
std::unique_ptr<StateBase> OverlayDemo::createState() const { return std::make_unique<OverlayDemoState>(); }

ViewPtr overlaysPage(const GalleryColors& c) {
  return kitApp(c, [](BuildContext&) { return make<OverlayDemo>(); });
}

// --- lists -------------------------------------------------------------------------

ViewPtr listsPage(const GalleryColors& c) {
  return kitApp(c, [](BuildContext&) {
    // Rows are pairs of title and subtitle. The vector is local to this builder, so the item
    // builder further down captures a copy: the list may ask for rows after this function has
    // returned.
    const std::vector<std::pair<std::string, std::string>> nodes{
        {"Tokyo 01", "Japan · 42 ms"}, {"Frankfurt 03", "Germany · 118 ms"}, {"Ashburn 02", "United States · 164 ms"},
        {"Singapore 01", "Singapore · 61 ms"}, {"São Paulo 01", "Brazil · 201 ms"}};
    // A horizontal list cannot work out its own height here, so the box fixes it at 48. The chips'
    // padding of 8 above and below leaves 32 for the chip itself. The width is left open for the
    // parent to decide.
    ViewPtr chips = sizedBox(std::nullopt, 48,
                             listView(6, [](BuildContext&, int i) {
                               // The array is static so that the lambda needs no capture. Its
                               // length has to match the count of 6 given to listView, since the
                               // index is used unchecked.
                               static const char* names[] = {"All", "Favourites", "Asia", "Europe", "Americas", "Oceania"};
                               // The first chip starts 16 from the edge, in line with the
                               // dividers' indent. The others have no left padding and rely on the
                               // 8 to the right of the chip before them.
                               return padding({i == 0 ? 16.0 : 0.0, 8, 8, 8},
                                              chip(names[i], {.selected = i == 1, .onPressed = [] {}}));
                             }, {.axis = ScrollAxis::horizontal, .scrollbar = false}));
    // The list stands inside a vertical scroll view, which sets no limit on its height. With
    // shrinkWrap it becomes as tall as its rows and leaves the scrolling to the outer view;
    // without it there would be no finite height to fill.
    ViewPtr rows = listViewSeparated(
        int(nodes.size()),
        [nodes](BuildContext&, int i) {
          // The index picks the variations: row 0 has the filled star, the selected look and a
          // badge reading 1, row 1 has a badge with an empty label, and from row 2 on the badge is
          // hidden.
          return listRow({.leading = icon(i == 0 ? icons::star : icons::starBorder), .title = nodes[i].first,
                          .subtitle = nodes[i].second,
                          .trailing = badge(icon(icons::signalCellularAlt), {.label = i == 0 ? "1" : "", .show = i < 2}),
                          .onTap = [] {}, .selected = i == 0});
        },
        [](BuildContext&, int) { return divider(1, 16, 16); }, {.shrinkWrap = true, .scrollbar = false});
    // Starts expanded so that the two child rows are visible without a tap.
    ViewPtr faq = expansionTile({.title = "Frequently asked", .leading = icon(icons::helpOutline),
                                 .children = {listRow({.title = "Why is a node slow?"}),
                                              listRow({.title = "How do I change protocol?"})},
                                 .initiallyExpanded = true});
    return scaffold({.appBar = appBar({.title = "Lists"}),
                     .body = scrollView(column({chips, rows, divider(), faq},
                                               {.crossAxisAlignment = CrossAxisAlignment::stretch}),
                                        {.scrollbar = false})});
  });
}

// --- stock components ------------------------------------------------------------------

ViewPtr componentsPage(const GalleryColors& c) {
  return kitApp(c, [](BuildContext& context) {
    // Captures the context by reference, which holds because section is called only while this
    // builder runs. The items come in by value so they can be moved into the wrap, which breaks
    // them onto further lines when the width runs out.
    auto section = [&](const std::string& name, std::vector<ViewPtr> items) {
      return column({label(context, name),
                     padding({16, 0, 16, 0}, wrap(std::move(items), {.spacing = 8, .runSpacing = 8}))},
                    {.crossAxisAlignment = CrossAxisAlignment::start});
    };
    // An empty lambda and a missing callback are different samples. The Busy button and the third
    // switch are given no handler, while their neighbours get one that does nothing, so dropping
    // an empty lambda changes what is being shown. The checkbox with nullopt is the third state
    // and goes together with tristate.
    return scaffold(
        {.appBar = appBar({.title = "Components",
                           .actions = {iconButton(icons::search, {.onPressed = [] {}, .tooltip = "Search"})}}),
         .body = scrollView(
             column({section("Buttons", {filledButton("Connect", {.onPressed = [] {}, .icon = icons::bolt}),
                                         outlinedButton("Retry", {.onPressed = [] {}}), textButton("Cancel", {.onPressed = [] {}}),
                                         filledButton("Busy"),
                                         iconButton(icons::contentCopy, {.onPressed = [] {}, .tooltip = "Copy"})}),
                     section("Toggles", {toggleSwitch({.value = true, .onChanged = [](bool) {}}),
                                         toggleSwitch({.value = false, .onChanged = [](bool) {}}),
                                         toggleSwitch({.value = true}),
                                         checkbox({.value = true, .onChanged = [](std::optional<bool>) {}}),
                                         checkbox({.value = std::nullopt, .onChanged = [](std::optional<bool>) {},
                                                   .tristate = true}),
                                         checkbox({.value = false, .onChanged = [](std::optional<bool>) {}}),
                                         radio({.selected = true, .onSelected = [] {}}),
                                         radio({.selected = false, .onSelected = [] {}})}),
                     section("Chips and badges",
                             {chip("UDP", {.selected = true, .onPressed = [] {}}),
                              chip("TCP", {.avatar = icons::lock, .onPressed = [] {}}),
                              chip("Tokyo", {.onDeleted = [] {}}),
                              padding(EdgeInsets::all(8), badge(icon(icons::notifications), {.label = "3"})),
                              padding(EdgeInsets::all(8), badge(icon(icons::mail)))}),
                     section("Progress", {circularProgress({.value = 0.65}),
                                          sizedBox(200, 40, center(linearProgress({.value = 0.4})))}),
                     padding(EdgeInsets::all(16),
                             card(padding(EdgeInsets::all(16),
                                          textField({.decoration = {.labelText = "Email", .hintText = "Enter your email",
                                                                    .errorText = std::string("Enter a valid email"),
                                                                    .prefixIcon = icons::mail}})))),
                     gap(24)},
                    {.crossAxisAlignment = CrossAxisAlignment::stretch}),
             {.scrollbar = false})});
  });
}

}  // namespace

// The order here is the order in the gallery's rail, since allPages appends this list as it is and
// the rail runs through it by index. The string is both the rail's text and its semantic label.
std::vector<GalleryPage> kitPages() {
  return {{"Navigation", navigationPage, true},
          {"Overlays", overlaysPage, true},
          {"Lists", listsPage, true},
          {"Components", componentsPage, true}};
}

}  // namespace selvane::gallery
