// The shared components: the connect orb and its press feedback, the glass
// panel, metric tile, hairline button, brand lockup and flag icon.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <string>
#include <vector>

#include "app/shared/components/flag_icon.h"
#include "app/shared/meridian/ui/connect_orb.h"
#include "app/shared/meridian/ui/glass_panel.h"
#include "app/shared/meridian/ui/hairline_button.h"
#include "app/shared/meridian/ui/meridian_glyph.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/metric_tile.h"
#include "app/shared/meridian/ui/press_scale.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::meridian {
namespace {

using namespace std::chrono_literals;

// Paints the variant's page colour behind the child and pins the child to the top left, so pixel
// coordinates in a test are the component's own: a 60-pixel orb covers 0 to 60 on both axes. The
// variant callback does nothing, as these tests don't switch variants.
ui::ViewPtr inScope(ThemeVariant v, ui::ViewPtr child) {
  return meridianScope(v, [](ThemeVariant) {},
                       ui::box({.color = tokensOf(v).bg, .alignment = ui::alignments::topLeft}, std::move(child)));
}

// Draws a new frame on each call and rounds the point to the nearest whole pixel, so pump first
// whatever the sample depends on.
QColor pixelAt(ui::Tester& t, QPointF at) { return t.render().pixelColor(at.toPoint()); }
// The tolerance applies to each channel separately and alpha is ignored. With a tolerance of 0, a
// difference of one step in one channel is enough for false.
bool sameRgb(QColor c, ui::Color expected, int tolerance = 3) {
  return std::abs(c.red() - expected.red()) <= tolerance && std::abs(c.green() - expected.green()) <= tolerance &&
         std::abs(c.blue() - expected.blue()) <= tolerance;
}

// --- press feedback ----------------------------------------------------------

// The width of the red square's row through its middle, in pixels.
int redWidth(ui::Tester& t) {
  // Row 50 is the middle of the 100-pixel testers used here. At scale 0.94 the square loses 3
  // pixels on each side and its edges fall on whole pixels, so the count is exactly 94.
  const QImage img = t.render();
  int n = 0;
  for (int x = 0; x < img.width(); ++x) {
    const QColor c = img.pixelColor(x, 50);
    if (c.red() > 200 && c.green() < 60) ++n;
  }
  return n;
}

// Both ways out of a press must restore the full width, but only a release may count as a tap.
TEST(PressScaleTest, ShrinksWhileHeldAndComesBackOnUpOrCancel) {
  ui::Tester t({100, 100});
  int taps = 0;
  t.mount(pressScale(ui::box({.width = 100, .height = 100, .color = 0xFFFF0000}), [&] { ++taps; }));
  EXPECT_EQ(redWidth(t), 100);
  t.down({50, 50});
  // 60 ms lands inside the shrink, so the width has to lie strictly between 100 and 94. A scale
  // that jumped straight to its end value would fail here.
  t.pump(60ms);
  const int halfway = redWidth(t);
  EXPECT_LT(halfway, 100);
  EXPECT_GT(halfway, 94);
  // By now 260 ms have passed since the press, and the shrink has to be complete.
  t.pump(200ms);
  EXPECT_EQ(redWidth(t), 94);  // held: stays at 0.94
  t.pump(1s);
  EXPECT_EQ(redWidth(t), 94);
  t.up();
  t.settle();
  EXPECT_EQ(redWidth(t), 100);
  EXPECT_EQ(taps, 1);

  // A second press on the same view also shows that the first release left it ready to shrink
  // again.
  t.down({50, 50});
  t.settle();
  EXPECT_EQ(redWidth(t), 94);
  t.cancel();
  t.settle();
  EXPECT_EQ(redWidth(t), 100);
  EXPECT_EQ(taps, 1);  // a cancelled press is no tap
}

TEST(PressScaleTest, NeverShrinksWithAnimationsDisabled) {
  ui::Tester t({100, 100});
  ui::MediaData media = t.media();
  // The current media data is copied, changed and set before mounting, so the first build already
  // sees animations disabled.
  media.disableAnimations = true;
  t.setMedia(media);
  int taps = 0;
  t.mount(pressScale(ui::box({.width = 100, .height = 100, .color = 0xFFFF0000}), [&] { ++taps; }));
  t.down({50, 50});
  // 500 ms is well past the 260 ms after which the animated case is fully shrunk, so a width of
  // 100 here means no shrink at all and not one still to come.
  t.pump(500ms);
  EXPECT_EQ(redWidth(t), 100);
  t.up();
  t.settle();
  EXPECT_EQ(taps, 1);
}

TEST(PressScaleTest, TransparentPartsTakeTapsToo) {
  ui::Tester t({100, 100});
  int taps = 0;
  // A bare sized box paints nothing, so the press area has to take the hit itself and not rely on
  // its child being visible.
  t.mount(pressScale(ui::sizedBox(100, 100), [&] { ++taps; }));
  t.tap({10, 10});
  EXPECT_EQ(taps, 1);
}

// --- connect orb -------------------------------------------------------------

TEST(ConnectOrbTest, EveryTapCallsBackWhateverTheStateAndItAnnouncesItself) {
  // A new tester for each state keeps the tap count and any running animation from carrying over
  // to the next.
  for (LinkState state : {LinkState::idle, LinkState::connecting, LinkState::connected, LinkState::disconnecting,
                          LinkState::failed}) {
    ui::Tester t({100, 100});
    int taps = 0;
    t.mount(inScope(ThemeVariant::ink, ui::center(connectOrb(state, [&] { ++taps; }, 60, "Connect"))));
    t.pump();
    // The 60-pixel orb is centred in 100 pixels and spans 20 to 80, so this is its middle.
    t.tap({50, 50});
    EXPECT_EQ(taps, 1) << toString(state);
    // The tree is kept in a local because the node pointer found below must not outlive it.
    const ui::SemanticsNode tree = t.root().semantics();
    const ui::SemanticsNode* orb = tree.findByLabel("Connect");
    ASSERT_NE(orb, nullptr);
    EXPECT_TRUE(orb->data.button);
  }
}

TEST(ConnectOrbTest, SpinnerOnlyWhileConnecting) {
  for (auto [state, spins] : {std::pair{LinkState::connecting, true}, std::pair{LinkState::disconnecting, false},
                              std::pair{LinkState::connected, false}, std::pair{LinkState::idle, false}}) {
    ui::Tester t({100, 100});
    t.mount(inScope(ThemeVariant::ink, connectOrb(state, [] {}, 60, "Connect")));
    // A fixed step and not a settle: the connecting orb keeps spinning and would never come to
    // rest.
    t.pump(100ms);
    EXPECT_EQ(t.findByType("ProgressView").size() == 1, spins)
        << toString(state);
    // The glyph stays in place in all the listed states, next to the spinner as well.
    EXPECT_EQ(t.findByType("MIconView").size(), 1u);
  }
}

TEST(ConnectOrbTest, FailedShowsThePageThroughItsRing) {
  ui::Tester t({100, 100});
  t.mount(inScope(ThemeVariant::mist, connectOrb(LinkState::failed, [] {}, 60, "Retry")));
  t.pump();
  // Between the ring and the glyph the page background shows.
  EXPECT_TRUE(sameRgb(pixelAt(t, {12, 30}), kMistTokens.bg));
  // The same point on an idle orb is the control: it shows the text colour, which proves that the
  // sample lies on the disc and that the failed state is what opens it.
  ui::Tester idle({100, 100});
  idle.mount(inScope(ThemeVariant::mist, connectOrb(LinkState::idle, [] {}, 60, "Connect")));
  idle.pump();
  EXPECT_TRUE(sameRgb(pixelAt(idle, {12, 30}), kMistTokens.text));
}

// The sample (6, 6) separates the two shapes. From the centre (30, 30) it is 24 × √2 ≈ 33.9 away,
// outside a circle of radius 30. From the corner arc's centre (10.2, 10.2) it is about 5.9 away,
// inside the arc of radius 10.2.
TEST(ConnectOrbTest, GraphiteSquaresTheDiscTheOthersKeepItRound) {
  for (ThemeVariant v : kThemeVariants) {
    ui::Tester t({100, 100});
    t.mount(inScope(v, connectOrb(LinkState::idle, [] {}, 60, "Connect")));
    t.pump();
    // Near the corner of the 60-pixel box: inside a square of radius 10.2,
    // outside a circle.
    const bool inked = sameRgb(pixelAt(t, {6, 6}), tokensOf(v).text, 40);
    // The equality checks both directions: graphite must show ink at the corner and each other
    // variant must not.
    EXPECT_EQ(inked, v == ThemeVariant::graphite) << nameOf(v);
  }
}

// --- glass panel, tile, button, lockup --------------------------------------

TEST(GlassPanelTest, DefaultRadiusIsTheLargeTokenRadius) {
  // The radii also place the samples. (1, 1) is 25 × √2 ≈ 35.4 from ink's arc centre at (26, 26),
  // so outside the curve, while the arc centre itself is inside. For graphite the distance is
  // about 18.4 against a radius of 14.
  for (auto [v, radius] : {std::pair{ThemeVariant::ink, 26.0}, std::pair{ThemeVariant::graphite, 14.0}}) {
    ui::Tester t({200, 200});
    t.mount(inScope(v, ui::sizedBox(200, 200, glassPanel(ui::sizedBox(200, 200)))));
    t.pump();
    const auto clips = t.findByType("ClipRRect");
    ASSERT_FALSE(clips.empty());
    // The corner pixel is outside the rounded panel: the page shows.
    EXPECT_TRUE(sameRgb(pixelAt(t, {1, 1}), tokensOf(v).bg, 2)) << nameOf(v);
    // Inside the curve at (radius/2, radius/2)... the glass tints it.
    EXPECT_FALSE(sameRgb(pixelAt(t, {radius, radius}), tokensOf(v).bg, 0)) << nameOf(v);
  }
}

TEST(MetricTileTest, LabelInCapitalsAboveTheValue) {
  ui::Tester t({200, 100});
  t.mount(inScope(ThemeVariant::ink, metricTile("Latency ms", "38 ms")));
  t.pump();
  // Exactly one match is asserted first, because the position check below takes a single view from
  // each search.
  ASSERT_EQ(t.findByText("LATENCY MS").size(), 1u);
  ASSERT_EQ(t.findByText("38 ms").size(), 1u);
  EXPECT_LT(t.rectOf(t.one(t.findByText("LATENCY MS"))).bottom(), t.rectOf(t.one(t.findByText("38 ms"))).top());
}

TEST(MetricTileTest, AlignEndPutsBothLinesAgainstTheEndEdge) {
  ui::Tester t({200, 100});
  // The fixed width puts the end edge at x = 200, and the open height lets the tile choose its
  // own.
  t.mount(inScope(ThemeVariant::ink, ui::sizedBox(200, std::nullopt, metricTile("up", "1.2 MB/s", true))));
  t.pump();
  EXPECT_NEAR(t.rectOf(t.one(t.findByText("UP"))).right(), 200, 0.5);
  EXPECT_NEAR(t.rectOf(t.one(t.findByText("1.2 MB/s"))).right(), 200, 0.5);
}

TEST(HairlineButtonTest, HeightsWidthsAndTheTap) {
  struct Row {
    bool compact;
    double height;
  };
  for (const Row& r : {Row{false, 36}, Row{true, 30}}) {
    ui::Tester t({300, 100});
    int taps = 0;
    // The stretching column forces the width to 300 but leaves the height free, so the height
    // measured below is the button's own choice.
    t.mount(inScope(ThemeVariant::ink,
                    ui::sizedBox(300, std::nullopt,
                                 ui::column({hairlineButton("Details", [&] { ++taps; }, false, r.compact)},
                                            {.crossAxisAlignment = ui::CrossAxisAlignment::stretch}))));
    t.pump();
    const ui::SemanticsNode tree = t.root().semantics();
    const ui::SemanticsNode* button = tree.findByLabel("Details");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->data.button);
    EXPECT_DOUBLE_EQ(button->rect.height(), r.height);
    EXPECT_DOUBLE_EQ(button->rect.width(), 300);  // the width its parent offers
    t.tap(button->rect.center());
    EXPECT_EQ(taps, 1);
  }
}

