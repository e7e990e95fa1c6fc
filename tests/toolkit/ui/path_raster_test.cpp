// Our rasterisers for long paths against Qt's own fill and stroke.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <optional>

#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/paint/blur.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/path_raster.h"

namespace selvane::ui {
namespace {

constexpr int kSize = 200;

// An open zigzag of 80 sharp turns drifting along a wave.
QPainterPath zigzag() {
  QPainterPath p;
  p.moveTo(20, 100);
  for (int i = 1; i <= 80; ++i) p.lineTo(20 + i * 2, 100 + (i % 2 ? 6 : -6) + 30 * std::sin(i * 0.08));
  return p;
}

// A closed outline: `points` on an ellipse with a ripple.
QPainterPath outline(int points, double ripple) {
  QPainterPath p;
  p.setFillRule(Qt::WindingFill);
  for (int i = 0; i < points; ++i) {
    const double a = 2 * std::numbers::pi * i / points;
    const double r = 70 + ripple * std::sin(a * 9) + ripple / 4 * std::sin(a * 61);
    const QPointF q(100 + r * std::cos(a), 100 + 0.8 * r * std::sin(a));
    if (i == 0) {
      p.moveTo(q);
    } else {
      p.lineTo(q);
    }
  }
  p.closeSubpath();
  return p;
}

QImage blank() {
  QImage img(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

QImage ours(const QPainterPath& path, double width, StrokeCap cap) {
  QImage img(kSize, kSize, QImage::Format_Alpha8);
  img.fill(0);
  const auto lines = flattenPath(path, QTransform());
  const CoverageSink sink = [&](int y, int x0, int x1, const std::uint8_t* c) {
    std::memcpy(img.scanLine(y) + x0, c, std::size_t(x1 - x0));
  };
  if (width > 0) {
    rasterizeStroke(lines, {}, 1, width, cap, img.rect(), sink);
  } else {
    rasterizeFill(lines, {}, 1, img.rect(), sink);
  }
  return img;
}

QImage qt(const QPainterPath& path, double width, Qt::PenCapStyle cap) {
  QImage img = blank();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  if (width > 0) {
    QPen pen(Qt::black, width);
    pen.setCapStyle(cap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.strokePath(path, pen);
  } else {
    p.fillPath(path, Qt::black);
  }
  return img;
}

int alphaOf(const QImage& img, int x, int y) {
  return img.format() == QImage::Format_Alpha8 ? img.constScanLine(y)[x] : qAlpha(img.pixel(x, y));
}

struct Agreement {
  double inkRatio;  // our total coverage over Qt's
  double meanDiff;  // mean |difference| (0–255) over the pixels either one touches
  double farOff;    // share of those pixels that differ by more than 64
};

Agreement compare(const QImage& a, const QImage& b) {
  double inkA = 0, inkB = 0, diff = 0;
  long touched = 0, far = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int da = alphaOf(a, x, y), db = alphaOf(b, x, y);
      inkA += da;
      inkB += db;
      if (!da && !db) continue;
      ++touched;
      diff += std::abs(da - db);
      far += std::abs(da - db) > 64;
    }
  }
  return {inkA / inkB, diff / double(touched), double(far) / double(touched)};
}

// The band is what lies within half the width of the line, with round
// joins: what Qt strokes with round joins. Pixels take the coverage of
// their centre's distance (a one-pixel ramp) where Qt measures areas, so
// single pixels may differ (Qt also puts some horizontal extremes half a
// pixel off); the ink and the mean must agree. Thin lines over sharp turns
// come out lighter: a pixel takes the nearest part of the line, not the sum
// of the parts crossing it.
TEST(PathRasterTest, StrokesAgreeWithQt) {
  struct Case {
    const char* name;
    QPainterPath path;
    double width;
    StrokeCap cap;
    Qt::PenCapStyle qtCap;
    double inkTolerance, meanLimit, farLimit;
  };
  const Case cases[] = {
      {"zigzag 10 round", zigzag(), 10, StrokeCap::round, Qt::RoundCap, 0.01, 4, 0.01},
      {"zigzag 10 butt", zigzag(), 10, StrokeCap::butt, Qt::FlatCap, 0.01, 4, 0.01},
      {"zigzag 10 square", zigzag(), 10, StrokeCap::square, Qt::SquareCap, 0.01, 4, 0.01},
      {"smooth 3", outline(100, 0), 3, StrokeCap::butt, Qt::FlatCap, 0.02, 5, 0.01},
      {"smooth 25", outline(100, 0), 25, StrokeCap::butt, Qt::FlatCap, 0.01, 2, 0.01},
      {"rippled 10", outline(200, 8), 10, StrokeCap::butt, Qt::FlatCap, 0.02, 6, 0.02},
      {"rippled 38", outline(200, 8), 38, StrokeCap::butt, Qt::FlatCap, 0.01, 3, 0.01},
      {"rippled 1.1", outline(200, 8), 1.1, StrokeCap::butt, Qt::FlatCap, 0.07, 14, 0.05},
      {"zigzag 1.1", zigzag(), 1.1, StrokeCap::butt, Qt::FlatCap, 0.12, 20, 0.15},
  };
  for (const Case& c : cases) {
    const Agreement a = compare(ours(c.path, c.width, c.cap), qt(c.path, c.width, c.qtCap));
    EXPECT_NEAR(a.inkRatio, 1, c.inkTolerance) << c.name;
    EXPECT_LE(a.meanDiff, c.meanLimit) << c.name;
    EXPECT_LE(a.farOff, c.farLimit) << c.name;
  }
}

TEST(PathRasterTest, FillAgreesWithQtUnderTheNonZeroRule) {
  // A seven-pointed star drawn in one stroke overlaps itself (winding 2 in
  // the middle: filled); a ring whose inner loop runs the other way has a
  // hole (winding 0).
  QPainterPath star;
  star.setFillRule(Qt::WindingFill);
  for (int i = 0; i < 70; ++i) {
    const double a = 2 * std::numbers::pi * i * 3 / 7.0 + 0.1;
    const QPointF q(100 + 80 * std::cos(a), 100 + 80 * std::sin(a));
    if (i == 0) {
      star.moveTo(q);
    } else {
      star.lineTo(q);
    }
  }
  star.closeSubpath();
  QPainterPath ring = outline(120, 4);
  QPainterPath hole = outline(120, 0);
  ring.addPath(QTransform::fromTranslate(100, 100).scale(0.5, 0.5).translate(-100, -100).map(hole.toReversed()));
  for (const QPainterPath& path : {star, ring, outline(200, 8)}) {
    const QImage a = ours(path, 0, StrokeCap::butt), b = qt(path, 0, Qt::FlatCap);
    int worst = 0;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) worst = std::max(worst, std::abs(alphaOf(a, x, y) - alphaOf(b, x, y)));
    }
    EXPECT_LE(worst, 8);
  }
  EXPECT_EQ(alphaOf(ours(star, 0, StrokeCap::butt), 100, 100), 255);
  EXPECT_EQ(alphaOf(ours(ring, 0, StrokeCap::butt), 100, 100), 0);
}

// A thread's scratch can be let go between any two fills (a window does so
// at rest) without changing what the next fills cover, larger or smaller.
TEST(PathRasterTest, FillsAfterTheScratchIsLetGoCoverTheSame) {
  const QPainterPath large = outline(200, 8), small = outline(60, 3);
  const QImage largeBefore = ours(large, 0, StrokeCap::butt), smallBefore = ours(small, 0, StrokeCap::butt);
  releaseRasterScratch();
  EXPECT_EQ(ours(small, 0, StrokeCap::butt), smallBefore);
  releaseRasterScratch();
  releaseRasterScratch();
  EXPECT_EQ(ours(large, 0, StrokeCap::butt), largeBefore);
  EXPECT_EQ(ours(small, 0, StrokeCap::butt), smallBefore);
}

TEST(PathRasterTest, CapsEndWhereTheyShould) {
  // A horizontal line of many points from x 40 to 160 at y 100, width 20.
  QPainterPath line;
  line.moveTo(40, 100.5);
  for (int i = 1; i <= 120; ++i) line.lineTo(40 + i, 100.5);
  const struct {
    StrokeCap cap;
    int reachesTo;  // last covered column beyond the end, exclusive
  } cases[] = {{StrokeCap::butt, 160}, {StrokeCap::square, 170}, {StrokeCap::round, 170}};
  for (const auto& c : cases) {
    const QImage img = ours(line, 20, c.cap);
    EXPECT_EQ(alphaOf(img, c.reachesTo - 1, 100), 255) << int(c.cap);
    EXPECT_EQ(alphaOf(img, c.reachesTo, 100), 0) << int(c.cap);
    EXPECT_EQ(alphaOf(img, 100, 91), 255);  // the band runs from y 90.5 to 110.5:
    EXPECT_EQ(alphaOf(img, 100, 90), 128);  // half of the pixel on its edge
    EXPECT_EQ(alphaOf(img, 100, 111), 0);
  }
  // Square corners stay square, round ones are cut.
  EXPECT_EQ(alphaOf(ours(line, 20, StrokeCap::square), 168, 92), 255);
  EXPECT_EQ(alphaOf(ours(line, 20, StrokeCap::round), 168, 92), 0);
}

// Paints with a canvas into `img` under `transform` and `clip` (none: no clip).
template <typename Draw>
void paintWithCanvas(QImage& img, const QTransform& transform, const std::optional<QRegion>& clip, Draw draw) {
  QPainter painter(&img);
  painter.setRenderHint(QPainter::Antialiasing);
  if (clip) painter.setClipRegion(*clip);
  painter.setTransform(transform);
  PaintContext context{painter, 1, &img};
  Canvas canvas(context);
  draw(canvas);
}

TEST(PathRasterTest, CanvasDrawsLongPathsLikeQtUnderTransformsAndClips) {
  Path path;
  const QPainterPath shape = outline(300, 6);
  for (int i = 0; i < shape.elementCount(); ++i) {
    const auto& e = shape.elementAt(i);
    if (e.isMoveTo()) {
      path.moveTo(e.x, e.y);
    } else {
      path.lineTo(e.x, e.y);
    }
  }
  path.close();
  const QTransform transform = QTransform::fromTranslate(100, 100).rotate(30).scale(0.8, 0.8).translate(-100, -100);
  const QRegion twoBands = QRegion(0, 20, kSize, 60) + QRegion(0, 120, kSize, 50);
  const Color color(0xCC2F6FED);
  for (const std::optional<QRegion>& clip : {std::optional<QRegion>(), std::optional<QRegion>(twoBands)}) {
    for (double width : {0.0, 12.0}) {
      QImage mine = blank(), theirs = blank();
      Paint paint{color, width > 0 ? PaintStyle::stroke : PaintStyle::fill, width};
      paint.strokeJoin = StrokeJoin::round;
      paintWithCanvas(mine, transform, clip, [&](Canvas& c) { c.drawPath(path, paint); });
      {
        QPainter p(&theirs);
        p.setRenderHint(QPainter::Antialiasing);
        if (clip) p.setClipRegion(*clip);
        p.setTransform(transform);
        if (width > 0) {
          QPen pen(QColor::fromRgba(color.argb), width);
          pen.setJoinStyle(Qt::RoundJoin);
          pen.setCapStyle(Qt::FlatCap);
          p.strokePath(path.qt(), pen);
        } else {
          p.fillPath(path.qt(), QColor::fromRgba(color.argb));
        }
      }
      const Agreement a = compare(mine, theirs);
      EXPECT_NEAR(a.inkRatio, 1, 0.015) << width << " clipped " << bool(clip);
      EXPECT_LE(a.meanDiff, 4) << width << " clipped " << bool(clip);
      // The colour itself, premultiplied, where both are fully covered.
      if (width == 0) {
        EXPECT_EQ(mine.pixel(100, 60), theirs.pixel(100, 60));
      }
      if (clip) {
        EXPECT_EQ(alphaOf(mine, 100, 100), 0);  // between the two bands
      }
    }
  }
}

TEST(PathRasterTest, CanvasBlursAndShadesLongPaths) {
  Path path;
  const QPainterPath shape = outline(300, 6);
  path.moveTo(shape.elementAt(0).x, shape.elementAt(0).y);
  for (int i = 1; i < shape.elementCount(); ++i) path.lineTo(shape.elementAt(i).x, shape.elementAt(i).y);
  path.close();

  // A blurred fill (rasterised at the blur's reduced size) against Qt's fill
  // blurred as a whole.
  for (double sigma : {3.0, 8.0}) {
    QImage mine = blank();
    Paint shadow{Color(0xFF000000)};
    shadow.maskBlurSigma = sigma;
    paintWithCanvas(mine, QTransform(), std::nullopt, [&](Canvas& c) { c.drawPath(path, shadow); });
    QImage reference = qt(shape, 0, Qt::FlatCap);
    gaussianBlur(reference, sigma);
    int worst = 0;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) worst = std::max(worst, std::abs(alphaOf(mine, x, y) - alphaOf(reference, x, y)));
    }
    EXPECT_LE(worst, 6) << sigma;
  }

  // A gradient over a long stroke: the colours come from the gradient.
  QImage img = blank();
  Paint band{kBlack, PaintStyle::stroke, 16};
  band.shader = LinearGradient{.colors = {Color(0xFFFF0000), Color(0xFF0000FF)}};
  band.shaderRect = QRectF(0, 0, kSize, kSize);
  paintWithCanvas(img, QTransform(), std::nullopt, [&](Canvas& c) { c.drawPath(path, band); });
  const QRgb leftSide = img.pixel(30, 100), rightSide = img.pixel(170, 100);
  EXPECT_GT(qRed(leftSide), 180);
  EXPECT_LT(qBlue(leftSide), 70);
  EXPECT_GT(qBlue(rightSide), 180);
  EXPECT_LT(qRed(rightSide), 70);
}

