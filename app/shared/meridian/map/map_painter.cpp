/*
 * Paints the parts of the map that depend on the view's camera: grid lines and dots, country dots,
 * degree gauges and city crosses, plus the soft glow along the coast. MapPainter::paint clips to
 * the view and lets in_.part choose the steps. Part::whole draws everything in one pass with the
 * glow before the cities; underGlow and overGlow draw what lies on either side of it, so that a
 * CoastGlowPainter can be stacked between them. Positions come from in_.camera, and shouldRepaint
 * compares the inputs of two painters to decide whether a picture can stay.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "app/shared/meridian/map/country_dots.h"
#include "app/shared/meridian/map/map_layers.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::meridian::map_layers {

namespace {

// Grid dots stay clear of the edges and of the middle of the view.
constexpr double kGridDotEdge = 12;
constexpr double kGridDotCentre = 56;
constexpr double kGridDotRadius = 1.2;
constexpr double kGraticuleLat = 84;

constexpr double kDotEdge = 4;
constexpr double kLabelGap = 10;

constexpr double kGaugeEdge = 26;
constexpr double kLatGaugeSpacing = 16;
constexpr double kLonGaugeEdge = 34;
constexpr double kLonGaugeSpacing = 34;

constexpr double kCoastGlowWidth = 7;
constexpr double kCoastGlowSigma = 4;

constexpr double kCityEdge = 10;
constexpr double kCityCross = 3;

// Holds for negative degrees too, since -30 % 30 is 0 in C++.
bool isMultiple(int value, int of) { return value % of == 0; }

// The gauges' labels are a small fixed set laid out on every frame of a pan;
// their sizes do not depend on the colour, so they are measured once.
QSizeF labelSize(const std::string& label, const ui::TextStyle& style) {
  static std::map<std::pair<std::string, double>, QSizeF> sizes;
  const auto key = std::make_pair(label, style.fontSize);
  auto it = sizes.find(key);
  if (it == sizes.end()) {
    const ui::TextMetrics m = ui::measureText(label, style);
    it = sizes.emplace(key, QSizeF(m.width, m.height)).first;
  }
  return it->second;
}

}  // namespace

QPointF cityLabelOrigin(QPointF city, QSizeF label, QSizeF view) {
  constexpr double kGap = 6;
  constexpr double kInset = 4;
  // Right of the cross unless that runs past the view's edge; then left of it.
  double x = city.x() + kGap;
  // In a view 400 wide, a city at x 370 with a label 40 wide would end at 416, past 396, so the
  // label starts at 324 instead.
  if (x + label.width() > view.width() - kInset) x = city.x() - kGap - label.width();
  // A label wider than the room on either side still starts inside the view.
  x = std::max(kInset, std::min(x, view.width() - kInset - label.width()));
  return {x, city.y() - 4};
}

MapPainter::MapPainter(Inputs inputs) : in_(std::move(inputs)) {}

bool MapPainter::shouldRepaint(const ui::CustomPainter& oldPainter) const {
  const auto* old = dynamic_cast<const MapPainter*>(&oldPainter);
  if (!old) return true;
  // The pointers are compared first because it is cheap; a new list with equal cities then still
  // counts as the same. Two null lists match, while one null list against a real one forces a
  // repaint.
  const bool sameCities = old->in_.cities == in_.cities ||
                          (old->in_.cities && in_.cities && *old->in_.cities == *in_.cities);
  // Tokens and land are compared by address, so a change made inside the same object would not
  // cause a repaint.
  return old->in_.tokens != in_.tokens || !(old->in_.camera == in_.camera) || old->in_.land != in_.land ||
         old->in_.hoveredCountry != in_.hoveredCountry || old->in_.hoveredName != in_.hoveredName ||
         !sameCities || old->in_.part != in_.part;
}

void MapPainter::paint(ui::Canvas& canvas, QSizeF size) const {
  canvas.save();
  // Grid lines run from one end of the world to the other, often far outside the view, and the
  // clip cuts them off. The surrounding save and restore keep it from reaching later painters.
  canvas.clipRect(QRectF(QPointF(), size));
  if (in_.part != Part::overGlow) {
    paintGraticule(canvas);
    paintCountryDots(canvas, size);
    paintEdgeGauges(canvas, size);
  }
  // With the split parts the glow is left to a separate painter, so drawing it here as well would
  // double it.
  if (in_.part == Part::whole) paintCoastGlow(canvas);
  if (in_.part != Part::underGlow) paintCities(canvas, size);
  canvas.restore();
}

void MapPainter::paintGraticule(ui::Canvas& canvas) const {
  const MeridianTokens& t = *in_.tokens;
  const MapCamera& cam = in_.camera;
  const ui::Paint minor{.color = t.gridMinor, .style = ui::PaintStyle::stroke, .strokeWidth = 1.0};
  const ui::Paint major{.color = t.gridMajor, .style = ui::PaintStyle::stroke, .strokeWidth = 1.0};
  for (int lon = -180; lon <= 180; lon += 10) {
    // One straight segment per meridian is enough only while the camera projects meridians as
    // straight lines; the same goes for the parallels below.
    canvas.drawLine(cam.project(kGraticuleLat, lon), cam.project(-kGraticuleLat, lon),
                    isMultiple(lon, 30) ? major : minor);
  }
  for (int lat = -80; lat <= 80; lat += 10) {
    canvas.drawLine(cam.project(lat, -180), cam.project(lat, 180), isMultiple(lat, 30) ? major : minor);
  }
  const QSizeF view = cam.size();
  const QPointF centre(view.width() / 2, view.height() / 2);
  const ui::Paint dot{.color = t.gridMajor};
  // Dots mark crossings of major lines only: 11 longitudes by 5 latitudes, at most 55 dots.
  for (int lon = -150; lon <= 150; lon += 30) {
    for (int lat = -60; lat <= 60; lat += 30) {
      const QPointF p = cam.project(lat, lon);
      if (p.x() < kGridDotEdge || p.y() < kGridDotEdge || p.x() > view.width() - kGridDotEdge ||
          p.y() > view.height() - kGridDotEdge) {
        continue;
      }
      // In a 400 by 300 view the centre is (200, 150); a crossing at (240, 180) is 50 px away and
      // is dropped.
      if (std::hypot(p.x() - centre.x(), p.y() - centre.y()) < kGridDotCentre) continue;
      canvas.drawCircle(p, kGridDotRadius, dot);
    }
  }
}

void MapPainter::paintCountryDots(ui::Canvas& canvas, QSizeF size) const {
  const MeridianTokens& t = *in_.tokens;
  for (std::size_t i = 0; i < kCountryDotCount; ++i) {
    const auto where = countryDotPosition(i);
    if (!where) continue;
    const QPointF p = in_.camera.project(where->lat, where->lon);
    if (p.x() < kDotEdge || p.y() < kDotEdge || p.x() > size.width() - kDotEdge || p.y() > size.height() - kDotEdge) {
      continue;
    }
    // The dot's index doubles as the country's id, so skipped entries must not shift the count.
    const bool hovered = in_.hoveredCountry && *in_.hoveredCountry == int(i);
    canvas.drawCircle(p, hovered ? 3.6 : 2.4, {.color = hovered ? t.accent : t.text.withOpacity(0.82)});
    canvas.drawCircle(p, hovered ? 7 : 4.6, {.color = hovered ? t.accent.withOpacity(0.22) : t.text.withOpacity(0.18)});
    if (!hovered || in_.hoveredName.empty()) continue;
    const ui::TextStyle style = MeridianType::mono(t.text, 11);
    const ui::TextMetrics m = ui::measureText(in_.hoveredName, style);
    // In a view 400 wide with a name 60 wide, the label flips to the left once the dot passes x
    // 316. At 320 the text starts at 250 and its box spans 245 to 315, clear of the dot's centre.
    const double lx = p.x() > size.width() - m.width - 24 ? p.x() - m.width - kLabelGap : p.x() + kLabelGap;
    canvas.drawRRect(QRectF(lx - 5, p.y() - m.height / 2 - 2, m.width + 10, m.height + 4),
                     ui::BorderRadius::circular(4), {.color = t.surface.withOpacity(0.92)});
    canvas.drawText(in_.hoveredName, style, QPointF(lx, p.y() - m.height / 2));
  }
}

void MapPainter::paintEdgeGauges(ui::Canvas& canvas, QSizeF size) const {
  const MeridianTokens& t = *in_.tokens;
  const ui::TextStyle style = MeridianType::mono(t.textMuted.withOpacity(t.isLight() ? 1.0 : 0.9), 8.5);
  const ui::Paint tick{.color = t.gridMajor, .style = ui::PaintStyle::stroke, .strokeWidth = 0};  // hairline
  // Far enough outside the view that the first tick in range always passes the spacing test.
  double last = -100;
  for (int lat = -80; lat <= 80; lat += 10) {
    const double y = in_.camera.project(lat, -180).y();
    // The distance is taken from the last tick drawn, not the last one tried. If 10 degrees span
    // 10 px, every second tick is drawn, 20 px apart.
    if (y < kGaugeEdge || y > size.height() - kGaugeEdge || std::abs(y - last) < kLatGaugeSpacing) continue;
    last = y;
    canvas.drawLine({10, y}, {18, y}, tick);
    // The sign becomes the letter: -80 reads 80°S, and the equator counts as north.
    const std::string label = std::to_string(std::abs(lat)) + "°" + (lat >= 0 ? "N" : "S");
    canvas.drawText(label, style, QPointF(21, y - labelSize(label, style).height() / 2));
  }
  // Reset, or the last latitude's y would be compared with the first longitude's x and could
  // suppress that tick.
  last = -100;
  for (int lon = -180; lon <= 180; lon += 10) {
    const double x = in_.camera.project(0, lon).x();
    if (x < kLonGaugeEdge || x > size.width() - kLonGaugeEdge || std::abs(x - last) < kLonGaugeSpacing) continue;
    last = x;
    canvas.drawLine({x, size.height() - 18}, {x, size.height() - 10}, tick);
    const std::string label = std::to_string(std::abs(lon)) + "°" + (lon >= 0 ? "E" : "W");
    canvas.drawText(label, style, QPointF(x - labelSize(label, style).width() / 2, size.height() - 6));
  }
}

// Shared by both painters so that the glow looks the same whether painted in one pass or as its
// own layer.
static void drawCoastGlow(ui::Canvas& canvas, const MeridianTokens& tokens, const LandPaths& paths) {
  canvas.drawPath(paths.land, {.color = tokens.coastGlow,
                               .style = ui::PaintStyle::stroke,
                               .strokeWidth = kCoastGlowWidth,
                               .maskBlurSigma = kCoastGlowSigma});
}

void MapPainter::paintCoastGlow(ui::Canvas& canvas) const {
  // The paths are dereferenced unchecked, so Part::whole needs land. The other parts never get
  // here and may carry a null land.
  drawCoastGlow(canvas, *in_.tokens, *landPathsFor(in_.land));
}

// Keeps only the address of the tokens, which must therefore outlive the painter; the shape is
// shared.
CoastGlowPainter::CoastGlowPainter(const MeridianTokens& tokens, std::shared_ptr<const LandShape> shape)
    : tokens_(&tokens), shape_(std::move(shape)) {}

CoastGlowPainter::CoastGlowPainter(const MeridianTokens& tokens, std::shared_ptr<const LandShape> shape,
                                   std::shared_ptr<const LandPaths> paths)
    : tokens_(&tokens), shape_(std::move(shape)), paths_(std::move(paths)) {}

bool CoastGlowPainter::shouldRepaint(const ui::CustomPainter& oldPainter) const {
  const auto* old = dynamic_cast<const CoastGlowPainter*>(&oldPainter);
  return !old || old->tokens_ != tokens_ || old->shape_ != shape_;
}

void CoastGlowPainter::paint(ui::Canvas& canvas, QSizeF) const {
  // Paths handed to the constructor take precedence; otherwise they are looked up from the shape
  // when painting.
  drawCoastGlow(canvas, *tokens_, *(paths_ ? paths_ : landPathsFor(shape_)));
}

void MapPainter::paintCities(ui::Canvas& canvas, QSizeF size) const {
  // A missing list is allowed and draws nothing.
  if (!in_.cities) return;
  const MeridianTokens& t = *in_.tokens;
  const ui::Paint cross{.color = t.textMuted.withOpacity(0.55), .style = ui::PaintStyle::stroke, .strokeWidth = 0};  // hairline
  const ui::TextStyle style = MeridianType::micro(t.textMuted);
  for (const GeoPoint& city : *in_.cities) {
    const QPointF p = in_.camera.project(city.lat, city.lon);
    if (p.x() < kCityEdge || p.y() < kCityEdge || p.x() > size.width() - kCityEdge ||
        p.y() > size.height() - kCityEdge) {
      continue;
    }
    canvas.drawLine({p.x() - kCityCross, p.y()}, {p.x() + kCityCross, p.y()}, cross);
    canvas.drawLine({p.x(), p.y() - kCityCross}, {p.x(), p.y() + kCityCross}, cross);
    canvas.drawText(city.label, style, cityLabelOrigin(p, labelSize(city.label, style), size));
  }
}

}  // namespace selvane::app::meridian::map_layers
