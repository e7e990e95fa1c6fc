// Painting: pixel checks a toy renderer could not pass.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/paint/blur.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::ui {
namespace {

int alphaAt(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)); }

TEST(PaintTest, BlurMatchesAReferenceGaussian) {
  // A 1-pixel white line blurred with sigma 3 must follow the Gaussian.
  for (double sigma : {2.0, 3.0, 6.0}) {
    QImage img(121, 5, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    for (int y = 0; y < 5; ++y) img.setPixel(60, y, 0xFFFFFFFF);
    gaussianBlur(img, sigma);
    double sum = 0;
    for (int x = 0; x < 121; ++x) sum += qAlpha(img.pixel(x, 2));
    for (int dx : {0, 2, 4, 6}) {
      const double expected = 255.0 * std::exp(-dx * dx / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * M_PI));
      EXPECT_NEAR(qAlpha(img.pixel(60 + dx, 2)), expected, 255 * 0.012 + 1) << "sigma " << sigma << " dx " << dx;
    }
    if (sigma <= 4) {
      EXPECT_NEAR(sum, 255, 255 * 0.03) << "blur keeps the energy, sigma " << sigma;
    }
  }
  EXPECT_NEAR(blurRadiusToSigma(10), 6.2735, 1e-4);
  EXPECT_EQ(blurRadiusToSigma(0), 0);
}

