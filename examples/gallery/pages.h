#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::gallery {

// The colours a page is drawn in: a light and a dark set.
struct GalleryColors {
  bool dark = false;
  ui::Color background, surface, text, textDim, accent, border;
  static GalleryColors light();
  static GalleryColors darkSet();
};

struct GalleryPage {
  std::string name;
  std::function<ui::ViewPtr(const GalleryColors&)> build;
  // Drawn the same on every machine (the golden images are made of these).
  bool golden = false;
  // Takes the whole page area instead of the fixed page size.
  bool fill = false;
};

// Decoration, shadows, blur, gradients, text and painters.
std::vector<GalleryPage> paintingPages();
// Layout, input, focus, animation and images.
std::vector<GalleryPage> interactivePages();
// Every page, in the gallery's order.
std::vector<GalleryPage> allPages();

// The size the golden images are drawn at.
inline constexpr double kPageWidth = 400, kPageHeight = 300;

}  // namespace selvane::gallery
