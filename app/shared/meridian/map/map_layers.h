#pragma once

// The layers of the world map, used by MeridianMap only (and its tests).

#include <QPointF>
#include <QSizeF>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/meridian/core/geo_point.h"
#include "app/shared/meridian/core/map_node.h"
#include "app/shared/meridian/core/meridian_link.h"
#include "app/shared/meridian/map/arc_geometry.h"
#include "app/shared/meridian/map/land_shape.h"
#include "app/shared/meridian/map/map_camera.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/canvas.h"

namespace selvane::app::meridian::map_layers {

using Pins = std::vector<MapNode>;
using Cities = std::vector<GeoPoint>;

// ---------------------------------------------------------------------------
// Land and base layers

// A land shape's paths in the canvas's own form, made when the shape is
// painted: the canvas keeps each long path's flattened outline with it, so the
// land that is filled, stroked three times and glowed again is flattened once.
struct LandPaths {
  ui::Path land;     // every coast ring: the land outline
  ui::Path coasts;   // the coast lines to stroke
  ui::Path lakes;
  ui::Path borders;
  bool hasLakes = false;
};
// The paths of the last shape asked for are kept (UI thread only) until
// forgotten: the painters of a frame share them.
std::shared_ptr<const LandPaths> landPathsFor(const std::shared_ptr<const LandShape>& shape);
// The same, made afresh and kept by no one: for painting on another thread.
std::shared_ptr<const LandPaths> makeLandPaths(const LandShape& shape);
// Lets go of the kept paths of `shape` and their flattened outlines, once its
// layers are painted and will not be painted again soon; a later paint makes
// them again from the shape.
void forgetLandPaths(const std::shared_ptr<const LandShape>& shape);
bool keepsLandPaths(const std::shared_ptr<const LandShape>& shape);

// Shadow, glow, fill, borders, coasts and lakes of one land shape. Without
// paths of its own it paints the kept ones (landPathsFor), asked for only
// when it paints: a painter that a rebuild replaces without a repaint makes
// no paths.
class LandPainter final : public ui::CustomPainter {
 public:
  LandPainter(const MeridianTokens& tokens, std::shared_ptr<const LandShape> shape);
  LandPainter(const MeridianTokens& tokens, std::shared_ptr<const LandShape> shape,
              std::shared_ptr<const LandPaths> paths);
  void paint(ui::Canvas& canvas, QSizeF size) const override;
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;

 private:
  const MeridianTokens* tokens_;
  std::shared_ptr<const LandShape> shape_;
  std::shared_ptr<const LandPaths> paths_;
};

// The sea below everything: a radial gradient, lighter in the middle of the
// dark variants, darker at the edge of mist.
ui::ViewPtr sea(const MeridianTokens& tokens);
ui::Color seaDrop(ui::Color color);
ui::Color seaLift(ui::Color color);

// The soft glow along every coast, drawn over the country dots. It moves with
// the land, so the map keeps it in a layer of its own that a pan only shifts.
class CoastGlowPainter final : public ui::CustomPainter {
 public:
  CoastGlowPainter(const MeridianTokens& tokens, std::shared_ptr<const LandShape> shape);
  CoastGlowPainter(const MeridianTokens& tokens, std::shared_ptr<const LandShape> shape,
                   std::shared_ptr<const LandPaths> paths);
  void paint(ui::Canvas& canvas, QSizeF size) const override;
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;

 private:
  const MeridianTokens* tokens_;
  std::shared_ptr<const LandShape> shape_;
  std::shared_ptr<const LandPaths> paths_;
};

// Where a city's label starts: just right of its cross, or just left of it
// when the label would run past the view's right edge, so it stays whole.
QPointF cityLabelOrigin(QPointF city, QSizeF label, QSizeF view);

// Graticule, country dots, edge gauges, coast glow and cities over the land.
class MapPainter final : public ui::CustomPainter {
 public:
  // All of it, or the parts that keep their place in the view while the land
  // moves below them: what lies under the coast glow (graticule, dots,
  // gauges, the hovered country's name) and what lies over it (cities).
  enum class Part { whole, underGlow, overGlow };
  struct Inputs {
    const MeridianTokens* tokens;
    MapCamera camera;
    std::shared_ptr<const LandShape> land;  // for the coast glow (whole only)
    std::optional<int> hoveredCountry;
    std::string hoveredName;  // the hovered dot's country name, "" for none
    std::shared_ptr<const Cities> cities;
    Part part = Part::whole;
  };
  explicit MapPainter(Inputs inputs);
  void paint(ui::Canvas& canvas, QSizeF size) const override;
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;

