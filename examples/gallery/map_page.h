#pragma once

#include "examples/gallery/pages.h"

namespace selvane::gallery {

// The world map with a pin per country of the local backend's sample
// catalogue: pan, zoom (wheel, pinch, trackpad), hover and tap pins (a tap
// moves the exit there), and switch the link state.
GalleryPage worldMapPage();

}  // namespace selvane::gallery
