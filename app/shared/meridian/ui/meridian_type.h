#pragma once

#include <string>
#include <vector>

#include "toolkit/ui/paint/color.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::meridian {

// The fallbacks after "RaravO", for Chinese and generic sans-serif text.
const std::vector<std::string>& meridianFontFallback();

// The one type scale of the Radizuzo look. The caller always passes the
// colour, a token of the set in force. Every style has tabular figures:
// "RaravO" sets its digits on equal widths, so counters do not jitter.
// Adjust a style by copying it and changing single fields; copies keep the
// family and fallbacks.
class MeridianType {
 public:
  static ui::TextStyle display(ui::Color color);  // 600, 38, ×1.04, −1.3
  static ui::TextStyle heading(ui::Color color);  // 600, 22, ×1.15, −0.5
  static ui::TextStyle title(ui::Color color);    // 600, 16.5, ×1.25, −0.15
  static ui::TextStyle body(ui::Color color);     // 400, 12.5, ×1.5
  static ui::TextStyle label(ui::Color color);    // 500, 11.5, ×1.3
  static ui::TextStyle micro(ui::Color color, double tracking = 0.02);  // 600, 9.5, ×1.2
  static ui::TextStyle mono(ui::Color color, double size);            // 600, ×1.2, 0.6

 private:
  static ui::TextStyle t(int weight, ui::Color color, double size, double height, double tracking = 0);
};

}  // namespace selvane::app::meridian