 private:
  void paintGraticule(ui::Canvas& canvas) const;
  void paintCountryDots(ui::Canvas& canvas, QSizeF size) const;
  void paintEdgeGauges(ui::Canvas& canvas, QSizeF size) const;
  void paintCoastGlow(ui::Canvas& canvas) const;
  void paintCities(ui::Canvas& canvas, QSizeF size) const;

  Inputs in_;
};

// ---------------------------------------------------------------------------
// Link, pins and markers

// The arc and the pins at its ends, in the look of the link state, with the
// pulse ring on the exit. Its box may cover only part of the view, with its
// top-left corner at `origin` (view coordinates, in which the arc is given).
class LinkPainter final : public ui::CustomPainter {
 public:
  // What the painter draws: all of it, or the map's two layers of it: the
  // arc with the start pin (still during a pulse), and the pulse with the
  // exit pin (the only part a pulse frame repaints).
  enum class Part { whole, arc, exit };
  LinkPainter(const MeridianTokens& tokens, std::optional<ArcGeometry> arc, LinkState link, double progress,
              std::optional<double> pulseRadius, QPointF origin = {}, Part part = Part::whole);
  void paint(ui::Canvas& canvas, QSizeF size) const override;
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;

 private:
  void paintLink(ui::Canvas& canvas) const;
  void paintDashes(ui::Canvas& canvas, double dash, double gap, double opacity) const;
  // A stroke along `path` coloured from `from` at the arc's left to `to` at its right.
  void strokeAcross(ui::Canvas& canvas, const ui::Path& path, ui::Color from, ui::Color to) const;
  void drawPin(ui::Canvas& canvas, QPointF center, ui::Color color, bool live, double ringOpacity) const;

  const MeridianTokens* tokens_;
  std::optional<ArcGeometry> arc_;
  LinkState link_;
  double progress_;
  std::optional<double> pulseRadius_;
  QPointF origin_;
  Part part_;
};

// A soft disc fading out from its centre.
void drawTransparentCircle(ui::Canvas& canvas, QPointF center, ui::Color color, double radius, double opacity);

// One pin per country, the hovered one larger.
class PinsPainter final : public ui::CustomPainter {
 public:
  PinsPainter(const MeridianTokens& tokens, MapCamera camera, std::shared_ptr<const Pins> pins,
              std::optional<std::string> hoveredId);
  void paint(ui::Canvas& canvas, QSizeF size) const override;
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;

 private:
  const MeridianTokens* tokens_;
  MapCamera camera_;
  std::shared_ptr<const Pins> pins_;
  std::optional<std::string> hoveredId_;
};

// The little arrow of the node bubble: two slanted sides over a filled triangle.
class ArrowPainter final : public ui::CustomPainter {
 public:
  ArrowPainter(ui::Color fill, ui::Color border, bool pointsDown) : fill_(fill), border_(border), down_(pointsDown) {}
  void paint(ui::Canvas& canvas, QSizeF size) const override;
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;

 private:
  ui::Color fill_;
  ui::Color border_;
  bool down_;
};

// The self and exit markers: a dot and a card, centred on the position.
ui::ViewPtr marker(const MeridianTokens& tokens, QPointF position, QSizeF viewSize, const std::string& label,
                   const std::string& sub, ui::Color color);
// The chip floating just above the arc's midpoint.
ui::ViewPtr arcChip(const MeridianTokens& tokens, const ArcGeometry& arc, const std::string& label,
                    const std::string& value);
// The bubble of the hovered pin, above it (below when the pin is near the top).
ui::ViewPtr nodeBubble(const MeridianTokens& tokens, const MapNode& pin, const std::string& actionLabel,
                       QPointF position, QSizeF viewSize);

}  // namespace selvane::app::meridian::map_layers
