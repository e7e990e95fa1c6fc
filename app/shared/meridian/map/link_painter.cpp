/*
 * Paints what lies above the land: the link's arc with its end pins, the node pins and a small
 * arrow. LinkPainter::paint sets the clip and origin, then paintLink picks the arc's look from the
 * link state and puts the pins on top. Its part setting splits this into two layers, the arc with
 * its start pin and the exit pin with its pulse, or paints both together. The painters hold values
 * and a pointer to the tokens, and shouldRepaint compares them with those of the painter before.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/shared/meridian/map/map_layers.h"

namespace selvane::app::meridian::map_layers {

namespace {

// The number of steps is fixed, so their length follows the arc's: an arc of 440 pixels has steps
// of about 2, and a dash of 4 takes about two of them.
constexpr int kDashSamples = 220;
// The soft discs fade through this stop.
constexpr double kDiscMidStop = 0.442708;
// A disc of opacity 0.16 has 0.1 left at the middle stop.
constexpr double kDiscMidFactor = 0.625;

// A link that is disconnecting is not live: its exit pin already takes the offline colour and the
// small ring, though its arc is still drawn like a connected one.
bool isLive(LinkState link) { return link == LinkState::connected || link == LinkState::connecting; }

ui::Paint stroke(ui::Color color, double width, ui::StrokeCap cap = ui::StrokeCap::butt) {
  return {.color = color, .style = ui::PaintStyle::stroke, .strokeWidth = width, .strokeCap = cap};
}

}  // namespace

// The gradient is laid out in the square around the circle, so its last, fully transparent stop
// falls on the circle's edge and the disc fades out without a rim.
void drawTransparentCircle(ui::Canvas& canvas, QPointF center, ui::Color color, double radius, double opacity) {
  const QRectF square(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
  canvas.drawCircle(center, radius,
                    {.shader = ui::RadialGradient{.radius = 0.5,
                                                  .colors = {color.withOpacity(opacity),
                                                             color.withOpacity(opacity * kDiscMidFactor),
                                                             color.withOpacity(0)},
                                                  .stops = {0, kDiscMidStop, 1}},
                     .shaderRect = square});
}

LinkPainter::LinkPainter(const MeridianTokens& tokens, std::optional<ArcGeometry> arc, LinkState link,
                         double progress, std::optional<double> pulseRadius, QPointF origin, Part part)
    : tokens_(&tokens),
      arc_(std::move(arc)),
      link_(link),
      progress_(progress),
      pulseRadius_(pulseRadius),
      origin_(origin),
      part_(part) {}

bool LinkPainter::shouldRepaint(const ui::CustomPainter& oldPainter) const {
  const auto* old = dynamic_cast<const LinkPainter*>(&oldPainter);
  if (!old) return true;
  // The arc is compared by its values, so an equal arc computed anew causes no repaint. A moving
  // pulse radius does.
  return !(old->link_ == link_ && old->progress_ == progress_ && old->tokens_ == tokens_ &&
           old->pulseRadius_ == pulseRadius_ && old->arc_ == arc_ && old->origin_ == origin_ &&
           old->part_ == part_);
}

void LinkPainter::paint(ui::Canvas& canvas, QSizeF size) const {
  canvas.save();
  // Clipped before the translation, in the layer's own coordinates; the other way round, the clip
  // would shift with the origin.
  canvas.clipRect(QRectF(QPointF(), size));
  canvas.translate(-origin_.x(), -origin_.y());
  paintLink(canvas);
  canvas.restore();
}

// Needs an arc, which paintLink has checked. The gradient spans the box between the arc's two
// ends, not the path given, so the colours stay in place while a partial arc grows.
void LinkPainter::strokeAcross(ui::Canvas& canvas, const ui::Path& path, ui::Color from, ui::Color to) const {
  ui::Paint paint = stroke(to, 2.2, ui::StrokeCap::round);
  // Normalised because an end left of the start would give a negative width and lose the gradient.
  const QRectF span = QRectF(arc_->start(), arc_->end()).normalized();
  // Ends straight above each other leave no width for a gradient: the end colour alone.
  if (span.width() > 0) {
    paint.shader = ui::LinearGradient{.colors = {from, to}};
    paint.shaderRect = span;
  }
  canvas.drawPath(path, paint);
}

void LinkPainter::paintLink(ui::Canvas& canvas) const {
  // Without an arc there are no end points either, so no pins are drawn.
  if (!arc_) return;
  const MeridianTokens& t = *tokens_;
  const ArcGeometry& arc = *arc_;
  const bool live = isLive(link_);
  const ui::Color exit = live ? t.live : t.offline;
  // Returns before the switch, so this layer holds only what belongs to the exit end and does not
  // depend on the progress.
  if (part_ == Part::exit) {
    if (pulseRadius_) {
      drawTransparentCircle(canvas, arc.end(), exit, *pulseRadius_, 0.16);
      canvas.drawCircle(arc.end(), *pulseRadius_, stroke(exit.withOpacity(0.42), 2.4));
    }
    drawPin(canvas, arc.end(), exit, live, live ? 0.4 : 0.25);
    return;
  }
  switch (link_) {
    case LinkState::idle: paintDashes(canvas, 4, 5.5, 0.42); break;
    case LinkState::connecting: {
      // The whole way stays visible as faint dashes under the part already covered.
      paintDashes(canvas, 4, 5.5, 0.3);
      // A progress of 0 still shows a stub of 3 percent, and anything above 1 stops at the full
      // arc.
      const double p = std::clamp(progress_, 0.03, 1.0);
      const ui::Path partial = arc.pathTo(p);
      ui::Paint glow = stroke(t.accent.withOpacity(0.32), 8);
      glow.maskBlurSigma = 7;
      canvas.drawPath(partial, glow);
      strokeAcross(canvas, partial, t.accent.withOpacity(0.35), t.accent);
      // The dot marks the tip. It stops at 0.98, so at full progress it sits just short of the
      // arc's end.
      canvas.drawCircle(arc.at(std::clamp(p, 0.03, 0.98)), 3, {.color = t.accent, .maskBlurSigma = 2.5});
      break;
    }
    case LinkState::connected:
    case LinkState::disconnecting: {
      // Fades every stroke and the arrow head alike: while disconnecting, the glow's 0.22 becomes
      // 0.088.
      const double k = link_ == LinkState::disconnecting ? 0.4 : 1;
      const ui::Path whole = arc.pathTo();
      ui::Paint glow = stroke(t.accent.withOpacity(0.22 * k), 9);
      glow.maskBlurSigma = 8;
      canvas.drawPath(whole, glow);
      strokeAcross(canvas, whole, t.text.withOpacity(0.85 * k), t.accent.withOpacity(k));
      const QPointF mid = arc.at(0.5);
      // The direction is taken from two points close together around the middle. With y growing
      // downwards, an arc running right gives an angle of 0 and one running straight down a
      // quarter turn.
      const QPointF ahead = arc.at(0.53);
      canvas.save();
      canvas.translate(mid.x(), mid.y());
      canvas.rotate(std::atan2(ahead.y() - mid.y(), ahead.x() - mid.x()));
      ui::Path head;
      // The head is drawn pointing along positive x, its tip 5 ahead of the arc's middle and its
      // base 2.5 behind, so the rotation above aims it along the arc.
      head.moveTo(5, 0);
      head.lineTo(-2.5, 3.4);
      head.lineTo(-2.5, -3.4);
      head.close();
      canvas.drawPath(head, {.color = t.accent.withOpacity(k)});
      canvas.restore();
      break;
    }
    case LinkState::failed: {
      // A failed link has one flat colour and no glow; two rings mark the middle in place of the
      // arrow head.
      canvas.drawPath(arc.pathTo(), stroke(t.danger.withOpacity(0.85), 1.6));
      const QPointF mid = arc.at(0.5);
      canvas.drawCircle(mid, 6.5, stroke(t.danger, 1.4));
      canvas.drawCircle(mid, 11.5, stroke(t.danger.withOpacity(0.3), 1.2));
      break;
    }
  }

  // The exit end is left to a painter of the exit part, so the pulse can move without this layer
  // being painted again.
  if (part_ == Part::arc) {
    drawPin(canvas, arc.start(), t.textDim, live, 0.25);
    return;
  }
  if (pulseRadius_) {
    drawTransparentCircle(canvas, arc.end(), exit, *pulseRadius_, 0.16);
    canvas.drawCircle(arc.end(), *pulseRadius_, stroke(exit.withOpacity(0.42), 2.4));
  }
  // The pins come last and cover the arc's ends and the middle of the pulse.
  drawPin(canvas, arc.start(), t.textDim, live, 0.25);
  drawPin(canvas, arc.end(), exit, live, live ? 0.4 : 0.25);
}

void LinkPainter::paintDashes(ui::Canvas& canvas, double dash, double gap, double opacity) const {
  const ArcGeometry& arc = *arc_;
  QPointF prev = arc.at(0);
  // The length walked so far, summed over the straight steps between samples.
  double run = 0;
  for (int i = 1; i <= kDashSamples; ++i) {
    const double t = double(i) / kDashSamples;
    const QPointF q = arc.at(t);
    run += std::hypot(q.x() - prev.x(), q.y() - prev.y());
    // A step is drawn when its end falls within a dash. With 4 and 5.5 the pattern repeats every
    // 9.5: at length 11 the remainder is 1.5 and the step is drawn, at 15 it is 5.5 and the step
    // is left out.
    if (std::fmod(run, dash + gap) < dash) {
      // Dashes gain strength towards the exit: an opacity of 0.42 starts near 0.25 and ends at
      // 0.42, while the width goes from 1 to 1.6.
      canvas.drawLine(prev, q,
                      stroke(tokens_->textDim.withOpacity(opacity * (0.6 + 0.4 * t)), 1 + 0.6 * t,
                             ui::StrokeCap::round));
    }
    // Moves on through gaps too; otherwise the next dash would start at the end of the last one
    // and bridge the gap.
    prev = q;
  }
}

void LinkPainter::drawPin(ui::Canvas& canvas, QPointF center, ui::Color color, bool live, double ringOpacity) const {
  drawTransparentCircle(canvas, center, color, 14, 0.22);
  canvas.drawCircle(center, live ? 9.5 : 6.4, stroke(color.withOpacity(ringOpacity), 1.0));
  canvas.drawCircle(center, 3.2, {.color = color});
}

// ---------------------------------------------------------------------------

PinsPainter::PinsPainter(const MeridianTokens& tokens, MapCamera camera, std::shared_ptr<const Pins> pins,
                         std::optional<std::string> hoveredId)
    : tokens_(&tokens), camera_(camera), pins_(std::move(pins)), hoveredId_(std::move(hoveredId)) {}

bool PinsPainter::shouldRepaint(const ui::CustomPainter& oldPainter) const {
  const auto* old = dynamic_cast<const PinsPainter*>(&oldPainter);
  if (!old) return true;
  // Pins compare by value: the home surface hands in a fresh, usually equal, list on every rebuild.
  const bool samePins = old->pins_ == pins_ || (old->pins_ && pins_ && *old->pins_ == *pins_);
  return !(old->camera_ == camera_) || old->hoveredId_ != hoveredId_ || !samePins || old->tokens_ != tokens_;
}

void PinsPainter::paint(ui::Canvas& canvas, QSizeF size) const {
  if (!pins_) return;
  const MeridianTokens& t = *tokens_;
  for (const MapNode& pin : *pins_) {
    const QPointF p = camera_.project(pin.lat, pin.lon);
    // The largest disc, a hovered one, has a radius of 9 times 1.35, about 12, so a pin more than
    // 20 outside cannot reach into the view.
    if (p.x() < -20 || p.y() < -20 || p.x() > size.width() + 20 || p.y() > size.height() + 20) continue;
    // An id that is not in the list highlights nothing.
    const bool hovered = hoveredId_ && *hoveredId_ == pin.id;
    const double m = hovered ? 1.35 : 1;
    const ui::Color c = pin.status == MapNodeStatus::online ? t.textDim
                        : pin.status == MapNodeStatus::busy ? t.accent
                                                             : t.textMuted;
    const double r = 9 * m;
    canvas.drawCircle(p, r,
                      {.shader = ui::RadialGradient{.radius = 0.5,
                                                    .colors = {c.withOpacity(hovered ? 0.3 : 0.18),
                                                               c.withOpacity(hovered ? 0.19 : 0.11), c.withOpacity(0)},
                                                    .stops = {0, kDiscMidStop, 1}},
                       .shaderRect = QRectF(p.x() - r, p.y() - r, 2 * r, 2 * r)});
    // Hovering turns the ring to the accent colour whatever the status; the dot below keeps the
    // status colour.
    canvas.drawCircle(p, 4.6 * m,
                      stroke(hovered ? t.accent.withOpacity(0.95) : c.withOpacity(0.45), hovered ? 1.5 : 1.0));
    canvas.drawCircle(p, hovered ? 2.6 : 2.1, {.color = c.withOpacity(hovered ? 1.0 : 0.8)});
  }
}

// ---------------------------------------------------------------------------

bool ArrowPainter::shouldRepaint(const ui::CustomPainter& oldPainter) const {
  const auto* old = dynamic_cast<const ArrowPainter*>(&oldPainter);
  return !old || old->fill_ != fill_ || old->border_ != border_ || old->down_ != down_;
}

void ArrowPainter::paint(ui::Canvas& canvas, QSizeF size) const {
  const double w = size.width();
  const double h = size.height();
  ui::Path path;
  // The base is left open: the fill closes it by itself, but the border follows only the two
  // slanted sides. Pointing down in a size of 12 by 6, the tip is at (6, 6).
  if (down_) {
    path.moveTo(0, 0);
    path.lineTo(w / 2, h);
    path.lineTo(w, 0);
  } else {
    path.moveTo(0, h);
    path.lineTo(w / 2, 0);
    path.lineTo(w, h);
  }
  canvas.drawPath(path, {.color = fill_});
  canvas.drawPath(path, stroke(border_, 1));
}

}  // namespace selvane::app::meridian::map_layers
