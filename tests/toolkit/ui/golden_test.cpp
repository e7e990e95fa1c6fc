// The gallery's painting pages against their golden images, light and dark,
// drawn with the project's fonts only. SELVANE_UPDATE_GOLDENS=1 rewrites the
// images (look at each one before keeping it).
#include <gtest/gtest.h>

#include <QDir>
#include <cstdlib>

#include "examples/gallery/pages.h"
#include "tests/support/golden_path.h"
#include "tests/support/log_capture.h"
#include "toolkit/host/tester.h"

namespace selvane::ui {
namespace {

TEST(GoldenTest, GalleryPagesMatchTheirImages) {
  const bool update = std::getenv("SELVANE_UPDATE_GOLDENS") != nullptr;
  int checked = 0;
  for (const auto& page : gallery::paintingPages()) {
    ASSERT_TRUE(page.golden);
    for (bool dark : {false, true}) {
      SCOPED_TRACE(page.name + (dark ? " dark" : " light"));
      Tester t({gallery::kPageWidth, gallery::kPageHeight});
      t.mount(page.build(dark ? gallery::GalleryColors::darkSet() : gallery::GalleryColors::light()));
      t.settle();
      QString name = QString::fromStdString(page.name).toLower();
      const std::string path =
          selvane::testing::goldenPath("gallery_" + name.toStdString() + (dark ? "_dark" : "_light"));
      if (update) {
        QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
        ASSERT_TRUE(t.savePng(path));
        continue;
      }
      // Anti-aliasing may differ by a step on a few edge pixels.
      EXPECT_EQ(t.compareGolden(path, 3, 40), std::nullopt);
      ++checked;
    }
  }
  if (!update) {
    EXPECT_EQ(checked, 12);
  }
}

TEST(GoldenTest, EveryGalleryPageBuildsWithoutErrors) {
  for (const auto& page : gallery::allPages()) {
    SCOPED_TRACE(page.name);
    selvane::testing::LogCapture log;
    Tester t({gallery::kPageWidth * 1.5, gallery::kPageHeight * 1.5});
    t.mount(page.build(gallery::GalleryColors::light()));
    t.pump(std::chrono::milliseconds(500));
    for (const auto& line : log.lines()) {
      // The images page shows the fallback of a missing file on purpose.
      if (line.find("🔴") != std::string::npos && line.find("nonexistent") == std::string::npos) {
        ADD_FAILURE() << line;
      }
    }
  }
}

}  // namespace
}  // namespace selvane::ui
