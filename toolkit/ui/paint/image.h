#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ui/core/geometry.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::ui {

// Where an image comes from: a file (PNG, JPEG or SVG, told by its content)
// or bytes in memory.
struct ImageSource {
  std::string path;
  std::string bytes;
  static ImageSource file(std::string path) { return {std::move(path), {}}; }
  static ImageSource data(std::string bytes) { return {{}, std::move(bytes)}; }
};

struct ImageOptions {
  // One side given: the other follows the image's aspect ratio. None: the
  // image's own size (an SVG's view box), within the constraints.
  std::optional<double> width, height;
  BoxFit fit = BoxFit::contain;
  Alignment alignment = alignments::center;
  // Rounded (anti-aliased) clip of the box; `oval` clips to its ellipse.
  BorderRadius borderRadius;
  bool oval = false;
  // Replaces an image that cannot be loaded; none: a quiet grey box of the
  // same size.
  std::function<ViewPtr()> errorBuilder;
  std::string semanticLabel;
};

// Shows an image. Decoded images are cached by source; an SVG is rendered at
// the device size it is shown at.
ViewPtr image(ImageSource source, ImageOptions options = {});

// What in an SVG document lies outside what Qt draws (SVG Tiny 1.2): the
// renderer's complaints while loading it. Empty when it draws as written.
std::vector<std::string> svgProblems(const std::string& svg);

}  // namespace selvane::ui
