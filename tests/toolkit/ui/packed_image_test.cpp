// Pictures kept for the next frame, packed while the window rests: the packed
// form gives back the very pixels, a layer packed at rest shows as it was,
// and one painted again forgets its packed form.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPen>
#include <functional>

#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/paint/packed_image.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {
namespace {

QImage filledImage(int width, int height, const std::function<QRgb(int x, int y)>& pixel,
                   QImage::Format format = QImage::Format_ARGB32_Premultiplied) {
  QImage image(width, height, format);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) row[x] = pixel(x, y);
  }
  return image;
}

QRgb noisePixel(int x, int y) {
  const quint32 v = quint32(x) * 2654435761u ^ quint32(y) * 40503u;
  const quint32 a = (v >> 24) | 1;
  return qRgba(int((v & 0xFF) * a / 255), int(((v >> 8) & 0xFF) * a / 255), int(((v >> 16) & 0xFF) * a / 255),
               int(a));
}

TEST(PackedImageTest, UnpacksTheVeryPixelsOfEveryKindOfImage) {
  struct Case {
    const char* name;
    QImage image;
    double maxShare;  // of the raw pixels the packed form may take
  };
  QImage ratio2 = filledImage(64, 32, [](int x, int y) { return x < 40 && y > 5 ? 0xFF204060u : 0u; });
  ratio2.setDevicePixelRatio(2);
  QImage painted(301, 211, QImage::Format_ARGB32_Premultiplied);
  painted.fill(Qt::transparent);
  {
    QPainter p(&painted);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x30, 0x90, 0xE0));
    p.setPen(QPen(QColor(255, 255, 255, 160), 1.5));
    p.drawEllipse(QRectF(20.3, 15.7, 250, 170));
    p.drawText(QPointF(60, 120), "Packed");
  }
  const Case cases[] = {
      {"flat", filledImage(640, 400, [](int, int) { return 0xFF1B2A3Au; }), 0.01},
      {"transparent", filledImage(640, 400, [](int, int) { return 0u; }), 0.01},
      {"horizontal gradient", filledImage(256, 100, [](int x, int) { return qRgba(x, 0, 0, 255); }), 0.02},
      {"vertical gradient", filledImage(300, 256, [](int, int y) { return qRgba(0, y, 0, 255); }), 0.02},
      {"noise", filledImage(200, 150, noisePixel), 1.01},
      {"1x1", filledImage(1, 1, [](int, int) { return 0x80402010u; }), 2},
      {"odd width, runs of one, two and three",
       filledImage(37, 9, [](int x, int y) { return (x / (1 + (x + y) % 3)) % 2 ? 0xFF000000u : 0x40404040u; }), 1.6},
      {"one column", filledImage(1, 50, [](int, int y) { return qRgba(y, y, y, 255); }), 3},
      {"one row", filledImage(333, 1, [](int x, int) { return x < 300 ? 0u : 0xFFFFFFFFu; }), 0.02},
      {"ratio 2", ratio2, 0.1},
      {"antialiased shape and text", painted, 0.5},
      {"not premultiplied", filledImage(50, 20, [](int x, int) { return qRgba(255, 0, 0, x); }, QImage::Format_ARGB32),
       1.1},
      {"opaque", filledImage(50, 20, [](int x, int y) { return x == y ? 0xFFFF0000u : 0xFF00FF00u; },
                             QImage::Format_RGB32),
       0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackedImage packed = PackedImage::pack(c.image);
    ASSERT_FALSE(packed.isNull());
    const QImage back = packed.unpack();
    EXPECT_EQ(back.format(), c.image.format());
    EXPECT_EQ(back.devicePixelRatio(), c.image.devicePixelRatio());
    EXPECT_EQ(back, c.image);
    const double raw = double(c.image.sizeInBytes());
    EXPECT_LE(double(packed.bytes()), c.maxShare * raw + 8);
  }
  EXPECT_TRUE(PackedImage::pack(QImage()).isNull());
  EXPECT_TRUE(PackedImage::pack(QImage(8, 8, QImage::Format_Grayscale8)).isNull());
}

