#pragma once

#include <QSizeF>
#include <functional>
#include <string>
#include <vector>

#include "app/shared/meridian/ui/theme_variant.h"
#include "examples/gallery/pages.h"
#include "toolkit/ui/core/view.h"

namespace selvane::gallery {

// One sheet of the design system's views, drawn the same in every variant.
struct DesignSheet {
  std::string name;
  QSizeF size;
  std::function<ui::ViewPtr()> build;  // built inside the variant's scope
};

// Glyphs, text styles, components and shell chrome.
std::vector<DesignSheet> designSheets();

// A sheet in one variant: its scope, on the variant's page background.
ui::ViewPtr designSheetIn(const DesignSheet& sheet, app::meridian::ThemeVariant variant);

// The gallery's design pages: one per sheet, with the four variants to pick
// from (mist for the light gallery, ink for the dark one at first).
std::vector<GalleryPage> designPages();

}  // namespace selvane::gallery
