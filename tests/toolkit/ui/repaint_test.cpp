// Partial frames: after a change only the damaged part is repainted, and it
// must come out exactly as a full repaint of the same views would.
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/pipeline_owner.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {
namespace {

struct Scene {
  int changedRow = -1;
  double dotX = 20;
  double panelTop = 150;
  double fade = 1;
};

class RepaintDot final : public CustomPainter {
 public:
  explicit RepaintDot(double x) : x(x) {}
  double x;
  void paint(Canvas& canvas, QSizeF size) const override {
    canvas.drawCircle({x, size.height() / 2}, 12, Paint{Color(0xFFE0457B)});
  }
  bool shouldRepaint(const CustomPainter& old) const override { return static_cast<const RepaintDot&>(old).x != x; }
};

ViewPtr scene(const Scene& s) {
  std::vector<ViewPtr> rows;
  for (int i = 0; i < 8; ++i) {
    BoxDecoration card{.color = Color(0xFFFFFFFF),
                       .border = Border::all({Color(0x33000000), 1}),
                       .borderRadius = BorderRadius::circular(8),
                       .boxShadow = {BoxShadow{Color(0x55000000), {0, 3}, 10, 0}}};
    rows.push_back(padding(EdgeInsets::all(4),
                           box({.height = 22, .padding = EdgeInsets::symmetric(8, 0), .decoration = card},
                               align(alignments::centerLeft,
                                     text("Row " + std::to_string(i) + (i == s.changedRow ? " changed" : ""),
                                          TextStyle{.fontSize = 12.5})))));
  }
  return stack({positionedFill(box({.decoration = BoxDecoration{.gradient = LinearGradient{
                                        .colors = {Color(0xFF8EC5FC), Color(0xFFE0C3FC)}}}})),
                column(std::move(rows)),
                positioned({.left = 0, .right = 0, .bottom = 0, .height = 40},
                           repaintBoundary(customPaint(std::make_shared<RepaintDot>(s.dotX)))),
                positioned({.left = 150, .top = s.panelTop, .width = 140, .height = 80},
                           backdropBlur(8, box({.color = Color(0x40FFFFFF)}), BorderRadius::circular(16))),
                positioned({.left = 10, .top = 250, .width = 60, .height = 20},
                           opacity(s.fade, box({.color = Color(0xFF1B5E20)})))},
               alignments::topLeft, StackFit::expand);
}

// Pixels whose channels differ by more than `tolerance` (blurs round a little
// differently over a part than over the whole).
int differingPixels(const QImage& a, const QImage& b, int tolerance = 1) {
  int bad = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
          std::abs(qBlue(p) - qBlue(q)) > tolerance || std::abs(qAlpha(p) - qAlpha(q)) > tolerance) {
        ++bad;
      }
    }
  }
  return bad;
}

TEST(RepaintTest, PartialFramesMatchAFullRepaint) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
    double maxDamageShare;  // of the frame
  } cases[] = {
      {"one row's text", [](Scene& s) { s.changedRow = 2; }, 0.25},
      {"the animated layer under the glass", [](Scene& s) { s.dotX = 230; }, 0.5},
      {"the glass panel moves", [](Scene& s) { s.panelTop = 60; }, 0.6},
      {"a fade", [](Scene& s) { s.fade = 0.4; }, 0.05},
  };
  for (double dpr : {1.0, 2.0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at pixel ratio " + std::to_string(dpr));
      Scene s;
      Tester partial({320, 300}, dpr);
      partial.mount(scene(s));
      c.change(s);
      partial.mount(scene(s));
      const QRect damage = partial.root().lastDamage();
      EXPECT_FALSE(damage.isEmpty());
      EXPECT_LE(double(damage.width()) * damage.height(),
                c.maxDamageShare * partial.render().width() * partial.render().height());
      Tester full({320, 300}, dpr);
      full.mount(scene(s));
      EXPECT_EQ(differingPixels(partial.render(), full.render()), 0);
    }
  }
}

