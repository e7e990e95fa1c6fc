#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

class QFont;
class QPaintDevice;

namespace selvane::ui {

// The family every style uses unless told otherwise; an alias of the
// project's Latin font, with CJK and colour-emoji fonts after it.
inline constexpr const char* kDefaultFontFamily = "RaravO";

struct TextStyle {
  Color color = kBlack;
  double fontSize = 14;
  int fontWeight = 400;  // 100..900
  double letterSpacing = 0;
  // Line height as a multiple of the font size; none: the font's own.
  std::optional<double> height;
  std::string fontFamily = kDefaultFontFamily;
  std::vector<std::string> fontFamilyFallback;
  bool italic = false;
  bool lineThrough = false;
  bool underline = false;

  bool operator==(const TextStyle&) const = default;
};

enum class TextAlign { left, right, center, start, end };

struct TextOptions {
  TextAlign align = TextAlign::start;
  std::optional<int> maxLines;
  // Ends the last line with "…" when the text is cut by maxLines or width.
  bool ellipsis = false;
  bool softWrap = true;
  bool selectable = false;
};

struct TextSpan {
  std::string text;
  std::optional<TextStyle> style;  // none: the paragraph's style
  std::function<void()> onTap;
};

// Plain text: outside texts (push messages, backend texts) always go here.
ViewPtr text(std::string content, TextStyle style = {}, TextOptions options = {});
// One wrapping paragraph of styled spans; spans with onTap react to taps.
ViewPtr richText(std::vector<TextSpan> spans, TextStyle style = {}, TextOptions options = {});

struct TextMetrics {
  double width = 0;   // the longest line
  double height = 0;  // all lines
  int lineCount = 0;
  std::vector<double> baselines;  // from the top, one per line
  bool didExceedMaxLines = false;
};
// Whether `box` is a paragraph whose text did not fit as laid out: lines
// past its maxLines, an ellipsis put in, or an unwrapped line wider than
// the room it was given. False for any other box.
bool paragraphWasCut(const class RenderBox& box);
// How many paragraphs were laid out afresh (shaped) so far, in this process:
// for tests and benchmarks of what a change costs.
std::uint64_t paragraphsShaped();
TextMetrics measureText(const std::string& content, const TextStyle& style, double maxWidth = 1e9,
                        TextOptions options = {});

// The Qt font of a style: the family, its fallbacks and the project's
// (Latin, CJK, colour emoji), a point size at a fixed 96 DPI (so fractional
// pixel sizes survive), weight, italic, strike-through, underline and letter
// spacing, no hinting. `scale` enlarges size and spacing (paragraphs with
// fractional sizes are laid out larger and drawn scaled back).
QFont toQFont(const TextStyle& style, double scale = 1);
// The device text is measured on: a raster image at 96 DPI, as painted.
QPaintDevice& textMeasureDevice();

// Registers the family alias and fallbacks; call once after the Qt
// application exists (the hosts do).
void installFonts();
// Points fontconfig at the project's font list (call before the Qt
// application is made) unless FONTCONFIG_FILE is already set.
void useProjectFontConfig();

}  // namespace selvane::ui
