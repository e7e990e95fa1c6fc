// Stock components: control semantics, the icon names against the packaged
// font, the seeded colour scheme, locale resolution, the toolkit's own texts
// and the animated theme change.
#include <gtest/gtest.h>

#include <QFile>
#include <QRawFont>
#include <QRegularExpression>
#include <map>

#include "toolkit/host/tester.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/progress.h"
#include "toolkit/ui/components/surfaces.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/components/toggles.h"
#include "toolkit/ui/core/app.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/navigation/dialog.h"
#include "toolkit/ui/text/text.h"
#include "toolkit/ui/text/text_field.h"

namespace selvane::ui {
namespace {

// `enabled` belongs to the view and the values to the state, so mounting a disabled Toggles in the
// same place changes the one and keeps the others.
class Toggles final : public StatefulView {
 public:
  bool enabled = true;
  std::unique_ptr<StateBase> createState() const override;
};
class TogglesState final : public State<Toggles> {
 public:
  bool on = false;
  // Three values: true, false, and an empty optional for mixed.
  std::optional<bool> checked = false;
  ViewPtr build(BuildContext&) override {
    // A null onChanged is what disables a control. The lambdas are wrapped in std::function by
    // hand because the conditional operator finds no common type for a bare lambda and nullptr.
    const bool enabled = view().enabled;
    return column({
        toggleSwitch({.value = on,
                      .onChanged = enabled ? std::function<void(bool)>([this](bool v) { setState([&] { on = v; }); })
                                           : nullptr,
                      .semanticLabel = "Kill switch"}),
        checkbox({.value = checked,
                  .onChanged = enabled ? std::function<void(std::optional<bool>)>(
                                             [this](std::optional<bool> v) { setState([&] { checked = v; }); })
                                       : nullptr,
                  .tristate = true,
                  .semanticLabel = "Terms"}),
    });
  }
};
// Defined down here because make_unique needs the complete TogglesState.
std::unique_ptr<StateBase> Toggles::createState() const { return std::make_unique<TogglesState>(); }

TEST(ComponentsTest, SwitchAndCheckboxAnnounceToggledCheckedAndDisabled) {
  Tester t({300, 300});
  auto view = std::make_shared<Toggles>();
  t.mount(view);
  // Builds the semantics tree anew on each call, so the answer reflects the latest tap. The data
  // is returned as a copy; a missing label fails the test and gives default data instead of a null
  // dereference.
  auto node = [&](const std::string& label) {
    static SemanticsNode root;
    root = t.root().semantics();
    const SemanticsNode* n = root.findByLabel(label);
    EXPECT_NE(n, nullptr) << label;
    return n ? n->data : SemanticsData{};
  };
  EXPECT_EQ(node("Kill switch").toggled, false);
  EXPECT_EQ(node("Kill switch").role, "switch");
  EXPECT_FALSE(node("Kill switch").disabled);
  EXPECT_EQ(node("Terms").checked, false);

  t.tap(t.centerOf(t.one(t.findBySemanticsLabel("Kill switch"))));
  t.settle();
  EXPECT_EQ(node("Kill switch").toggled, true);
  // The check box cycles on, mixed, off.
  const QPointF box = t.centerOf(t.one(t.findBySemanticsLabel("Terms")));
  t.tap(box);
  EXPECT_EQ(node("Terms").checked, true);
  t.tap(box);
  // Mixed is announced through the value text, which the accessibility mapping then turns into a
  // state.
  EXPECT_EQ(node("Terms").value, "mixed");
  t.tap(box);
  EXPECT_EQ(node("Terms").checked, false);

  auto disabled = std::make_shared<Toggles>();
  disabled->enabled = false;
  // The new view has the same type in the same place, so the existing state is kept, with `on`
  // still true from the first tap.
  t.mount(disabled);
  EXPECT_TRUE(node("Kill switch").disabled);
  EXPECT_TRUE(node("Terms").disabled);
  t.tap(t.centerOf(t.one(t.findBySemanticsLabel("Kill switch"))));
  t.settle();
  EXPECT_EQ(node("Kill switch").toggled, true);  // the state kept its value; the tap did nothing
}

TEST(ComponentsTest, SwitchTakesPerStateColoursAndButtonsAnnounceThemselves) {
  Tester t({300, 300});
  std::vector<ControlState> asked;
  int pressed = 0;
  t.mount(column({toggleSwitch({.value = true,
                                .onChanged = [](bool) {},
                                .thumbColor = [&](const ControlState& s) -> std::optional<Color> {
                                  // Records each state the switch asks about, so the test can see
                                  // both that the callback was used and what it was told.
                                  asked.push_back(s);
                                  return s.selected ? std::optional<Color>(0xFFFF0000) : std::nullopt;
                                }}),
                  filledButton("Go", {.onPressed = [&] { ++pressed; }}), textButton("Off")}));
  ASSERT_FALSE(asked.empty());
  EXPECT_TRUE(asked.back().selected);
  const QRectF sw = t.rectOf(t.one(t.findByType("SwitchView")));
  // The "on" thumb sits right of centre in the thumb colour.
  const QImage frame = t.render();
  EXPECT_EQ(frame.pixelColor(int(sw.center().x() + 10), int(sw.center().y())).rgb(), QColor(0xFF, 0, 0).rgb());

  const SemanticsNode root = t.root().semantics();
  ASSERT_NE(root.findByLabel("Go"), nullptr);
  EXPECT_TRUE(root.findByLabel("Go")->data.button);
  // A button built without onPressed counts as disabled. Both buttons are tapped below, and only
  // "Go" may count.
  EXPECT_TRUE(root.findByLabel("Off")->data.disabled);
  t.tap(t.centerOf(t.one(t.findByText("Go"))));
  t.tap(t.centerOf(t.one(t.findByText("Off"))));
  EXPECT_EQ(pressed, 1);
}

TEST(ComponentsTest, DividersAndIconsTakeTheThemesColoursWhenTheyNameNone) {
  ThemeData data = ThemeData::fromSeed(0xFF336699);
  data.dividerColor = Color(0xFF00FF00);
  data.iconColor = Color(0xFFFF0000);
  Tester t({100, 60});
  t.mount(theme(data, column({divider(10), sizedBox(100, 40, center(icon(icons::public_, {.size = 40})))})));
  const QImage frame = t.render();
  // The divider takes the top 10 rows and draws its line in the middle, at y = 5. The icon's box
  // of 40 begins beneath it, at y = 10, and the glyph is centred between x = 30 and 70.
  EXPECT_EQ(frame.pixelColor(50, 5).rgb(), QColor(0, 0xFF, 0).rgb());
  // Somewhere in the globe glyph the ink is the theme's icon colour.
  bool red = false;
  // Antialiased edges blend with the background, so one pixel of the exact colour is enough, and
  // both loops stop at the first.
  for (int x = 30; x < 70 && !red; ++x) {
    for (int y = 10; y < 60 && !red; ++y) red = frame.pixelColor(x, y).rgb() == QColor(0xFF, 0, 0).rgb();
  }
  EXPECT_TRUE(red);
}

// Pixels of exactly `color` in a frame.
int pixelsOf(const QImage& frame, Color color) {
  // The conversion gives one QRgb per pixel with colour not multiplied by alpha, so a scan line
  // can be compared directly with color.argb. Alpha takes part in the comparison, so a translucent
  // pixel of the same colour doesn't count.
  const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
  int n = 0;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) n += line[x] == color.argb;
  }
  return n;
}