// Thinning keeps the ends and moves no point by more than the tolerance,
// also when a long line is thinned in parts at once.
TEST(PathRasterTest, ThinningStaysWithinItsTolerance) {
  for (int n : {500, 40000}) {
    Polyline line;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * std::numbers::pi * i / n;
      const double r = 300 + 40 * std::sin(a * 7) + 6 * std::sin(a * 311) + 2 * std::sin(a * 1999);
      line.points.emplace_back(640 + r * std::cos(a) * 1.6, 400 + r * std::sin(a));
    }
    const Polyline original = line;
    simplifyPolyline(line, 0.2);
    ASSERT_LT(line.points.size(), original.points.size());
    EXPECT_EQ(line.points.front(), original.points.front());
    EXPECT_EQ(line.points.back(), original.points.back());
    // The kept points are a subsequence; every point dropped lies within the
    // tolerance of the segment between the kept points around it.
    std::size_t k = 0;
    double worst = 0;
    for (const QPointF& p : original.points) {
      if (k + 1 < line.points.size() && p == line.points[k + 1]) ++k;
      if (k + 1 >= line.points.size()) break;
      const QPointF a = line.points[k], b = line.points[k + 1];
      const QPointF d = b - a;
      const double t = std::clamp(QPointF::dotProduct(p - a, d) / QPointF::dotProduct(d, d), 0.0, 1.0);
      const QPointF e = p - (a + t * d);
      worst = std::max(worst, std::hypot(e.x(), e.y()));
    }
    EXPECT_EQ(k, line.points.size() - 1) << n;  // walked to the last one
    EXPECT_LE(worst, 0.2 + 1e-9) << n;
  }
}

TEST(PathRasterTest, BandsSplitAcrossThreadsCoverEveryRowOnce) {
  std::vector<int> seen(2000, 0);
  std::mutex m;
  forEachBand(QRect(3, 0, 1500, 2000), [&](QRect band) {
    std::lock_guard lock(m);
    EXPECT_EQ(band.left(), 3);
    EXPECT_EQ(band.width(), 1500);
    for (int y = band.top(); y <= band.bottom(); ++y) ++seen[std::size_t(y)];
  });
  for (int count : seen) EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace selvane::ui
