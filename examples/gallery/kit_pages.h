#pragma once

#include <vector>

#include "examples/gallery/pages.h"

namespace selvane::gallery {

// Navigation, overlays, lists and the stock components, each a small app of
// its own (theme, navigator, messenger) in the page's light or dark set.
std::vector<GalleryPage> kitPages();

// The size these pages are drawn at (they need more room than the others).
inline constexpr double kKitPageWidth = 390, kKitPageHeight = 640;

}  // namespace selvane::gallery
