// The glyph set: stable indexes, the painter's repaint rule and the geometry
// it draws on the 24-unit grid.
#include <gtest/gtest.h>

#include <QImage>
#include <set>
#include <string>

#include "app/shared/meridian/ui/m_icon.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::meridian {
namespace {

TEST(MIconTest, TwentyEightGlyphsWithTheirExplicitIndexes) {
  EXPECT_EQ(std::size(kMIcons), 28u);
  std::set<int> seen;
  for (MIcon icon : kMIcons) {
    const int index = indexOf(icon);
    EXPECT_TRUE(seen.insert(index).second);
    EXPECT_EQ(mIconAt(index), icon);
    EXPECT_EQ(toString(icon), "MIcon." + std::string(nameOf(icon)));
  }
  for (int unnamed : {5, 6, 8, 15, -1, 32}) EXPECT_EQ(mIconAt(unnamed), std::nullopt) << unnamed;
  EXPECT_EQ(indexOf(MIcon::signal), 7);
  EXPECT_EQ(indexOf(MIcon::minus), 16);
  EXPECT_EQ(indexOf(MIcon::moon), 31);
  EXPECT_EQ(toString(MIcon::arrowOut), "MIcon.arrowOut");
}

TEST(MIconTest, RepaintsUnlessIconColourAndStrokeAreAllTheSame) {
  const MIconPainter base(MIcon::bell, 0xFF102030, 1.7);
  EXPECT_FALSE(MIconPainter(MIcon::bell, 0xFF102030, 1.7).shouldRepaint(base));
  EXPECT_TRUE(MIconPainter(MIcon::bell, 0xFF102030, 1.8).shouldRepaint(base));
  EXPECT_TRUE(MIconPainter(MIcon::bell, 0xFF102031, 1.7).shouldRepaint(base));
  EXPECT_TRUE(MIconPainter(MIcon::help, 0xFF102030, 1.7).shouldRepaint(base));
}

TEST(MIconTest, StarPathIsTenPointsFromTheTop) {
  const ui::Path star = MIconPainter::starPath();
  const QRectF b = star.bounds();
  EXPECT_NEAR(b.top(), 3.8, 1e-9);
  EXPECT_NEAR(b.center().x(), 12, 1e-9);
  EXPECT_TRUE(star.contains({12, 12}));
  EXPECT_FALSE(star.contains({12, 3.0}));
}

// Black ink of one glyph on white, at pixel ratio 1.
QImage drawGlyph(MIcon icon, double size, double stroke) {
  ui::Tester t({size, size});
  t.mount(ui::decoratedBox({.color = ui::kWhite}, ui::align(ui::alignments::topLeft,
                                                           mIconView(icon, size, ui::kBlack, stroke))));
  return t.render().convertToFormat(QImage::Format_ARGB32);
}

double ink(const QImage& img, int x, int y) { return (255 - qRed(img.pixel(x, y))) / 255.0; }
double inkInRow(const QImage& img, int y, int x0, int x1) {
  double sum = 0;
  for (int x = x0; x <= x1; ++x) sum += ink(img, x, y);
  return sum;
}
double inkTotal(const QImage& img) {
  double sum = 0;
  for (int y = 0; y < img.height(); ++y) sum += inkInRow(img, y, 0, img.width() - 1);
  return sum;
}

TEST(MIconTest, PowerAtFortyEightDrawsTheStemScaledWithAWideStroke) {
  const QImage img = drawGlyph(MIcon::power, 48, 1.9);
  // The stem runs from (24, 7.2) to (24, 23.2), 3.8 pixels wide.
  EXPECT_NEAR(inkInRow(img, 15, 18, 30), 3.8, 0.3);
  EXPECT_GT(ink(img, 23, 15), 0.9);
  EXPECT_GT(ink(img, 24, 15), 0.9);
  EXPECT_LT(ink(img, 20, 15), 0.05);
  // Round caps reach 1.9 px past each end and no further.
  EXPECT_LT(inkInRow(img, 4, 20, 28), 0.05);
}

TEST(MIconTest, StarAndFilledStarShareTheirOutline) {
  const QImage outline = drawGlyph(MIcon::star, 96, 0.5);
  const QImage filled = drawGlyph(MIcon::starFilled, 96, 0.5);
  // The centre is ink only when filled; the tips are ink in both.
  EXPECT_LT(ink(outline, 48, 48), 0.05);
  EXPECT_GT(ink(filled, 48, 48), 0.95);
  EXPECT_GT(ink(outline, 48, 16), 0.3);
  EXPECT_GT(ink(filled, 48, 16), 0.3);
  EXPECT_GT(inkTotal(filled), 3 * inkTotal(outline));
}

TEST(MIconTest, ServerDotsGrowWithTheStrokeAndFilledCirclesDoNot) {
  // Server's dot at (7, 7.3) on a 96-pixel glyph: (28, 29.2), 1.5 × stroke × 4 wide.
  auto dotInk = [](double stroke) {
    const QImage img = drawGlyph(MIcon::server, 96, stroke);
    double sum = 0;
    for (int y = 18; y <= 40; ++y) sum += inkInRow(img, y, 20, 36);
    return sum;
  };
  EXPECT_GT(dotInk(2.0), 3 * dotInk(1.0));
  // Alert's filled dot at (12, 16.7) radius 0.8: the same disc at any stroke.
  auto discInk = [](double stroke) {
    const QImage img = drawGlyph(MIcon::alert, 96, stroke);
    double sum = 0;
    for (int y = 62; y <= 72; ++y) sum += inkInRow(img, y, 42, 54);
    return sum;
  };
  EXPECT_NEAR(discInk(0.3), discInk(0.6), 0.5);
  EXPECT_NEAR(discInk(0.3), 3.14159 * 3.2 * 3.2, 3);
}

TEST(MIconTest, EveryGlyphDrawsInsideItsBox) {
  for (MIcon icon : kMIcons) {
    const QImage img = drawGlyph(icon, 48, 1.7);
    const double total = inkTotal(img);
    EXPECT_GT(total, 20) << nameOf(icon);
    // Nothing touches the outermost pixel ring.
    double rim = inkInRow(img, 0, 0, 47) + inkInRow(img, 47, 0, 47);
    for (int y = 0; y < 48; ++y) rim += ink(img, 0, y) + ink(img, 47, y);
    EXPECT_LT(rim, 0.5) << nameOf(icon);
  }
}

}  // namespace
}  // namespace selvane::app::meridian