// A row of a long list changes: the rows around it are repainted only where
// the damage meets them (their card edges, borders and shadows, painted as
// plain rectangles where they are straight), and the frame is exactly the
// full repaint's, at whole and fractional pixel ratios.
TEST(RepaintTest, AChangedRowAmongDecoratedRowsMatchesAFullRepaintExactly) {
  // The changed label also in italics with stacked marks and a fallback
  // face's glyphs, which reach past the line's box.
  std::string edited = " (edited)";
  bool italic = false;
  auto rows = [&](int changed) {
    std::vector<ViewPtr> out;
    for (int i = 0; i < 12; ++i) {
      BoxDecoration card{.color = Color(0xFFFFFFFF),
                         .border = Border::all({Color(0x1F000000), 1}),
                         .borderRadius = BorderRadius::circular(6),
                         .boxShadow = {BoxShadow{Color(0x22000000), {0, 1}, 4, 0}}};
      out.push_back(padding(
          EdgeInsets::symmetric(4, 1),
          box({.height = 14, .padding = EdgeInsets::symmetric(6, 0), .decoration = card},
              row({box({.width = 8, .height = 8,
                        .decoration = BoxDecoration{.color = Color(0xFF2F6FED), .shape = BoxShape::circle}}),
                   expanded(text("Node " + std::to_string(i) + (i == changed ? edited : "") + " · Frankfurt",
                                 TextStyle{.fontSize = 10.5, .italic = italic && i == changed},
                                 {.maxLines = 1, .ellipsis = true})),
                   text(std::to_string(20 + i) + " ms", TextStyle{.fontSize = 10})},
                  {.gap = 6}))));
    }
    return box({.color = Color(0xFFF3F4F6)}, column(std::move(out)));
  };
  for (int variant = 0; variant < 2; ++variant) {
    edited = variant == 0 ? " (edited)" : " Ǘ̈̃ f̧ ǭ̌ Ψ́ ✓ 日本";
    italic = variant == 1;
    for (double dpr : {1.0, 1.5, 2.0}) {
      for (int changed : {0, 5, 11}) {
        SCOPED_TRACE("row " + std::to_string(changed) + " at pixel ratio " + std::to_string(dpr) + ", variant " +
                     std::to_string(variant));
        Tester partial({240, 200}, dpr);
        partial.mount(rows(-1));
        partial.mount(rows(changed));
        const QRect damage = partial.root().lastDamage();
        EXPECT_FALSE(damage.isEmpty());
        EXPECT_LE(damage.height(), 30 * dpr);
        Tester full({240, 200}, dpr);
        full.mount(rows(changed));
        EXPECT_EQ(differingPixels(partial.render(), full.render(), 0), 0);
      }
    }
  }
}

class Counted final : public CustomPainter {
 public:
  explicit Counted(int* n) : paints(n) {}
  int* paints;
  void paint(Canvas& canvas, QSizeF size) const override {
    ++*paints;
    canvas.drawRRect(QRectF(QPointF(), size), BorderRadius::circular(6), Paint{Color(0xFF3949AB)});
  }
  bool shouldRepaint(const CustomPainter&) const override { return false; }
};

TEST(RepaintTest, AMovedLayerKeepsItsPixelsAndLandsRight) {
  int paints = 0;
  auto view = [&](double left) {
    return stack({positionedFill(box({.color = Color(0xFFFAFAFA)})),
                  positioned({.left = left, .top = 20, .width = 60, .height = 30},
                             repaintBoundary(customPaint(std::make_shared<Counted>(&paints))))},
                 alignments::topLeft, StackFit::expand);
  };
  Tester t({200, 100}, 2);
  t.mount(view(10));
  EXPECT_EQ(paints, 1);
  t.mount(view(90));
  EXPECT_EQ(paints, 1);  // moved, not repainted
  Tester full({200, 100}, 2);
  full.mount(view(90));
  EXPECT_EQ(differingPixels(t.render(), full.render()), 0);
}

// A boundary switched off paints its child straight into the frame on every
// frame, and switched on again caches it: same pixels, same painter object
// kept (no new element), and no cached picture used while it is off.
TEST(RepaintTest, ABoundarySwitchedOffPaintsThroughAndOnAgainCaches) {
  int paints = 0;
  auto view = [&](double left, bool cached) {
    return stack({positionedFill(box({.color = Color(0xFFFAFAFA)})),
                  positioned({.left = left, .top = 20, .width = 60, .height = 30},
                             repaintBoundary(customPaint(std::make_shared<Counted>(&paints)), cached))},
                 alignments::topLeft, StackFit::expand);
  };
  Tester t({200, 100}, 1);
  t.mount(view(10, true));
  RenderBox* painter = &t.renderOf(t.one(t.findByType("CustomPaintView")));
  EXPECT_EQ(paints, 1);
  t.mount(view(30, false));
  t.mount(view(50, false));
  EXPECT_EQ(paints, 3);  // painted with every move while off
  EXPECT_EQ(&t.renderOf(t.one(t.findByType("CustomPaintView"))), painter);
  t.mount(view(70, true));
  t.mount(view(90, true));
  EXPECT_EQ(paints, 4);  // cached again: painted once, then only moved
  for (bool cached : {false, true}) {
    Tester full({200, 100}, 1);
    full.mount(view(90, cached));
    EXPECT_EQ(differingPixels(t.render(), full.render()), 0) << cached;
  }
}

// Lines stroked along every edge of the box: half of each falls outside it.
class EdgeLines final : public CustomPainter {
 public:
  void paint(Canvas& canvas, QSizeF size) const override {
    const Paint pen{.color = Color(0xC0E0457B), .style = PaintStyle::stroke, .strokeWidth = 1};
    const double w = size.width(), h = size.height();
    canvas.drawLine({0, 0}, {0, h}, pen);
    canvas.drawLine({w, 0}, {w, h}, pen);
    canvas.drawLine({0, 0}, {w, 0}, pen);
    canvas.drawLine({0, h}, {w, h}, pen);
  }
  bool shouldRepaint(const CustomPainter&) const override { return false; }
};