TEST(ComponentsTest, EachStockComponentTakesTheColoursOfItsOwnThemeStyle) {
  constexpr Color kMark{0xFF12C48B};  // a colour no stock role of the seed below has
  // `style` sets one field of the theme, and `view` builds a component that has to show that field
  // without naming a colour itself.
  struct Case {
    const char* name;
    std::function<void(ThemeData&)> style;
    std::function<ViewPtr()> view;
  };
  // A handler that does nothing but makes a button enabled. The disabled case leaves it out on
  // purpose, as a button without a handler takes its disabled colours.
  const auto none = [] {};
  // Each view is put into the state where its field can be seen: a progress of 1 covers the track
  // with the bar, and a progress of 0 leaves the track bare. A new style field needs a row of its
  // own here.
  const std::vector<Case> cases{
      {"filled button fill", [&](ThemeData& d) { d.filledButtonTheme.backgroundColor = kMark; },
       [&] { return filledButton("Go", {.onPressed = none}); }},
      {"text button ink", [&](ThemeData& d) { d.textButtonTheme.foregroundColor = kMark; },
       [&] { return textButton("Go", {.onPressed = none, .icon = icons::public_}); }},
      {"outlined button border", [&](ThemeData& d) { d.outlinedButtonTheme.borderColor = kMark; },
       [&] { return outlinedButton("Go", {.onPressed = none}); }},
      {"disabled filled button", [&](ThemeData& d) { d.filledButtonTheme.disabledBackgroundColor = kMark; },
       [&] { return filledButton("Go"); }},
      {"list row fill", [&](ThemeData& d) { d.listTileTheme.tileColor = kMark; },
       [&] { return listRow({.title = "Row"}); }},
      {"list row icons", [&](ThemeData& d) { d.listTileTheme.iconColor = kMark; },
       [&] { return listRow({.leading = icon(icons::public_, {.size = 24}), .title = "Row"}); }},
      {"text field fill", [&](ThemeData& d) { d.inputDecorationTheme.fillColor = kMark; },
       [&] { return textField({.decoration = {.filled = true}}); }},
      {"text field border", [&](ThemeData& d) { d.inputDecorationTheme.borderColor = kMark; },
       [&] { return textField({}); }},
      {"progress bar", [&](ThemeData& d) { d.progressIndicatorTheme.color = kMark; },
       [&] { return linearProgress({.value = 1}); }},
      {"progress track", [&](ThemeData& d) { d.progressIndicatorTheme.linearTrackColor = kMark; },
       [&] { return linearProgress({.value = 0}); }},
      {"dialog panel", [&](ThemeData& d) { d.dialogTheme.backgroundColor = kMark; },
       [&] { return alertDialog({.title = text("Title")}); }},
      {"sheet handle", [&](ThemeData& d) { d.bottomSheetTheme.dragHandleColor = kMark; },
       [&] { return dragHandle(); }},
      {"app bar", [&](ThemeData& d) { d.appBarTheme.backgroundColor = kMark; },
       [&] { return appBar({.title = "Page"}); }},
      {"switch outline",
       [&](ThemeData& d) { d.switchTheme.outlineColor = [&](const ControlState&) { return std::optional(kMark); }; },
       [&] { return toggleSwitch({.value = false, .onChanged = [](bool) {}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ThemeData stock = ThemeData::fromSeed(0xFF336699);
    ThemeData styled = stock;
    c.style(styled);
    // Aligned to whole pixels, so straight edges and fills keep their colour exactly.
    auto frameUnder = [&](const ThemeData& data) {
      // A new tester for each theme, so no state or running theme animation carries over between
      // the two frames.
      Tester t({320, 200});
      t.mount(theme(data, align(alignments::topLeft, sizedBox(300, std::nullopt, c.view()))));
      return t.render();
    };
    // The two frames differ only in the styled field. No marked pixel under the stock theme shows
    // that those counted in the second frame come from that field.
    EXPECT_EQ(pixelsOf(frameUnder(stock), kMark), 0);
    EXPECT_GT(pixelsOf(frameUnder(styled), kMark), 8);
  }
}

TEST(ComponentsTest, EveryNamedIconIsAGlyphOfThePackagedFontUnderItsOwnName) {
  // A raw font answers for this one file. An ordinary QFont could take a missing glyph from a
  // fallback font and hide the gap.
  const QRawFont font(QString::fromUtf8(iconFontPath()), 24);
  ASSERT_TRUE(font.isValid()) << iconFontPath();
  // The package's own name table, to check our names against.
  QFile map("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss");
  ASSERT_TRUE(map.open(QIODevice::ReadOnly));
  std::map<std::string, char32_t> packaged;
  // Takes the quoted name and the hexadecimal code after the colon: an entry with e8b8 is stored
  // as 0xE8B8, which is 59576.
  const QRegularExpression entry(R"re("([a-z0-9_]+)":\s*([0-9a-f]+))re");
  for (auto it = entry.globalMatch(QString::fromUtf8(map.readAll())); it.hasNext();) {
    const auto m = it.next();
    packaged[m.captured(1).toStdString()] = char32_t(m.captured(2).toUInt(nullptr, 16));
  }
  // Tells a name table that could not be parsed apart from an icon with a wrong name.
  ASSERT_GT(packaged.size(), 1000u);
  std::set<std::string> names;
  for (const IconData& d : allIcons()) {
    EXPECT_TRUE(names.insert(d.name).second) << "twice: " << d.name;
    EXPECT_TRUE(font.supportsCharacter(uint(d.codePoint))) << d.name;
    // Must stop here for an unknown name, because the operator[] in the next check would insert it
    // with code 0.
    ASSERT_TRUE(packaged.count(d.name)) << d.name;
    EXPECT_EQ(packaged[d.name], d.codePoint) << d.name;
  }
  EXPECT_EQ(iconNamed("settings"), icons::settings);
  EXPECT_FALSE(iconNamed("no_such_icon").has_value());
  EXPECT_FALSE(iconFontFamily().empty());
}

TEST(ComponentsTest, ColourSchemeFollowsItsSeedInLightAndDark) {
  auto lightness = [](Color c) { return QColor::fromRgba(c.argb).lightnessF(); };
  // The hue is a fraction of the full circle, so the tolerance of 0.06 used below is about 22
  // degrees.
  auto hue = [](Color c) { return QColor::fromRgba(c.argb).hslHueF(); };
  const Color seed(0xFF2196F3);
  const ColorScheme light = ColorScheme::fromSeed(seed, Brightness::light);
  const ColorScheme dark = ColorScheme::fromSeed(seed, Brightness::dark);
  EXPECT_NEAR(hue(light.primary), hue(seed), 0.06);
  // The primary colour has to stand out from its surface, so it is lighter in the dark scheme than
  // in the light one, and onPrimary goes the other way.
  EXPECT_LT(lightness(light.primary), lightness(dark.primary));
  EXPECT_GT(lightness(light.surface), 0.9);
  EXPECT_LT(lightness(dark.surface), 0.1);
  EXPECT_GT(lightness(light.onPrimary), 0.9);
  EXPECT_LT(lightness(dark.onPrimary), 0.4);
  // Every colour is opaque and the role pairs differ.
  for (Color c : {light.primary, light.secondary, light.tertiary, light.error, dark.surfaceContainerHigh}) {
    EXPECT_EQ(c.alpha(), 255);
  }
  EXPECT_NE(light.secondary, light.primary);
  EXPECT_NE(light.tertiary, light.primary);
  const TypeScale type = TypeScale::standard(kBlack);
  EXPECT_EQ(type.displayLarge.fontSize, 57);
  EXPECT_EQ(type.labelSmall.fontSize, 11);
  EXPECT_EQ(type.titleMedium.fontWeight, 500);
}

TEST(ComponentsTest, LocalesResolveAgainstTheSupportedOnesAndToolkitTextsFollow) {
  // The order matters: the first entry is the fallback, so an unsupported language or no wish at
  // all resolves to zh_CN.
  const std::vector<Locale> supported{{"zh", "CN"}, {"en", "US"}, {"es", "ES"}, {"fr", "FR"},
                                      {"de", "DE"}, {"pt", "PT"}, {"it", "IT"}};
  struct Case {
    std::optional<Locale> desired;
    Locale resolved;
  };
  // Language decides when no country fits: pt_BR gets pt_PT. Tags may be written with a hyphen or
  // an underscore.
  for (const Case& c : std::vector<Case>{{Locale::parse("en-US"), {"en", "US"}},
                                         {Locale::parse("pt_BR"), {"pt", "PT"}},
                                         {Locale::parse("zh-Hans-TW"), {"zh", "CN"}},
                                         {Locale::parse("ja_JP"), {"zh", "CN"}},
                                         {std::nullopt, {"zh", "CN"}}}) {
    EXPECT_EQ(resolveLocale(c.desired, supported), c.resolved) << (c.desired ? c.desired->tag() : "none");
  }
  // The script part in the middle is passed over and not taken for the country.
  EXPECT_EQ(Locale::parse("zh-Hans-TW").country, "TW");
  // The texts have a fallback of their own: Japanese, which they don't cover, gives the English
  // "Cancel", although resolveLocale() above falls back to Chinese.
  const std::map<std::string, std::string> cancel{{"en", "Cancel"},  {"zh", "取消"},      {"es", "Cancelar"},
                                                  {"fr", "Annuler"}, {"de", "Abbrechen"}, {"pt", "Cancelar"},
                                                  {"it", "Annulla"}, {"ja", "Cancel"}};
  for (const auto& [lang, want] : cancel) EXPECT_EQ(toolkitText(ToolkitText::cancel, lang), want) << lang;
  // Goes through the enumerators by number, which relies on dragHandle being the last one and on
  // there being no gaps. An enumerator added after it would not be covered.
  for (int k = 0; k <= int(ToolkitText::dragHandle); ++k) {
    for (const char* lang : {"en", "zh", "es", "fr", "de", "pt", "it"}) {
      EXPECT_FALSE(toolkitText(ToolkitText(k), lang).empty()) << k << lang;
    }
  }

  // The app resolves the platform's locale; the toolkit's texts follow it.
  Tester t({300, 300});
  MediaData m = t.media();
  m.locale = "de-AT";
  t.setMedia(m);
  t.mount(app({.onGenerateRoute = [](const RouteSettings& s) -> std::shared_ptr<Route> {
                 return pageRoute([](BuildContext& context) {
                   return center(text(localeOf(context).tag() + " " + toolkitText(context, ToolkitText::close)));
                 }, s);
               },
               .supportedLocales = supported}));
  // One text proves both steps: de-AT has become the supported de_DE, and the close text is in
  // German.
  EXPECT_EQ(t.findByText("de_DE Schließen").size(), 1u);
}

TEST(ComponentsTest, ThemeChangesBlendOverTwoHundredMilliseconds) {
  Tester t({100, 100});
  auto page = [](BuildContext& context) {
    return box({.color = Theme::of(context).scaffoldBackgroundColor});
  };
  auto build = [&](ThemeMode mode) {
    AppOptions o;
    o.theme = ThemeData::fromSeed(0xFF2196F3, Brightness::light);
    o.darkTheme = ThemeData::fromSeed(0xFF2196F3, Brightness::dark);
    // White and black backgrounds make the red channel a direct measure of the blend, from 255
    // down to 0.
    o.theme->scaffoldBackgroundColor = kWhite;
    o.darkTheme->scaffoldBackgroundColor = kBlack;
    o.themeMode = mode;
    o.onGenerateRoute = [page](const RouteSettings& s) -> std::shared_ptr<Route> { return pageRoute(page, s); };
    return app(o);
  };
  auto centre = [&] { return QColor(t.render().pixel(50, 50)); };
  t.mount(build(ThemeMode::light));
  t.settle();
  EXPECT_EQ(centre().red(), 255);
  t.mount(build(ThemeMode::dark));
  t.pump(std::chrono::milliseconds(100));
  // Half-way through the 200 ms the blend has left both ends. The bounds are wide so that they
  // don't depend on the exact curve.
  EXPECT_GT(centre().red(), 40);
  EXPECT_LT(centre().red(), 215);
  // 100 + 120 = 220 ms, which is past the end of the blend.
  t.pump(std::chrono::milliseconds(120));
  t.settle();
  EXPECT_EQ(centre().red(), 0);
}

}  // namespace
}  // namespace selvane::ui