TEST(BrandLockupTest, GapIsThirtyEightHundredthsOfTheMark) {
  ui::Tester t({300, 100});
  t.mount(inScope(ThemeVariant::ink, brandLockup("SELVANE VPN", 24)));
  t.pump();
  const QRectF mark = t.rectOf(t.one(t.findByType("MeridianGlyph")));
  const QRectF name = t.rectOf(t.one(t.findByText("SELVANE VPN")));
  EXPECT_DOUBLE_EQ(mark.width(), 24);
  // 24 × 0.38 = 9.12. The gap runs between the two layout boxes, and the small tolerance absorbs
  // floating-point error.
  EXPECT_NEAR(name.left() - mark.right(), 9.12, 1e-9);
}

TEST(GlyphPainterTest, RepaintsOnAnotherColourOrStroke) {
  // The first painter is the old one. Each later case changes a single property, the colour by
  // just one step of blue, so neither comparison can hide behind the other.
  const GlyphPainter base(0xFF112233, 1.6);
  EXPECT_FALSE(GlyphPainter(0xFF112233, 1.6).shouldRepaint(base));
  EXPECT_TRUE(GlyphPainter(0xFF112234, 1.6).shouldRepaint(base));
  EXPECT_TRUE(GlyphPainter(0xFF112233, 1.1).shouldRepaint(base));
}