// A boundary told how far its child bleeds past its box keeps those pixels
// in its layer: the same frame as painting straight through, where it first
// lands and after a move (which clears the old place's edges too).
TEST(RepaintTest, ALayerTakesInWhatItsChildPaintsPastTheBox) {
  auto view = [](double left, bool cached) {
    return stack({positionedFill(box({.color = Color(0xFF1B2A3A)})),
                  positioned({.left = left, .top = 10, .width = 60, .height = 40},
                             repaintBoundary(customPaint(std::make_shared<EdgeLines>()), cached, 0.5))},
                 alignments::topLeft, StackFit::expand);
  };
  for (double dpr : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(dpr);
    Tester direct({160, 80}, dpr);
    direct.mount(view(20, false));
    Tester cached({160, 80}, dpr);
    cached.mount(view(20, true));
    EXPECT_EQ(differingPixels(cached.render(), direct.render()), 0);
    cached.mount(view(80, true));
    direct.mount(view(80, false));
    EXPECT_EQ(differingPixels(cached.render(), direct.render()), 0);
  }
}

TEST(RepaintTest, NothingChangedNothingRepainted) {
  Tester t({320, 300});
  t.mount(scene({}));
  const int paints = t.root().pipeline().paints;
  t.mount(scene({}));  // equal views: no box changes
  EXPECT_TRUE(t.root().lastDamage().isEmpty());
  EXPECT_EQ(t.root().pipeline().paints, paints);
}

// A glass panel blurs what lies within its reach: a plain box (no layer of
// its own) that changes there repaints the panel and all it reads, whether
// the box lies across the panel's edge, under it or just outside it.
TEST(RepaintTest, APlainBoxChangingNearGlassRepaintsThePanel) {
  struct Place {
    double left, top;
    Color fill;
  };
  auto view = [](const Place& p) {
    return stack({positionedFill(box({.color = Color(0xFF8EC5FC)})),
                  positioned({.left = p.left, .top = p.top, .width = 60, .height = 30}, box({.color = p.fill})),
                  positioned({.left = 40, .top = 30, .width = 100, .height = 60},
                             backdropBlur(6, box({.color = Color(0x40FFFFFF)}), BorderRadius::circular(8)))},
                 alignments::topLeft, StackFit::expand);
  };
  const Color green(0xFF1B5E20), pink(0xFFE0457B);
  struct Case {
    const char* name;
    Place before, after;
  } cases[] = {
      {"across the edge, new colour", {20, 20, green}, {20, 20, pink}},
      {"under the panel, new colour", {60, 45, green}, {60, 45, pink}},
      {"outside, within the blur's reach", {130, 100, green}, {130, 100, pink}},
      {"moves from outside to under the panel", {140, 110, green}, {70, 50, green}},
  };
  for (double dpr : {1.0, 2.0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at pixel ratio " + std::to_string(dpr));
      Tester partial({200, 160}, dpr);
      partial.mount(view(c.before));
      partial.mount(view(c.after));
      EXPECT_FALSE(partial.root().lastDamage().isEmpty());
      Tester full({200, 160}, dpr);
      full.mount(view(c.after));
      EXPECT_EQ(differingPixels(partial.render(), full.render()), 0);
    }
  }
}

// Frames look for glass panels only while one is mounted: the pipeline
// counts them as they come and go.
TEST(RepaintTest, GlassPanelsAreCountedAsTheyComeAndGo) {
  auto under = [](bool panel, Color fill) {
    std::vector<ViewPtr> layers{positionedFill(box({.color = Color(0xFF8EC5FC)})),
                                positioned({.left = 20, .top = 20, .width = 60, .height = 30}, box({.color = fill}))};
    if (panel) {
      layers.push_back(positioned({.left = 40, .top = 30, .width = 100, .height = 60},
                                  backdropBlur(6, box({.color = Color(0x40FFFFFF)}), BorderRadius::circular(8))));
    }
    return stack(std::move(layers), alignments::topLeft, StackFit::expand);
  };
  Tester t({200, 160});
  t.mount(under(false, Color(0xFF1B5E20)));
  EXPECT_EQ(t.root().pipeline().backdropBoxes, 0);
  t.mount(under(true, Color(0xFF1B5E20)));
  EXPECT_EQ(t.root().pipeline().backdropBoxes, 1);
  t.mount(under(true, Color(0xFFE0457B)));
  EXPECT_EQ(t.root().pipeline().backdropBoxes, 1);
  t.mount(under(false, Color(0xFFE0457B)));
  EXPECT_EQ(t.root().pipeline().backdropBoxes, 0);
}

}  // namespace
}  // namespace selvane::ui
