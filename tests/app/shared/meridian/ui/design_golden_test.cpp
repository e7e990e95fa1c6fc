// The design system's sheets (glyphs, text styles, components, shell chrome)
// against their golden images in each of the four variants.
// SELVANE_UPDATE_GOLDENS=1 rewrites them (look at each image before keeping it).
#include <gtest/gtest.h>

#include <QDir>
#include <chrono>
#include <cstdlib>

#include "examples/gallery/design_pages.h"
#include "tests/support/golden_path.h"
#include "toolkit/host/tester.h"

namespace selvane::gallery {
namespace {

using app::meridian::ThemeVariant;

std::string designGoldenPath(const std::string& sheet, ThemeVariant variant) {
  return selvane::testing::goldenPath("design_" + sheet + "_" + std::string(app::meridian::nameOf(variant)));
}

TEST(DesignGoldenTest, SheetsMatchTheirImagesInEveryVariant) {
  const bool update = std::getenv("SELVANE_UPDATE_GOLDENS") != nullptr;
  for (const DesignSheet& sheet : designSheets()) {
    for (ThemeVariant variant : app::meridian::kThemeVariants) {
      SCOPED_TRACE(sheet.name + " " + std::string(app::meridian::nameOf(variant)));
      ui::Tester t(sheet.size, 1);
      t.mount(designSheetIn(sheet, variant));
      // The connecting orb spins for ever: draw it at a fixed moment.
      t.pump(std::chrono::milliseconds(250));
      if (sheet.name == "chrome") {
        // The windows caption's close button under the mouse.
        t.hover(t.centerOf(t.one(t.findBySemanticsLabel("Close"))));
        t.pump(std::chrono::milliseconds(50));
      }
      const std::string path = designGoldenPath(sheet.name, variant);
      if (update) {
        QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
        ASSERT_TRUE(t.savePng(path));
        continue;
      }
      const auto diff = t.compareGolden(path, 3, 40);
      EXPECT_FALSE(diff) << *diff;
    }
  }
}

}  // namespace
}  // namespace selvane::gallery