// --- flags ---------------------------------------------------------------------

TEST(FlagIconTest, OnlyTwoAsciiLettersAfterTrimmingMakeAKey) {
  struct Row {
    const char* code;
    std::optional<std::string> key;
  };
  // Outer blanks are trimmed but inner ones are not, so "d e" fails. "é" is two bytes in UTF-8, so
  // a check on length alone would let it through.
  for (const Row& r : {Row{"de", "DE"}, Row{" jp\t", "JP"}, Row{"Xk", "XK"}, Row{"", std::nullopt},
                       Row{"d", std::nullopt}, Row{"usa", std::nullopt}, Row{"1a", std::nullopt},
                       Row{"../", std::nullopt}, Row{"é", std::nullopt}, Row{"d e", std::nullopt}}) {
    EXPECT_EQ(flagKeyOf(r.code), r.key) << '"' << r.code << '"';
  }
}

TEST(FlagIconTest, TheTableHoldsTheCountryCodesAndKosovo) {
  for (const char* code : {"DE", "JP", "US", "XK", "GB", "CN"}) EXPECT_TRUE(hasFlag(code)) << code;
  // The lookup takes finished keys and does not fold case: "de" is missing here although flagKeyOf
  // turns it into the valid "DE".
  for (const char* code : {"ZZ", "de", "", "D"}) EXPECT_FALSE(hasFlag(code)) << code;
  // A lower bound, so the table can grow without breaking the test.
  EXPECT_GE(detail::kEmbeddedFlagCount, 237u);
}

