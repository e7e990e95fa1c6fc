/*
 * Defines the type scale: each named style passes its weight, size, line height and tracking to
 * t(), which adds the font family and fallbacks. Styles are returned by value, so a caller can
 * change its copy freely.
 */
#include "app/shared/meridian/ui/meridian_type.h"

namespace selvane::app::meridian {

const std::vector<std::string>& meridianFontFallback() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. The order is the order of preference, with the generic family last.
  static const std::vector<std::string> kFallback{"PingFang SC", "Microsoft YaHei", "Noto Sans SC",
                                                   "Source Han Sans SC", "sans-serif"};
  return kFallback;
}

// `height` multiplies the font size: body text at 12.5 × 1.5 gives lines of 18.75. `tracking` is
// extra letter spacing and is 0 when left out, as body and label do.
ui::TextStyle MeridianType::t(int weight, ui::Color color, double size, double height, double tracking) {
  return ui::TextStyle{.color = color,
                       .fontSize = size,
                       .fontWeight = weight,
                       .letterSpacing = tracking,
                       .height = height,
                       .fontFamily = "RaravO",
                       .fontFamilyFallback = meridianFontFallback()};
}

ui::TextStyle MeridianType::display(ui::Color color) { return t(600, color, 38, 1.04, -1.3); }
ui::TextStyle MeridianType::heading(ui::Color color) { return t(600, color, 22, 1.15, -0.5); }
ui::TextStyle MeridianType::title(ui::Color color) { return t(600, color, 16.5, 1.25, -0.15); }
ui::TextStyle MeridianType::body(ui::Color color) { return t(400, color, 12.5, 1.5); }
ui::TextStyle MeridianType::label(ui::Color color) { return t(500, color, 11.5, 1.3); }
ui::TextStyle MeridianType::micro(ui::Color color, double tracking) { return t(600, color, 9.5, 1.2, tracking); }
ui::TextStyle MeridianType::mono(ui::Color color, double size) { return t(600, color, size, 1.2, 0.6); }

}  // namespace selvane::app::meridian
