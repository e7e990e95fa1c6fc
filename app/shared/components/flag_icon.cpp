/*
 * Draws a country flag from SVG text embedded in the program, or a globe when there is none.
 * FlagIcon::build normalises the code with flagKeyOf and looks it up; a hit yields a FlagPainter,
 * which asks flagImage for a bitmap only when it paints. flagImage rasterises on the first request
 * for a code and pixel size and serves later ones from a cache shared by all icons.
 */
#include "app/shared/components/flag_icon.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "app/shared/components/component_style.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app {

namespace {

constexpr double kFlagRadius = 4;
constexpr ui::Color kGlobeBox = kFlagIconStyle.globeBox;
constexpr ui::Color kGlobeInk = kFlagIconStyle.globeInk;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Binary search, so the table must be sorted by code in ascending order; an entry out of order
// could be missed.
const char* svgOf(std::string_view upperCode) {
  const detail::EmbeddedFlag* begin = detail::kEmbeddedFlags;
  const detail::EmbeddedFlag* end = begin + detail::kEmbeddedFlagCount;
  const auto* hit = std::lower_bound(begin, end, upperCode,
                                     [](const detail::EmbeddedFlag& f, std::string_view c) { return f.code < c; });
  // lower_bound gives the first code not less than the one sought, which may be a different one:
  // with only DE and FR in the table, EE lands on FR and is rejected here.
  if (hit == end || std::string_view(hit->code) != upperCode) return nullptr;
  return hit->svg;
}

// Rasterised flags by code and pixel size. Flags are few and small (a few
// codes at three sizes on screen), so nothing is ever dropped.
std::map<std::pair<std::string, int>, QImage>& flagCache() {
  static std::map<std::pair<std::string, int>, QImage> cache;
  return cache;
}

// Draws the flag's image into its box, rounded, at the device's pixel size.
class FlagPainter final : public ui::CustomPainter {
 public:
  explicit FlagPainter(std::string code) : code(std::move(code)) {}
  std::string code;
  void paint(ui::Canvas& canvas, QSizeF size) const override {
    const double scale = canvas.painter().deviceTransform().m11();
    // Rasterising at device pixels keeps the flag sharp: 22 units at scale 1.5 give 33 pixels. A
    // scale of zero or less, as a rotated or mirrored transform can report, counts as 1, and the
    // result is at least 1.
    const int pixels = std::max(1, int(std::lround(size.width() * (scale > 0 ? scale : 1))));
    const QImage img = flagImage(code, pixels);
    if (img.isNull()) return;
    canvas.save();
    ui::Path clip;
    clip.addRRect(QRectF(QPointF(0, 0), size), ui::BorderRadius::circular(kFlagRadius));
    canvas.clipPath(clip);
    canvas.drawImage(img, QRectF(QPointF(0, 0), size));
    canvas.restore();
  }
  // Only the code is compared, because the pixel size is worked out again in every paint.
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override {
    const auto* old = dynamic_cast<const FlagPainter*>(&oldPainter);
    return !old || old->code != code;
  }
};

}  // namespace

std::optional<std::string> flagKeyOf(std::string_view code) {
  while (!code.empty() && isSpace(code.front())) code.remove_prefix(1);
  while (!code.empty() && isSpace(code.back())) code.remove_suffix(1);
  // The length is checked after trimming, so " de" passes and becomes "DE", while "d", "deu" and
  // "d3" give no key.
  if (code.size() != 2 || !isAsciiLetter(code[0]) || !isAsciiLetter(code[1])) return std::nullopt;
  std::string key(code);
  for (char& c : key) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return key;
}

bool hasFlag(std::string_view upperCode) { return svgOf(upperCode) != nullptr; }

QImage flagImage(std::string_view upperCode, int pixels) {
  const char* svg = svgOf(upperCode);
  // Rejected before the cache is touched, so unknown codes and sizes of zero or less never add
  // entries.
  if (!svg || pixels <= 0) return {};
  auto& cache = flagCache();
  const auto key = std::make_pair(std::string(upperCode), pixels);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  QImage img(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QSvgRenderer renderer{QByteArray(svg)};
  if (renderer.isValid()) {
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(QRectF(0, 0, pixels, pixels));
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
  }
  // An SVG that does not parse is stored too, as a transparent image, so it is not parsed again at
  // this size. Returning a QImage is cheap because copies share their pixels.
  cache.emplace(key, img);
  return img;
}

std::size_t flagCacheSize() { return flagCache().size(); }

ui::ViewPtr FlagIcon::build(ui::BuildContext&) const {
  const std::optional<std::string> key = flagKeyOf(code);
  if (key && hasFlag(*key)) {
    return ui::customPaint(std::make_shared<FlagPainter>(*key), nullptr, QSizeF(size, size));
  }
  // Same outer size and corner radius as a flag, so the fallback does not shift a layout; at size
  // 30 the globe is 21.
  return ui::box({.width = size,
                  .height = size,
                  .decoration = ui::BoxDecoration{.color = kGlobeBox,
                                                  .borderRadius = ui::BorderRadius::circular(kFlagRadius)},
                  .alignment = ui::alignments::center},
                 ui::icon(ui::icons::public_, {.size = 0.7 * size, .color = kGlobeInk}));
}

}  // namespace selvane::app
