// A view's entrance: it waits its delay, then fades in while sliding into
// place; with animations disabled it is in place at once. And the monospace
// face the font configuration provides.
#include <gtest/gtest.h>

#include <QFontInfo>

#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/motion/entrance.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/monospace_font.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {
namespace {

using std::chrono::milliseconds;

ViewPtr redSquare() { return align(alignments::topLeft, sizedBox(20, 60, box({.color = Color(0xFFFF0000)}))); }

// How red the pixel is (0 none, 255 full), over white.
int redAt(Tester& t, int x, int y) { return 255 - t.render().pixelColor(x, y).green(); }

TEST(EntranceTest, WaitsItsDelayThenFadesAndSlidesIntoPlace) {
  Tester t({100, 100});
  t.mount(box({.color = kWhite}, entrance(redSquare(), {.duration = milliseconds(400), .delay = milliseconds(200),
                                                        .offset = {0, 30}, .curve = curves::linear})));
  EXPECT_EQ(redAt(t, 10, 5), 0) << "hidden before its delay";
  t.pump(milliseconds(150));
  EXPECT_EQ(redAt(t, 10, 5), 0);
  t.pump(milliseconds(250));  // half-way: half faded in, half of the way to go
  EXPECT_EQ(redAt(t, 10, 5), 0) << "still below its place";
  EXPECT_NEAR(redAt(t, 10, 40), 128, 20);
  t.settle();
  EXPECT_EQ(redAt(t, 10, 5), 255);
  EXPECT_EQ(redAt(t, 10, 70), 0);
  // Layout always uses the final place.
  EXPECT_EQ(t.rectOf(t.one(t.findByType("Entrance"))).top(), 0);
}

TEST(EntranceTest, WithoutADelayItStartsAtOnceAndEnds) {
  Tester t({100, 100});
  t.mount(box({.color = kWhite}, entrance(redSquare(), slideDown(milliseconds(800)))));
  EXPECT_LT(redAt(t, 10, 5), 255);
  EXPECT_GT(t.settle(), 10);
  EXPECT_EQ(redAt(t, 10, 5), 255);
  EXPECT_FALSE(t.root().hasScheduledFrame());
}

TEST(EntranceTest, WithAnimationsDisabledItIsInPlaceAtOnceAndRebuildsKeepIt) {
  Tester t({100, 100});
  MediaData media = t.media();
  media.disableAnimations = true;
  t.setMedia(media);
  t.mount(box({.color = kWhite}, entrance(redSquare(), slideUp(milliseconds(800), milliseconds(500)))));
  EXPECT_EQ(redAt(t, 10, 5), 255);
  EXPECT_EQ(t.settle(), 0);
}

TEST(EntranceTest, ARemovedViewLeavesNoTimerBehind) {
  Tester t({100, 100});
  t.mount(entrance(redSquare(), slideUp(milliseconds(300), milliseconds(300))));
  t.mount(box({.color = kWhite}));
  t.pump(milliseconds(1000));
  t.settle();
  EXPECT_EQ(redAt(t, 10, 5), 0);
}

TEST(EntranceTest, OneOutOfSightEndsWithoutAskingForFramesForever) {
  // Below the visible part of a scrolling column: its changes paint nothing.
  Tester t({100, 100});
  t.mount(scrollView(column({sizedBox(100, 300), entrance(sizedBox(100, 40, box({.color = Color(0xFFFF0000)})),
                                                          slideUp(milliseconds(300)))})));
  t.settle();
  EXPECT_FALSE(t.root().hasScheduledFrame());
}

TEST(MonospaceFontTest, TheAliasIsAFixedPitchFace) {
  Tester t({10, 10});
  installFonts();
  EXPECT_EQ(QFontInfo(QFont(kMonospaceFontFamily)).family(), "DejaVu Sans Mono");
  const TextStyle mono{.fontSize = 14, .fontFamily = kMonospaceFontFamily};
  EXPECT_NEAR(measureText("iiiiiiii", mono).width, measureText("WWWWWWWW", mono).width, 1.5);
  const TextStyle latin{.fontSize = 14};
  EXPECT_GT(measureText("WWWWWWWW", latin).width - measureText("iiiiiiii", latin).width, 20);
}

}  // namespace
}  // namespace selvane::ui