// Drawn as it is, the packed form gives the pixels QPainter's drawImage gives
// in source-over: over translucent pixels, partly outside the target, within
// a clip of several rectangles.
TEST(PackedImageTest, DrawnPackedItGivesThePixelsOfDrawImage) {
  QImage shape(120, 90, QImage::Format_ARGB32_Premultiplied);
  shape.fill(Qt::transparent);
  {
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xE0, 0x45, 0x7B, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(5.5, 4.2, 100, 70));
    p.fillRect(QRectF(60, 40, 50, 40), QColor(0x39, 0x49, 0xAB));
  }
  const QImage noise = filledImage(70, 50, noisePixel);
  const QImage background = filledImage(160, 120, [](int x, int y) {
    return qPremultiply(qRgba(x, y, 200, (x * 3 + y) % 256));
  });
  struct Case {
    const char* name;
    const QImage& picture;
    QPoint at;
    QRegion clip;
  } cases[] = {
      {"inside, no clip", shape, {10, 12}, QRegion(0, 0, 160, 120)},
      {"past the top-left corner", shape, {-37, -21}, QRegion(0, 0, 160, 120)},
      {"past the bottom-right corner", shape, {101, 77}, QRegion(0, 0, 160, 120)},
      {"three clip rectangles", shape, {20, 10},
       QRegion(0, 0, 40, 30) + QRegion(50, 35, 70, 20) + QRegion(100, 80, 60, 40)},
      {"noise", noise, {33, 41}, QRegion(0, 0, 160, 120)},
      {"clip off the picture", noise, {0, 0}, QRegion(100, 100, 20, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage expected = background.copy();
    {
      QPainter p(&expected);
      p.setClipRegion(c.clip);
      p.drawImage(c.at, c.picture);
    }
    QImage drawn = background.copy();
    ASSERT_TRUE(PackedImage::pack(c.picture).drawOver(drawn, c.at, c.clip));
    EXPECT_EQ(drawn, expected);
  }
  QImage opaque(10, 10, QImage::Format_RGB32);
  EXPECT_FALSE(PackedImage::pack(shape).drawOver(opaque, {}, QRegion(0, 0, 10, 10)));
}

TEST(PackedImageTest, AKeptPictureIsPackedOnlyWhenItPaysAndForgetsItWhenPaintedAgain) {
  const QImage flat = filledImage(400, 300, [](int x, int) { return x < 100 ? 0u : 0xFF336699u; });
  KeptPicture picture(flat);
  EXPECT_EQ(picture.pack(), std::size_t(flat.sizeInBytes()));
  EXPECT_TRUE(picture.packed());
  EXPECT_EQ(picture.size(), flat.size());
  EXPECT_EQ(picture.image(), flat);
  EXPECT_FALSE(picture.packed());
  // Shown but not painted again: its packed form still holds it.
  EXPECT_EQ(picture.pack(), 0u);
  EXPECT_TRUE(picture.packed());

  // Painted again: the old packed form is gone, the new pixels are packed.
  QImage& pixels = picture.repaint(flat.size());
  EXPECT_FALSE(picture.packed());
  pixels.fill(0xFF102030u);
  const QImage repainted = pixels.copy();
  EXPECT_GT(picture.pack(), 0u);
  EXPECT_EQ(picture.image(), repainted);

  // Noise would not shrink: kept as it is, and not tried again.
  const QImage noise = filledImage(120, 80, noisePixel);
  KeptPicture kept(noise);
  EXPECT_GT(kept.pack(), 0u);
  EXPECT_FALSE(kept.packed());
  EXPECT_EQ(kept.pack(), 0u);
  EXPECT_EQ(kept.image(), noise);
}

// A dot that counts its paints, over a card with a blurred shadow.
class CountedDot final : public CustomPainter {
 public:
  CountedDot(int* paints, Color color) : paints(paints), color(color) {}
  int* paints;
  Color color;
  void paint(Canvas& canvas, QSizeF size) const override {
    ++*paints;
    canvas.drawCircle({size.width() / 3, size.height() / 2}, size.height() / 3, Paint{color});
  }
  bool shouldRepaint(const CustomPainter& old) const override {
    return static_cast<const CountedDot&>(old).color.argb != color.argb;
  }
};

ViewPtr restingScene(int* paints, Color dot, double angle = 0) {
  const BoxDecoration card{.color = Color(0xFFFFFFFF),
                           .borderRadius = BorderRadius::circular(10),
                           .boxShadow = {BoxShadow{Color(0x66000000), {0, 4}, 14, 0}}};
  return transform(
      QTransform().rotate(angle),
      stack({positionedFill(box({.decoration = BoxDecoration{.gradient = LinearGradient{
                                     .colors = {Color(0xFF8EC5FC), Color(0xFFE0C3FC)}}}})),
                positioned({.left = 20, .top = 20, .width = 150, .height = 70},
                           repaintBoundary(box({.padding = EdgeInsets::all(10), .decoration = card},
                                               text("At rest", TextStyle{.fontSize = 14})))),
                positioned({.left = 30, .top = 110, .width = 180, .height = 60},
                           repaintBoundary(customPaint(std::make_shared<CountedDot>(paints, dot))))},
               alignments::topLeft, StackFit::expand));
}

std::vector<RenderBox*> layerBoxes(Tester& t) {
  std::vector<RenderBox*> boxes;
  for (Element* e : t.findByType("RepaintBoundaryView")) boxes.push_back(&t.renderOf(e));
  return boxes;
}

// The frame after a rest, drawn whole from the unpacked layers, is the frame
// a window that never rested draws; nothing is painted again for it.
TEST(PackedImageTest, LayersPackedAtRestShowAsTheyWereWithoutPaintingAgain) {
  for (double dpr : {1.0, 2.0}) {
    SCOPED_TRACE(dpr);
    int paints = 0, freshPaints = 0;
    Tester never({240, 200}, dpr);
    never.mount(restingScene(&freshPaints, Color(0xFFE0457B)));
    Tester t({240, 200}, dpr);
    t.mount(restingScene(&paints, Color(0xFFE0457B)));
    const std::vector<RenderBox*> boxes = layerBoxes(t);
    ASSERT_EQ(boxes.size(), 2u);

    bool done = false;
    t.root().releaseFrame();
    t.root().packPictures([&] { done = true; });
    t.pump(std::chrono::milliseconds(1));
    EXPECT_TRUE(done);
    for (RenderBox* b : boxes) EXPECT_TRUE(b->layerPacked());

    // Drawn from the packed form: shown, still packed.
    t.root().scheduleFrame();
    EXPECT_EQ(t.render(), never.render());
    EXPECT_EQ(paints, 1);
    for (RenderBox* b : boxes) EXPECT_TRUE(b->layerPacked());

    // Where it cannot be drawn packed (under a rotation) it is unpacked; the
    // next rest lets those pixels go again.
    t.mount(restingScene(&paints, Color(0xFFE0457B), 3));
    never.mount(restingScene(&freshPaints, Color(0xFFE0457B), 3));
    EXPECT_EQ(t.render(), never.render());
    EXPECT_EQ(paints, 1);
    for (RenderBox* b : boxes) EXPECT_FALSE(b->layerPacked());
    t.root().packPictures();
    for (RenderBox* b : boxes) EXPECT_TRUE(b->layerPacked());
  }
}

// A layer that changes after it was packed is painted afresh (its packed
// form goes); one that must be painted again anyway is dropped at rest, not
// packed.
TEST(PackedImageTest, ALayerPaintedAgainAfterPackingShowsItsNewPixels) {
  int paints = 0, freshPaints = 0;
  Tester t({240, 200}, 1);
  t.mount(restingScene(&paints, Color(0xFFE0457B)));
  t.root().packPictures();
  RenderBox* dot = layerBoxes(t).back();
  ASSERT_TRUE(dot->layerPacked());

  t.mount(restingScene(&paints, Color(0xFF3949AB)));
  EXPECT_EQ(paints, 2);
  EXPECT_FALSE(dot->layerPacked());
  Tester fresh({240, 200}, 1);
  fresh.mount(restingScene(&freshPaints, Color(0xFF3949AB)));
  EXPECT_EQ(t.render(), fresh.render());

  dot->markNeedsPaint();
  EXPECT_EQ(dot->packLayer(), 0u);
  EXPECT_FALSE(dot->layerPacked());
  EXPECT_EQ(t.render(), fresh.render());
  EXPECT_EQ(paints, 3);
}

// Packing goes a slice per turn of the loop; a frame before it is done ends
// it (the next rest packs the rest).
TEST(PackedImageTest, PackingIsSpreadOverTurnsAndStopsWhenAFrameComes) {
  auto wide = [](Color color) {
    // Each layer has more pixels than one turn packs.
    std::vector<ViewPtr> layers;
    for (int i = 0; i < 3; ++i) {
      layers.push_back(positioned({.left = 0, .top = 0, .width = 1200, .height = 1000},
                                  repaintBoundary(box({.color = color.withOpacity(0.3 + 0.2 * i)}))));
    }
    return stack(std::move(layers), alignments::topLeft, StackFit::expand);
  };
  auto packedCount = [](const std::vector<RenderBox*>& boxes) {
    return std::count_if(boxes.begin(), boxes.end(), [](RenderBox* b) { return b->layerPacked(); });
  };
  Tester t({1200, 1000}, 1);
  t.mount(wide(Color(0xFF336699)));
  const std::vector<RenderBox*> boxes = layerBoxes(t);
  int done = 0;
  t.root().packPictures([&] { ++done; });
  EXPECT_EQ(packedCount(boxes), 1);
  EXPECT_EQ(done, 0);
  t.pump(std::chrono::milliseconds(1));
  EXPECT_EQ(packedCount(boxes), 3);
  EXPECT_EQ(done, 1);

  t.mount(wide(Color(0xFF996633)));
  EXPECT_EQ(packedCount(boxes), 0);
  t.root().packPictures([&] { ++done; });
  EXPECT_EQ(packedCount(boxes), 1);
  t.root().scheduleFrame();
  t.render();  // nothing changed, but a frame ran
  t.pump(std::chrono::milliseconds(5));
  EXPECT_EQ(packedCount(boxes), 1);
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace selvane::ui