TEST(FlagIconTest, LowerCaseCodeShowsItsFlagAndAnythingElseTheGlobeBox) {
  auto draw = [](const std::string& code, QPoint at) {
    ui::Tester t({40, 40});
    t.mount(ui::align(ui::alignments::topLeft, flagIcon(code, 30)));
    t.pump();
    return t.render().pixelColor(at);
  };
  // Germany: black over red over gold; its top stripe is black.
  const QColor de = draw("de", {15, 5});
  EXPECT_LT(de.red() + de.green() + de.blue(), 60);
  // The first three make no key at all, while "ZZ" is a well-formed key with no entry in the
  // table. Both routes must end in the same fallback.
  for (const char* code : {"", "d", "usa", "ZZ"}) {
    const QColor c = draw(code, {2, 15});  // beside the globe
    EXPECT_TRUE(sameRgb(c, 0xFFE0E0E0)) << '"' << code << '"' << c.name().toStdString();
  }
}

TEST(FlagIconTest, EveryEmbeddedFlagDrawsItsArtwork) {
  for (std::size_t i = 0; i < detail::kEmbeddedFlagCount; ++i) {
    const char* code = detail::kEmbeddedFlags[i].code;
    const QImage img = flagImage(code, 12);
    ASSERT_FALSE(img.isNull()) << code;
    // Most of the square is drawn (Nepal's pennants leave the most open).
    int drawn = 0;
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 12; ++x) drawn += qAlpha(img.pixel(x, y)) > 128 ? 1 : 0;
    }
    // More than 48 of the 144 pixels must be over half opaque.
    EXPECT_GT(drawn, 144 / 3) << code;
  }
}

TEST(FlagIconTest, EachFlagIsRasterisedOncePerSize) {
  // The cache outlives a single tester, so the test measures growth from here. That needs "FR" at
  // 22 and 16 to be uncached so far; the other tests in this file draw at 30 and 12.
  const std::size_t before = flagCacheSize();
  ui::Tester t({100, 40});
  // Three spellings of one key at size 22 share an entry and size 16 adds another, which makes
  // two.
  t.mount(ui::row({flagIcon("fr", 22), flagIcon("FR", 22), flagIcon(" fr", 22), flagIcon("fr", 16)}));
  t.pump();
  EXPECT_EQ(flagCacheSize(), before + 2);
  // Mounting the same pairs again, in another order, must find both entries and add none.
  t.mount(ui::row({flagIcon("fr", 16), flagIcon("fr", 22)}));
  t.pump();
  EXPECT_EQ(flagCacheSize(), before + 2);
}

}  // namespace
}  // namespace selvane::app::meridian