// The downsampled path (above sigma 4) must keep the energy of a thin line,
// including its faint tails.
TEST(PaintTest, DownsampledBlurKeepsTheEnergy) {
  for (double sigma : {4.5, 6.0, 10.0, 17.0, 34.0}) {
    QImage img(401, 5, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    for (int y = 0; y < 5; ++y) img.setPixel(200, y, 0xFFFFFFFF);
    gaussianBlur(img, sigma);
    double sum = 0;
    for (int x = 0; x < 401; ++x) sum += qAlpha(img.pixel(x, 2));
    EXPECT_NEAR(sum, 255, 255 * 0.03) << sigma;
    // Premultiplied stays valid: no colour above its alpha.
    EXPECT_LE(qRed(img.pixel(200, 2)), qAlpha(img.pixel(200, 2)));
  }
}

// Wide blurs (over 64 device pixels: pixel ratio 2) read every other row;
// content drawn at logical resolution keeps its energy and its place.
TEST(PaintTest, VeryWideBlurKeepsTheEnergyOfALogicalPixelLine) {
  for (int row : {300, 301}) {
    QImage img(9, 601, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    for (int x = 0; x < 9; ++x) {
      img.setPixel(x, row, 0xFFFFFFFF);
      img.setPixel(x, row + 1, 0xFFFFFFFF);  // one logical pixel at ratio 2
    }
    gaussianBlur(img, 68);
    double sum = 0, moment = 0;
    for (int y = 0; y < 601; ++y) {
      sum += qAlpha(img.pixel(4, y));
      moment += (y + 0.5) * qAlpha(img.pixel(4, y));
    }
    EXPECT_NEAR(sum, 2 * 255, 2 * 255 * 0.03) << row;
    // Within half a block of the factor-8 copy (position inside a block is
    // averaged away, as it always was).
    EXPECT_NEAR(moment / sum, row + 1, 4) << row;
  }
}

// A glass panel writes its blur straight into the frame; an ancestor's clip
// still holds.
TEST(PaintTest, BackdropBlurStaysInsideTheClip) {
  Tester t({100, 100}, 2);
  t.mount(stack({box({.color = Color(0xFFFF0000)}),
                 positioned({.left = 0, .top = 0, .width = 50, .height = 100},
                            box({.color = Color(0xFF0000FF)})),
                 positioned({.left = 0, .top = 20, .width = 100, .height = 60},
                            clipRect(stack({positioned({.left = 20, .top = 0, .width = 60, .height = 120},
                                                       backdropBlur(10, sizedBox({}, {})))},
                                           alignments::topLeft, StackFit::expand)))},
                alignments::topLeft, StackFit::expand));
  const QImage img = t.render();
  EXPECT_EQ(img.pixel(100, 180), 0xFFFF0000u);  // below the clip: untouched red
  EXPECT_EQ(img.pixel(98, 170), 0xFF0000FFu);   // and blue
  const QRgb blurred = img.pixel(100, 100);      // inside: red and blue mixed
  EXPECT_GT(qRed(blurred), 60);
  EXPECT_GT(qBlue(blurred), 60);
}

TEST(PaintTest, ShadowOffsetSpreadAndFalloff) {
  Tester t({200, 200});
  BoxDecoration d;
  d.boxShadow = {BoxShadow{kBlack, {0, 20}, 10, -5}};
  t.mount(center(sizedBox(100, 60, decoratedBox(d))));  // box: x 50..150, y 70..130
  const QImage img = t.render();
  // Shadow rect: inset by 5, moved 20 down: x 55..145, y 95..145; sigma 6.27.
  EXPECT_GT(alphaAt(img, 100, 120), 240);        // deep inside the shadow
  EXPECT_NEAR(alphaAt(img, 100, 145), 128, 16);  // half at its edge
  EXPECT_LT(alphaAt(img, 100, 165), 8);          // three sigma beyond
  EXPECT_NEAR(alphaAt(img, 55, 120), 128, 16);   // spread -5 pulls the side edge in
  EXPECT_LT(alphaAt(img, 100, 80), 8);           // offset: nothing near the box's top
  // Falloff is monotonic outside the edge.
  int prev = 256;
  for (int y = 140; y < 170; ++y) {
    EXPECT_LE(alphaAt(img, 100, y), prev);
    prev = alphaAt(img, 100, y);
  }
}

TEST(PaintTest, LinearGradientStops) {
  Tester t({100, 10});
  BoxDecoration d;
  d.gradient = LinearGradient{alignments::centerLeft, alignments::centerRight,
                              {Color(0xFFFF0000), Color(0xFF0000FF), Color(0xFF0000FF)}, {0, 0.5, 1}};
  t.mount(decoratedBox(d));
  const QImage img = t.render();
  EXPECT_GT(qRed(img.pixel(0, 5)), 245);
  EXPECT_NEAR(qRed(img.pixel(25, 5)), 128, 8);
  EXPECT_NEAR(qBlue(img.pixel(25, 5)), 128, 8);
  EXPECT_GT(qBlue(img.pixel(60, 5)), 250);
  EXPECT_EQ(qRed(img.pixel(80, 5)), 0);
}

TEST(PaintTest, OnePixelBorderAtPixelRatioTwoCoversTwoDevicePixels) {
  Tester t({20, 20}, 2);
  BoxDecoration d;
  d.border = Border::all({Color(0xFF000000), 1});
  t.mount(decoratedBox(d));
  const QImage img = t.render();
  ASSERT_EQ(img.width(), 40);
  EXPECT_EQ(alphaAt(img, 0, 20), 255);
  EXPECT_EQ(alphaAt(img, 1, 20), 255);
  EXPECT_EQ(alphaAt(img, 2, 20), 0);
  EXPECT_EQ(alphaAt(img, 39, 20), 255);
  EXPECT_EQ(alphaAt(img, 37, 20), 0);
}

TEST(PaintTest, OneSidedBorderAndPillRadius) {
  Tester t({100, 40});
  BoxDecoration side;
  side.border = Border{.bottom = BorderSide{Color(0xFFFF0000), 2}};
  BoxDecoration pill;
  pill.color = Color(0xFF0000FF);
  pill.borderRadius = BorderRadius::circular(999);
  t.mount(column({sizedBox(100, 20, decoratedBox(side)), sizedBox(100, 20, decoratedBox(pill))}));
  const QImage img = t.render();
  EXPECT_EQ(img.pixel(50, 19), 0xFFFF0000u);
  EXPECT_EQ(alphaAt(img, 50, 17), 0);
  EXPECT_EQ(alphaAt(img, 0, 20), 0);   // the pill's corner is round (radius 10)
  EXPECT_EQ(alphaAt(img, 10, 30), 255);
  EXPECT_EQ(alphaAt(img, 50, 20), 255);
}

struct Dot final : CustomPainter {
  Color color;
  int* paints;
  Dot(Color c, int* p) : color(c), paints(p) {}
  void paint(Canvas& canvas, QSizeF size) const override {
    ++*paints;
    canvas.drawCircle({size.width() / 2, size.height() / 2}, 5, Paint{color});
    // An arc from angle 0 sweeping a quarter turn clockwise ends at +y.
    Paint stroke{color, PaintStyle::stroke, 2};
    canvas.drawArc(QRectF(0, 0, size.width(), size.height()).adjusted(2, 2, -2, -2), 0, M_PI / 2, false, stroke);
  }
  bool shouldRepaint(const CustomPainter& old) const override {
    return static_cast<const Dot&>(old).color != color;
  }
};

TEST(PaintTest, PainterRepaintsOnlyWhenItsCheckSaysSo) {
  Tester t({100, 100});
  int paints = 0;
  auto view = [&](Color c, int label) {
    return column({repaintBoundary(customPaint(std::make_shared<Dot>(c, &paints), nullptr, {60, 60})),
                   sizedBox(10, double(label))});
  };
  t.mount(view(Color(0xFFFF0000), 1));
  EXPECT_EQ(paints, 1);
  t.mount(view(Color(0xFFFF0000), 2));  // the frame repaints, the painter does not
  EXPECT_EQ(paints, 1);
  t.mount(view(Color(0xFF00FF00), 2));
  EXPECT_EQ(paints, 2);
  const QImage img = t.render();
  EXPECT_EQ(img.pixel(50, 30), 0xFF00FF00u);    // the dot, centred in the 60×60 box
  EXPECT_GT(alphaAt(img, 50, 57), 100);          // clockwise: the arc passes below the centre
  EXPECT_EQ(alphaAt(img, 50, 3), 0);             // and not above it
}

TEST(PaintTest, OpacityIsAppliedToTheGroupAndBackdropBlurSmoothsWhatIsBehind) {
  Tester t({100, 100});
  t.mount(stack({column({expanded(box({.color = Color(0xFFFFFFFF)})), expanded(box({.color = Color(0xFF000000)}))},
                        {.crossAxisAlignment = CrossAxisAlignment::stretch}),
                 positioned({.left = 0, .top = 30, .right = 0, .height = 40}, backdropBlur(6, sizedBox({}, {})))},
                alignments::topLeft, StackFit::expand));
  const QImage img = t.render();
  EXPECT_EQ(qRed(img.pixel(50, 10)), 255);               // outside the panel: untouched
  EXPECT_NEAR(qRed(img.pixel(50, 50)), 128, 12);         // the edge under the panel is blurred
  EXPECT_GT(qRed(img.pixel(50, 45)), qRed(img.pixel(50, 55)));

  Tester o({20, 20});
  o.mount(opacity(0.5, stack({box({.color = Color(0xFFFF0000)}), box({.color = Color(0xFFFF0000)})},
                             alignments::topLeft, StackFit::expand)));
  EXPECT_NEAR(alphaAt(o.render(), 10, 10), 128, 2);  // overlaps do not add up
}

}  // namespace
}  // namespace selvane::ui
