// Images: PNG from a real file, SVG drawn at the device size, rounded clips,
// the fallback for what cannot be loaded, and the SVG Tiny check.
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/paint/image.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {
namespace {

const std::string kSquareSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" viewBox="0 0 10 10" width="10" height="10">)svg"
    R"svg(<rect x="0" y="0" width="10" height="10" fill="#0000ff"/><rect x="5" y="0" width="5" height="10" fill="#ff0000"/></svg>)svg";

TEST(ImageTest, PngKeepsItsAspectRatioAndARoundedClipCutsTheCorners) {
  testing::TempDir dir;
  QImage png(4, 2, QImage::Format_ARGB32);
  png.fill(QColor(0, 128, 0));
  const std::string path = (dir / "green.png").string();
  ASSERT_TRUE(png.save(QString::fromStdString(path), "PNG"));

  Tester t({100, 100});
  t.mount(align(alignments::topLeft,
                row({image(ImageSource::file(path), {.width = 40, .semanticLabel = "green flag"}),
                     image(ImageSource::file(path), {.width = 40, .borderRadius = BorderRadius::circular(10)})})));
  const auto boxes = t.findByType("ImageRenderView");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(t.rectOf(boxes[0]).size(), QSizeF(40, 20));
  // Found by what it says to assistive technology.
  const auto labelled = t.findBySemanticsLabel("green flag");
  ASSERT_EQ(labelled.size(), 1u);
  EXPECT_EQ(t.rectOf(labelled[0]), t.rectOf(boxes[0]));
  const QImage img = t.render();
  EXPECT_EQ(img.pixel(1, 1), 0xFF008000u);  // square corner
  EXPECT_EQ(img.pixel(20, 10), 0xFF008000u);
  EXPECT_EQ(qAlpha(img.pixel(41, 1)), 0);    // rounded corner
  EXPECT_EQ(img.pixel(60, 10), 0xFF008000u);
}

TEST(ImageTest, SvgIsDrawnSharpAtTheDeviceSize) {
  Tester t({40, 40}, 2);
  t.mount(align(alignments::topLeft, image(ImageSource::data(kSquareSvg), {.width = 40})));
  const QImage img = t.render();
  ASSERT_EQ(img.width(), 80);
  // The colour boundary at x = 20 logical (40 device) is one device pixel wide.
  EXPECT_EQ(img.pixel(39, 40), 0xFF0000FFu);
  EXPECT_EQ(img.pixel(40, 40), 0xFFFF0000u);
  EXPECT_EQ(img.pixel(79, 79), 0xFFFF0000u);
}

TEST(ImageTest, WhatCannotBeLoadedShowsTheFallbackAndIsLogged) {
  selvane::testing::LogCapture log;
  Tester t({200, 100});
  t.mount(align(alignments::topLeft,
                row({image(ImageSource::file("/nonexistent/flag.png"),
                           {.width = 30, .height = 20, .errorBuilder = [] { return text("no flag"); }}),
                     image(ImageSource::data("<svg broken"), {.width = 24, .height = 24})})));
  EXPECT_EQ(t.findByText("no flag").size(), 1u);
  EXPECT_TRUE(log.contains("🔴 image")) << log.text();
  // The default fallback keeps the requested size, so layouts do not jump.
  const auto boxes = t.findByType("ImageView");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(t.rectOf(boxes[1]).size(), QSizeF(24, 24));
}

TEST(ImageTest, SvgOutsideTinyIsReported) {
  EXPECT_TRUE(svgProblems(kSquareSvg).empty());
  const std::string filtered =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><defs><filter id="f"><feGaussianBlur stdDeviation="2"/></filter>)svg"
      R"svg(</defs><rect width="10" height="10" fill="red" filter="url(#f)"/></svg>)svg";
  EXPECT_FALSE(svgProblems(filtered).empty());
  EXPECT_FALSE(svgProblems("not svg at all").empty());
}

}  // namespace
}  // namespace selvane::ui
