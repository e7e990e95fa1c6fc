// The gallery's navigation, overlay, list and component pages against their
// golden images, light and dark. SELVANE_UPDATE_GOLDENS=1 rewrites them (look
// at each image before keeping it).
#include <gtest/gtest.h>

#include <QDir>
#include <cstdlib>

#include "examples/gallery/kit_pages.h"
#include "tests/support/golden_path.h"
#include "toolkit/host/tester.h"

namespace selvane::gallery {
namespace {

// The gallery's two colour sets (as in its pages), spelled out so this test
// needs only the pages it checks.
GalleryColors lightSet() { return {false, 0xFFF4F5F7, 0xFFFFFFFF, 0xFF1A1C1E, 0xFF5F6670, 0xFF2F6FED, 0x1F000000}; }
GalleryColors darkSet() { return {true, 0xFF101214, 0xFF1C1F23, 0xFFE8EAED, 0xFF9AA0A8, 0xFF7AA7FF, 0x33FFFFFF}; }

std::string kitGoldenPath(const std::string& page, bool dark) {
  std::string name = page;
  for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return selvane::testing::goldenPath("kit_" + name + (dark ? "_dark" : "_light"));
}

TEST(KitGoldenTest, PagesMatchTheirImagesInLightAndDark) {
  const bool update = std::getenv("SELVANE_UPDATE_GOLDENS") != nullptr;
  for (const GalleryPage& page : kitPages()) {
    for (bool dark : {false, true}) {
      SCOPED_TRACE(page.name + (dark ? " dark" : " light"));
      ui::Tester t({kKitPageWidth, kKitPageHeight}, 1);
      t.mount(page.build(dark ? darkSet() : lightSet()));
      t.settle();
      const std::string path = kitGoldenPath(page.name, dark);
      if (update) {
        QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
        ASSERT_TRUE(t.savePng(path));
        continue;
      }
      const auto diff = t.compareGolden(path, 2, 40);
      EXPECT_FALSE(diff) << *diff;
    }
  }
}

}  // namespace
}  // namespace selvane::gallery
