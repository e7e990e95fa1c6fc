// Implicit animations, the switcher and the spinner in virtual time, the
// media's disable-animations flag and muted ticker scopes.
#include <gtest/gtest.h>

#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/motion/ticker_mode.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {
namespace {

// With a linear curve over 200 ms, 100 ms is exactly half of the way, which lets the tests expect
// the mean of both ends.
const AnimationSpec kLinear{std::chrono::milliseconds(200), curves::linear};

ViewPtr square(double side, Color c = Color(0xFFFF0000)) { return sizedBox(side, side, box({.color = c})); }

struct AnimationCase {
  const char* name;
  // The view with the first (false) or second (true) target.
  std::function<ViewPtr(bool)> view;
  // What the test reads off the frame or the layout.
  std::function<double(Tester&)> measure;
  // In the unit that `measure` returns, not in that of the view: opacity runs from 0 to 1 but is
  // read as an alpha from 0 to 255.
  double from, to;
};

// Views sit at the top left so that pixel (10, 10) falls inside the 20 px square. Where a
// rectangle is measured, the key "it" marks what to read; in the size case it is on the
// animatedSize itself, because the square inside has its new size from the start.
std::vector<AnimationCase> cases() {
  auto rectOfKey = [](Tester& t) { return t.rectOf(t.one(t.findByKey("it"))); };
  return {
      {"opacity", [](bool b) { return align(alignments::topLeft, animatedOpacity(b ? 1 : 0, square(20), kLinear)); },
       [](Tester& t) { return double(qAlpha(t.render().pixel(10, 10))); }, 0, 255},
      {"scale",
       [](bool b) { return align(alignments::topLeft, animatedScale(b ? 0.5 : 1, keyed("it", square(100)), kLinear)); },
       [=](Tester& t) { return rectOfKey(t).width(); }, 100, 50},
      {"align",
       [](bool b) {
         // The square is 20 wide in a box of 200, so its left edge travels from 0 to 200 - 20 =
         // 180.
         return align(alignments::topLeft,
                      sizedBox(200, 200, animatedAlign(b ? alignments::topRight : alignments::topLeft,
                                                       keyed("it", square(20)), kLinear)));
       },
       [=](Tester& t) { return rectOfKey(t).left(); }, 0, 180},
      {"colour",
       [](bool b) {
         return animatedColor(b ? Color(0xFFFF0000) : Color(0xFF000000),
                              [](Color c) { return align(alignments::topLeft, square(20, c)); }, kLinear);
       },
       [](Tester& t) { return double(qRed(t.render().pixel(10, 10))); }, 0, 255},
      {"size",
       [](bool b) { return align(alignments::topLeft, keyed("it", animatedSize(square(b ? 60 : 20), kLinear))); },
       [=](Tester& t) { return rectOfKey(t).width(); }, 20, 60},
  };
}

TEST(ImplicitAnimationTest, RunFromWhereTheyAreToTheNewTargetOverTheDuration) {
  for (const AnimationCase& c : cases()) {
    SCOPED_TRACE(c.name);
    Tester t({300, 300});
    t.mount(c.view(false));
    EXPECT_NEAR(c.measure(t), c.from, 1);
    t.mount(c.view(true));  // the first frame of the run is its time zero
    EXPECT_NEAR(c.measure(t), c.from, 1);
    t.pump(std::chrono::milliseconds(100));
    // The tolerance is a tenth of the whole span, so it suits each unit: 40 ± 4 for the size case,
    // 127.5 ± 25.5 for opacity.
    EXPECT_NEAR(c.measure(t), (c.from + c.to) / 2, std::abs(c.to - c.from) * 0.1);
    t.settle();
    EXPECT_NEAR(c.measure(t), c.to, 1);
    // Back again, interrupted half-way: it turns from where it is.
    t.mount(c.view(false));
    t.pump(std::chrono::milliseconds(100));
    t.mount(c.view(true));
    const double turned = c.measure(t);
    // The turned run takes the full 200 ms again, even though only about half of the distance is
    // left.
    t.pump(std::chrono::milliseconds(200));
    EXPECT_NEAR(c.measure(t), c.to, 1);
    // For the scale case the turn happens near 75, which is 25 away from `from` and beyond the
    // required 15. A run that started over from its first value would give 0 here.
    EXPECT_GT(std::abs(turned - c.from), std::abs(c.to - c.from) * 0.3);
  }
}

TEST(ImplicitAnimationTest, DisabledAnimationsJumpToTheTarget) {
  for (const AnimationCase& c : cases()) {
    SCOPED_TRACE(c.name);
    Tester t({300, 300});
    MediaData m = t.media();
    m.disableAnimations = true;
    t.setMedia(m);
    t.mount(c.view(false));
    t.mount(c.view(true));
    EXPECT_NEAR(c.measure(t), c.to, 1);
    // A jump leaves nothing to run, so no frame may be waiting.
    EXPECT_FALSE(t.root().hasScheduledFrame());
  }
}

TEST(AnimatedSwitcherTest, CrossFadesWhenTheChildsKeyChangesAndOnlyThen) {
  Tester t({200, 100});
  auto label = [](const char* key, const char* s) { return keyed(key, text(s)); };
  t.mount(animatedSwitcher(label("a", "one"), kLinear));
  t.mount(animatedSwitcher(label("a", "uno"), kLinear));  // same key: updates in place
  EXPECT_EQ(t.findByText("one").size(), 0u);
  EXPECT_EQ(t.findByText("uno").size(), 1u);
  // A new text under the same key must not start a fade, and a fade would have asked for a frame.
  EXPECT_FALSE(t.root().hasScheduledFrame());

  t.mount(animatedSwitcher(label("b", "two"), kLinear));
  t.pump(std::chrono::milliseconds(100));
  ASSERT_EQ(t.findByText("uno").size(), 1u);  // both show half-way
  ASSERT_EQ(t.findByText("two").size(), 1u);
  // During the fade the leaving and the entering child each have an opacity of their own.
  auto opacities = t.findByType("OpacityView");
  ASSERT_EQ(opacities.size(), 2u);
  t.settle();
  EXPECT_TRUE(t.findByText("uno").empty());
  EXPECT_EQ(t.findByText("two").size(), 1u);

  MediaData m = t.media();
  m.disableAnimations = true;
  t.setMedia(m);
  t.mount(animatedSwitcher(label("c", "three"), kLinear));
  // Checked without pumping: with animations disabled the old child is gone within the mount
  // itself.
  EXPECT_TRUE(t.findByText("two").empty());
  EXPECT_EQ(t.findByText("three").size(), 1u);
}

TEST(SpinnerTest, TurnsInItsOwnLayerAndStandsStillWithoutAnimations) {
  Tester t({100, 100});
  t.mount(center(spinner({.size = 40})));
  // copy() takes the pixels along, so this frame stays as it is whatever later renders do.
  const QImage a = t.render().copy();
  t.pump(std::chrono::milliseconds(250));
  const QImage b = t.render().copy();
  EXPECT_NE(a, b);
  EXPECT_TRUE(t.root().hasScheduledFrame());  // keeps turning

  MediaData m = t.media();
  m.disableAnimations = true;
  t.setMedia(m);
  // A turning spinner keeps asking for frames, so settling after so few shows that it has come to
  // rest.
  EXPECT_LE(t.settle(), 2);
  EXPECT_FALSE(t.root().hasScheduledFrame());
  // A fixed arc is still drawn.
  const QImage still = t.render();
  int ink = 0;
  // A spinner of 40 centred in 100 covers 30 to 70 on both axes. Any pixel there that is not fully
  // transparent counts as ink.
  for (int y = 30; y < 70; ++y)
    for (int x = 30; x < 70; ++x) ink += qAlpha(still.pixel(x, y)) > 0;
  EXPECT_GT(ink, 40);
}

// A muted scope (or one under a muted scope) draws no frames for the turning
// spinner; switched back on, it turns again.
TEST(TickerModeTest, AMutedScopeStopsTheFramesAndTheSpinnerTurnsAgainWhenOn) {
  for (const bool outer : {false, true}) {
    SCOPED_TRACE(outer ? "muted from the outer scope" : "muted by its own scope");
    Tester t({100, 100});
    auto view = [outer](bool on) {
      ViewPtr inner = center(spinner({.size = 40}));
      // With `outer` set, the inner scope stays on while the outer one is switched, so an inner
      // scope that is on must not undo the muting above it. Otherwise the inner scope is switched
      // under an outer one that stays on.
      return outer ? tickerMode(on, tickerMode(true, inner)) : tickerMode(true, tickerMode(on, inner));
    };
    t.mount(view(false));
    EXPECT_LE(t.settle(), 2);
    EXPECT_FALSE(t.root().hasScheduledFrame());
    const QImage still = t.render().copy();
    t.pump(std::chrono::milliseconds(250));
    // The same 250 ms visibly turn a spinner in the test above, so an equal frame means that it
    // stood still.
    EXPECT_EQ(t.render(), still);

    t.mount(view(true));
    t.pump(std::chrono::milliseconds(250));
    EXPECT_TRUE(t.root().hasScheduledFrame());
    EXPECT_NE(t.render(), still);
  }
}

}  // namespace
}  // namespace selvane::ui
