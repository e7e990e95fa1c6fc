#include "toolkit/ui/paint/path_raster.h"

#include <QImage>
#include <QPainterPath>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <latch>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/pixel_math.h"

namespace selvane::ui {

namespace {

void addCubic(std::vector<QPointF>& out, QPointF p0, QPointF p1, QPointF p2, QPointF p3, double tolerance) {
  // A cubic strays from its chord by at most 1/8 of its second difference
  // over n² steps.
  const double ddx = std::max(std::abs(p0.x() - 2 * p1.x() + p2.x()), std::abs(p1.x() - 2 * p2.x() + p3.x()));
  const double ddy = std::max(std::abs(p0.y() - 2 * p1.y() + p2.y()), std::abs(p1.y() - 2 * p2.y() + p3.y()));
  const double dd = std::hypot(ddx, ddy);
  const int n = std::clamp(int(std::ceil(std::sqrt(0.75 * dd / tolerance))), 1, 1000);
  for (int i = 1; i <= n; ++i) {
    const double t = double(i) / n, u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    out.emplace_back(a * p0.x() + b * p1.x() + c * p2.x() + d * p3.x(), a * p0.y() + b * p1.y() + c * p2.y() + d * p3.y());
  }
}

}  // namespace

std::vector<Polyline> flattenPath(const QPainterPath& path, const QTransform& transform, double tolerance) {
  std::vector<Polyline> out;
  Polyline current;
  auto finish = [&] {
    auto& pts = current.points;
    if (!pts.empty()) {
      if (pts.size() > 1 && pts.front() == pts.back()) current.closed = true;
      out.push_back(std::move(current));
    }
    current = Polyline{};
  };
  const int n = path.elementCount();
  const double m11 = transform.m11(), m12 = transform.m12(), m21 = transform.m21(), m22 = transform.m22();
  const double dx = transform.dx(), dy = transform.dy();
  const bool affine = transform.isAffine();
  auto map = [&](double x, double y) {
    return affine ? QPointF(m11 * x + m21 * y + dx, m12 * x + m22 * y + dy) : transform.map(QPointF(x, y));
  };
  for (int i = 0; i < n; ++i) {
    const QPainterPath::Element& e = path.elementAt(i);
    const QPointF p = map(e.x, e.y);
    switch (e.type) {
      case QPainterPath::MoveToElement:
        finish();
        current.points.push_back(p);
        break;
      case QPainterPath::LineToElement:
        if (current.points.empty()) current.points.push_back(map(0, 0));
        current.points.push_back(p);
        break;
      case QPainterPath::CurveToElement: {
        if (current.points.empty()) current.points.push_back(map(0, 0));
        if (i + 2 >= n) return out;
        const QPainterPath::Element& c2 = path.elementAt(i + 1);
        const QPainterPath::Element& end = path.elementAt(i + 2);
        addCubic(current.points, current.points.back(), p, map(c2.x, c2.y), map(end.x, end.y), tolerance);
        i += 2;
        break;
      }
      case QPainterPath::CurveToDataElement:
        break;
    }
  }
  finish();
  return out;
}

namespace {

// Douglas and Peucker between `first` and `last` (both kept), marking the
// points to keep.
void simplifyRange(const std::vector<QPointF>& pts, std::size_t first, std::size_t last, double tolerance,
                   std::vector<char>& keep) {
  const double tol2 = tolerance * tolerance;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{first, last}};
  while (!stack.empty()) {
    const auto [from, to] = stack.back();
    stack.pop_back();
    // Squared distances to the chord from–to, without a division per point.
    const QPointF a = pts[from], b = pts[to];
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double len2 = dx * dx + dy * dy;
    const double inverse = len2 > 0 ? 1 / len2 : 0;
    double worst = tol2;
    std::size_t at = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
      const double vx = pts[i].x() - a.x(), vy = pts[i].y() - a.y();
      const double along = vx * dx + vy * dy;
      double d;
      if (along <= 0) {
        d = vx * vx + vy * vy;
      } else if (along >= len2) {
        const double wx = pts[i].x() - b.x(), wy = pts[i].y() - b.y();
        d = wx * wx + wy * wy;
      } else {
        const double cross = vx * dy - vy * dx;
        d = cross * cross * inverse;
      }
      if (d > worst) {
        worst = d;
        at = i;
      }
    }
    if (at) {
      keep[at] = 1;
      if (at - from > 1) stack.emplace_back(from, at);
      if (to - at > 1) stack.emplace_back(at, to);
    }
  }
}

// Polylines longer than this are thinned in parts at once (each part keeps
// its ends, so the bound holds as a whole).
constexpr std::size_t kPartPoints = 8192;

}  // namespace

void simplifyPolyline(Polyline& line, double tolerance) {
  auto& pts = line.points;
  if (pts.size() < 3) return;
  std::vector<char> keep(pts.size(), 0);
  const std::size_t parts = std::min<std::size_t>(4, (pts.size() + kPartPoints - 1) / kPartPoints);
  const std::size_t step = (pts.size() - 1 + parts - 1) / parts;
  for (std::size_t k = 0; k <= parts; ++k) keep[std::min(pts.size() - 1, k * step)] = 1;
  if (parts == 1) {
    simplifyRange(pts, 0, pts.size() - 1, tolerance, keep);
  } else {
    forEachPart(int(parts), [&](int k) {
      const std::size_t first = std::size_t(k) * step, last = std::min(pts.size() - 1, first + step);
      if (first < last) simplifyRange(pts, first, last, tolerance, keep);
    });
  }
  std::size_t w = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (keep[i]) pts[w++] = pts[i];
  }
  pts.resize(w);
}

QRectF polylineBounds(const std::vector<Polyline>& lines, QPointF offset, double scale, double margin) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const Polyline& l : lines) {
    for (const QPointF& p : l.points) {
      x0 = std::min(x0, p.x());
      x1 = std::max(x1, p.x());
      y0 = std::min(y0, p.y());
      y1 = std::max(y1, p.y());
    }
  }
  if (x0 > x1) return {};
  return QRectF(QPointF(x0, y0) * scale + offset, QPointF(x1, y1) * scale + offset)
      .adjusted(-margin, -margin, margin, margin);
}

// ---------------------------------------------------------------------------
// Fill: every edge adds its signed area to an accumulation row; a running
// sum along the row then gives the winding-weighted coverage, and non-zero
// is its magnitude capped at 1. Cost: the length of the edges plus the area
// of the shape's rows, whatever the number of edges.

namespace {

struct Accumulator {
  int width = 0;  // cells per row: the clip's width + 2
  int height = 0;
  int words = 0;  // 64-bit words of `touched` per row
  std::vector<float> cells;
  std::vector<std::uint64_t> touched;  // the cells that received area
  std::vector<int> lo, hi;             // the first and last of them per row

  // The cells and bits stay zero between uses: each row is cleared as it
  // is read.
  void reset(int w, int h) {
    width = w + 2;
    height = h;
    words = (width + 63) / 64;
    if (cells.size() < std::size_t(width) * height) cells.assign(std::size_t(width) * height, 0.f);
    if (touched.size() < std::size_t(words) * height) touched.assign(std::size_t(words) * height, 0);
    lo.assign(std::size_t(h), INT_MAX);
    hi.assign(std::size_t(h), -1);
  }

  void mark(int y, int x0, int x1) {
    lo[y] = std::min(lo[y], x0);
    hi[y] = std::max(hi[y], x1);
    std::uint64_t* row = &touched[std::size_t(y) * words];
    for (int x = x0; x <= x1; ++x) row[x >> 6] |= std::uint64_t(1) << (x & 63);
  }

  void add(int y, int x, float v) {
    cells[std::size_t(y) * width + x] += v;
    mark(y, x, x);
  }

  // One edge in the accumulator's coordinates (the clip's top-left at 0).
  void line(double x0, double y0, double x1, double y1) {
    if (y0 == y1) return;
    float dir = 1;
    if (y0 > y1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
      dir = -1;
    }
    if (y1 <= 0 || y0 >= height) return;
    const double dxdy = (x1 - x0) / (y1 - y0);
    const double maxX = width - 2;
    const int yStart = std::max(0, int(std::floor(y0)));
    const int yEnd = std::min(height, int(std::ceil(y1)));
    double x = x0 + (std::max(y0, double(yStart)) - y0) * dxdy;
    for (int y = yStart; y < yEnd; ++y) {
      const double top = std::max(double(y), y0);
      const double bottom = std::min(double(y + 1), y1);
      const double dy = bottom - top;
      const double xNext = x + dxdy * dy;
      const float d = float(dy) * dir;
      const double xa = std::clamp(std::min(x, xNext), 0.0, maxX);
      const double xb = std::clamp(std::max(x, xNext), 0.0, maxX);
      const double xaFloor = std::floor(xa);
      const int xai = int(xaFloor);
      const double xbCeil = std::ceil(xb);
      const int xbi = int(xbCeil);
      if (xbi <= xai + 1) {
        // Within one cell: the part right of the edge's middle.
        const float mid = float(0.5 * (xa + xb) - xaFloor);
        add(y, xai, d - d * mid);
        add(y, xai + 1, d * mid);
      } else {
        // Across cells: the area under the edge in each, as a trapezoid
        // whose slope is 1 / (xb − xa).
        const float s = float(1.0 / (xb - xa));
        const float xaf = float(xa - xaFloor);
        const float a0 = 0.5f * s * (1 - xaf) * (1 - xaf);
        const float xbf = float(xb - xbCeil + 1);
        const float am = 0.5f * s * xbf * xbf;
        add(y, xai, d * a0);
        if (xbi == xai + 2) {
          add(y, xai + 1, d * (1 - a0 - am));
        } else {
          const float a1 = s * (1.5f - xaf);
          add(y, xai + 1, d * (a1 - a0));
          float* row = &cells[std::size_t(y) * width];
          for (int xi = xai + 2; xi < xbi - 1; ++xi) row[xi] += d * s;
          mark(y, xai + 2, xbi - 2);
          const float a2 = a1 + float(xbi - xai - 3) * s;
          add(y, xbi - 1, d * (1 - a2 - am));
        }
        add(y, xbi, d * am);
      }
      x = xNext;
    }
  }
};

// Each thread's fill scratch, kept between fills: sized once to the largest
// area the thread fills (a float per pixel).
thread_local Accumulator fillScratch;

}  // namespace

void releaseRasterScratch() { fillScratch = Accumulator(); }

void rasterizeFill(const std::vector<Polyline>& lines, QPointF offset, double scale, QRect clip,
                   const CoverageSink& sink) {
  const QRect bounds = polylineBounds(lines, offset, scale, 1).toAlignedRect().intersected(clip);
  if (bounds.isEmpty()) return;
  Accumulator& acc = fillScratch;
  acc.reset(bounds.width(), bounds.height());
  const QPointF o = offset - QPointF(bounds.topLeft());
  for (const Polyline& l : lines) {
    const auto& pts = l.points;
    if (pts.size() < 2) continue;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const QPointF a = pts[i] * scale + o;
      const QPointF b = pts[i + 1 < pts.size() ? i + 1 : 0] * scale + o;
      acc.line(a.x(), a.y(), b.x(), b.y());
    }
  }
  // Between the touched cells the running sum stays as it is: only those
  // cells are read, the stretches between them are filled at once.
  std::vector<std::uint8_t> row(std::size_t(acc.width));
  const int last = bounds.width() - 1;
  for (int y = 0; y < acc.height; ++y) {
    if (acc.hi[y] < 0) continue;
    const int x0 = acc.lo[y];
    const int x1 = std::min(acc.hi[y], last);
    float* cells = &acc.cells[std::size_t(y) * acc.width];
    std::uint64_t* bits = &acc.touched[std::size_t(y) * acc.words];
    float sum = 0;
    std::uint8_t value = 0;
    int x = x0;
    for (int w = x0 >> 6; w <= acc.hi[y] >> 6; ++w) {
      std::uint64_t m = bits[w];
      bits[w] = 0;
      while (m) {
        const int cx = (w << 6) + __builtin_ctzll(m);
        m &= m - 1;
        sum += cells[cx];
        cells[cx] = 0;
        if (cx > x1) continue;
        std::memset(row.data() + x, value, std::size_t(cx - x));
        value = std::uint8_t(std::min(1.f, std::abs(sum)) * 255.f + 0.5f);
        row[std::size_t(cx)] = value;
        x = cx + 1;
      }
    }
    if (x <= x1) std::memset(row.data() + x, value, std::size_t(x1 + 1 - x));
    if (x1 >= x0) sink(bounds.top() + y, bounds.left() + x0, bounds.left() + x1 + 1, row.data() + x0);
  }
}

// ---------------------------------------------------------------------------
// Stroke: the band of the pixels whose centres lie within width / 2 of the
// line. Discs centred on the line ("reaches"), half a pixel wider than the
// band and close enough together to cover it, meet each row in one span:
// what the segments next to them may touch. The same discs half a pixel
// narrower than the band lie inside it: what they hold is covered fully.
// Only the pixels touched but not fully covered (the band's edges) measure
// their distance to the segments of the discs over them.

namespace {

// Floor and ceiling by truncation of a shifted value: one conversion, no
// compare (the baseline x86-64 has no rounding instruction). Coordinates
// stay far inside ±2^20.
constexpr double kShift = 1 << 20;
inline int floorInt(double v) { return int(v + kShift) - (1 << 20); }
inline int ceilInt(double v) { return (1 << 20) - int(kShift - v); }

// A flat end: pixels behind the line through (x, y) across (ux, uy) are cut.
struct EndPlane {
  double x, y, ux, uy;
};

struct Segment {
  double ax, ay, bx, by;
  double ux = 0, uy = 0, len = 0;  // unit direction and length
  int startPlane = -1, endPlane = -1;
};

Segment makeSegment(QPointF a, QPointF b) {
  Segment s{a.x(), a.y(), b.x(), b.y()};
  const double dx = b.x() - a.x(), dy = b.y() - a.y();
  s.len = std::hypot(dx, dy);
  if (s.len > 0) {
    s.ux = dx / s.len;
    s.uy = dy / s.len;
  }
  return s;
}

struct Reach {
  double x, y;
  int first, second;  // the segments it stands for; second may be -1
  bool full;          // its inner disc counts as covered (not near a flat end)
  bool cut = false;   // a segment of it is cut by a flat end
};

// Squared distance of (px, py) to a segment.
inline double segmentDistance2(const Segment& s, double px, double py) {
  const double vx = px - s.ax, vy = py - s.ay;
  const double t = std::clamp(vx * s.ux + vy * s.uy, 0.0, s.len);
  const double ex = vx - t * s.ux, ey = vy - t * s.uy;
  return ex * ex + ey * ey;
}

// What flat ends leave of coverage c at (px, py).
inline double cutByEnds(const Segment& s, const std::vector<EndPlane>& planes, double c, double px, double py) {
  for (int i : {s.startPlane, s.endPlane}) {
    if (i < 0) continue;
    const EndPlane& e = planes[std::size_t(i)];
    c = std::min(c, std::clamp((px - e.x) * e.ux + (py - e.y) * e.uy + 0.5, 0.0, 1.0));
  }
  return c;
}

struct StrokeGeometry {
  std::vector<Segment> segments;
  std::vector<EndPlane> planes;
  std::vector<Reach> reaches;
  double step = 1;  // reaches lie at most this far apart along a segment
};

StrokeGeometry strokeGeometry(const std::vector<Polyline>& lines, QPointF offset, double scale, double r,
                              StrokeCap cap) {
  StrokeGeometry g;
  // Two reaches d apart cover the band between them when their radius is
  // sqrt(outer² + d² / 4): a step of sqrt(2 outer) adds a quarter pixel.
  g.step = std::max(1.0, std::sqrt(2 * (r + 0.5)));
  // Room for every segment and reach up front: a map's coasts run to tens of
  // thousands of points, and growing the lists as they fill copies them over
  // and over. A segment has at most len / step + 1 reaches.
  std::size_t points = 0;
  double length = 0;
  for (const Polyline& l : lines) {
    points += l.points.size() + 1;
    for (std::size_t i = 1; i < l.points.size(); ++i) {
      const QPointF d = l.points[i] - l.points[i - 1];
      length += std::hypot(d.x(), d.y());
    }
  }
  // Only a hint: a length that is not finite (a point at infinity) or absurd
  // leaves the lists to grow as before.
  const double alongLines = length * std::abs(scale) / g.step;
  g.segments.reserve(points);
  g.reaches.reserve(2 * points + (alongLines < 1e7 ? std::size_t(alongLines) : 0));
  std::vector<QPointF> pts;
  for (const Polyline& l : lines) {
    pts.clear();
    for (const QPointF& p : l.points) {
      const QPointF q = p * scale + offset;
      if (pts.empty() || q != pts.back()) pts.push_back(q);
    }
    if (pts.empty()) continue;
    const bool closed = l.closed || (pts.size() > 2 && pts.front() == pts.back());
    if (pts.size() == 1) {
      // A dot: only a round cap shows it.
      if (cap == StrokeCap::round && !closed) {
        g.reaches.push_back({pts[0].x(), pts[0].y(), int(g.segments.size()), -1, true});
        g.segments.push_back(makeSegment(pts[0], pts[0]));
      }
      continue;
    }
    if (closed && pts.front() != pts.back()) pts.push_back(pts.front());
    const bool flat = !closed && cap != StrokeCap::round;
    if (!closed && cap == StrokeCap::square) {
      auto extend = [r](QPointF end, QPointF inner) {
        const QPointF d = end - inner;
        return end + d * (r / std::hypot(d.x(), d.y()));
      };
      pts.front() = extend(pts.front(), pts[1]);
      pts.back() = extend(pts.back(), pts[pts.size() - 2]);
    }
    const int first = int(g.segments.size());
    double total = 0;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      g.segments.push_back(makeSegment(pts[i], pts[i + 1]));
      total += g.segments.back().len;
    }
    const int last = int(g.segments.size()) - 1;
    // Flat ends cut the segments within reach of them along the line.
    int startPlane = -1, endPlane = -1;
    if (flat) {
      const Segment& a = g.segments[std::size_t(first)];
      const Segment& b = g.segments[std::size_t(last)];
      startPlane = int(g.planes.size());
      g.planes.push_back({a.ax, a.ay, a.ux, a.uy});
      endPlane = int(g.planes.size());
      g.planes.push_back({b.bx, b.by, -b.ux, -b.uy});
    }
    const double near = r + 1;
    double at = 0;
    for (int i = first; i <= last; ++i) {
      Segment& s = g.segments[std::size_t(i)];
      if (flat && at <= near) s.startPlane = startPlane;
      if (flat && total - at - s.len <= near) s.endPlane = endPlane;
      const int previous = i > first ? i - 1 : closed ? last : -1;
      const int steps = std::max(1, int(std::ceil(s.len / g.step)));
      for (int j = 0; j < steps; ++j) {
        const double d = s.len * j / steps;
        const bool full = !flat || (at + d > near && total - at - d > near);
        g.reaches.push_back({s.ax + s.ux * d, s.ay + s.uy * d, i, j == 0 ? previous : -1, full});
      }
      at += s.len;
    }
    if (!closed) g.reaches.push_back({pts.back().x(), pts.back().y(), last, -1, !flat});
  }
  for (Reach& reach : g.reaches) {
    auto cut = [&](int i) { return i >= 0 && (g.segments[std::size_t(i)].startPlane >= 0 || g.segments[std::size_t(i)].endPlane >= 0); };
    reach.cut = cut(reach.first) || cut(reach.second);
  }
  return g;
}

// One reach's span on one row: it touches pixels [x0, x1]; outside its
// own inner disc, [x0, a1] and [b0, x1] (empty when reversed).
struct Span {
  int item, x0, x1, a1, b0;
};

// Half-widths of the reach discs by a row's distance to the centre. All
// reaches share their radii, so they come from tables, rounded so the outer
// span only grows and the inner one only shrinks.
struct HalfWidths {
  static constexpr int kSteps = 64;  // entries per pixel of distance
  std::vector<float> outer, inner;   // inner < 0: the row misses the inner disc
  void build(double outerRadius, double innerRadius) {
    const int entries = int(std::ceil(outerRadius * kSteps)) + 2;
    outer.resize(std::size_t(entries));
    inner.resize(std::size_t(entries));
    for (int q = 0; q < entries; ++q) {
      const double t = double(q) / kSteps, tu = double(q + 1) / kSteps;
      outer[std::size_t(q)] = float(std::sqrt(std::max(0.0, outerRadius * outerRadius - t * t)) + 1e-4);
      inner[std::size_t(q)] =
          innerRadius > 0 && tu < innerRadius ? float(std::sqrt(innerRadius * innerRadius - tu * tu) - 1e-4) : -1.f;
    }
  }
};

}  // namespace

struct StrokeRaster::Data {
  StrokeGeometry g;
  double r = 0, outer = 0;
  HalfWidths half;
  // Per reach: centre (x less half a pixel), the rows its disc meets.
  std::vector<float> cx, cy;
  std::vector<int> firstRow, lastRow;
  std::vector<std::uint8_t> full;
};

StrokeRaster::StrokeRaster(const std::vector<Polyline>& lines, QPointF offset, double scale, double width,
                           StrokeCap cap)
    : d_(std::make_unique<Data>()) {
  Data& d = *d_;
  d.r = std::max(0.0, width / 2);
  if (d.r <= 0) return;
  d.g = strokeGeometry(lines, offset, scale, d.r, cap);
  d.outer = std::sqrt((d.r + 0.5) * (d.r + 0.5) + d.g.step * d.g.step / 4);
  d.half.build(d.outer, d.r - 0.5);
  const std::size_t n = d.g.reaches.size();
  d.cx.resize(n);
  d.cy.resize(n);
  d.firstRow.resize(n);
  d.lastRow.resize(n);
  d.full.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Reach& reach = d.g.reaches[i];
    d.cx[i] = float(reach.x - 0.5);
    d.cy[i] = float(reach.y);
    d.full[i] = reach.full;
    d.firstRow[i] = ceilInt(reach.y - d.outer - 0.5);
    d.lastRow[i] = floorInt(reach.y + d.outer - 0.5);
  }
}

StrokeRaster::~StrokeRaster() = default;

void rasterizeStroke(const std::vector<Polyline>& lines, QPointF offset, double scale, double width, StrokeCap cap,
                     QRect clip, const CoverageSink& sink) {
  StrokeRaster(lines, offset, scale, width, cap).rasterize(clip, sink);
}

void StrokeRaster::rasterize(QRect clip, const CoverageSink& sink) const {
  const Data& d = *d_;
  if (d.r <= 0 || clip.isEmpty()) return;
  const StrokeGeometry& g = d.g;
  const double r = d.r;
  const HalfWidths& half = d.half;
  const int top = clip.top(), rows = clip.height(), left = clip.left(), cols = clip.width();

  // Reaches by the first row they meet (relative to the clip), in line
  // order within a row; the rows a reach meets follow one another, so each
  // row works through an active list, kept in line order (neighbours in the
  // list overlap, which keeps the union cheap), that drops the reaches left
  // behind and takes on those starting.
  const std::size_t n = g.reaches.size();
  const float leftF = float(left);
  const std::vector<float>& cy = d.cy;
  std::vector<int> lastRow(n), byFirst(n), firstStart(std::size_t(rows) + 1, 0);
  const std::vector<std::uint8_t>& full = d.full;
  for (std::size_t i = 0; i < n; ++i) {
    const int y0 = d.firstRow[i] - top, y1 = d.lastRow[i] - top;
    lastRow[i] = std::min(y1, rows - 1);
    if (y1 < 0 || y0 >= rows || y0 > y1) {
      lastRow[i] = -1;
      continue;
    }
    ++firstStart[std::size_t(std::max(0, y0)) + 1];
  }
  for (int y = 0; y < rows; ++y) firstStart[std::size_t(y) + 1] += firstStart[std::size_t(y)];
  {
    std::vector<int> at(firstStart.begin(), firstStart.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (lastRow[i] < 0) continue;
      byFirst[std::size_t(at[std::size_t(std::max(0, d.firstRow[i] - top))]++)] = int(i);
    }
  }

  std::vector<int> active, nextActive, fullDiff(std::size_t(cols) + 1, 0);
  std::vector<std::uint64_t> edgeBits(std::size_t(cols) / 64 + 1, 0);  // touched, not fully covered
  std::vector<int> edgesBefore(std::size_t(cols) + 1, 0);             // edge pixels left of x, in runs
  std::vector<float> edge(std::size_t(cols), 0.f);
  std::vector<std::uint8_t> coverage(std::size_t(cols), 0);
  struct Run {
    int x0, x1;
  };
  std::vector<Run> pieces, runs;
  std::vector<Span> spans;
  const float* outerHalf = half.outer.data();
  const float* innerHalf = half.inner.data();
  const float lastQ = float(half.outer.size() - 1);
  const int maxX = cols - 1;
  for (int y = 0; y < rows; ++y) {
    // Drop what lies behind, merge in what starts here.
    {
      nextActive.clear();
      const int* in = byFirst.data() + firstStart[std::size_t(y)];
      const int* inEnd = byFirst.data() + firstStart[std::size_t(y) + 1];
      for (int i : active) {
        if (lastRow[std::size_t(i)] < y) continue;
        while (in != inEnd && *in < i) nextActive.push_back(*in++);
        nextActive.push_back(i);
      }
      nextActive.insert(nextActive.end(), in, inEnd);
      std::swap(active, nextActive);
    }
    if (active.empty()) continue;
    const float yc = float(top + y + 0.5);
    // Spans, the touched pixels as their union, and the fully covered ones
    // as counts. Reaches in line order mostly overlap their predecessor, so
    // they merge as they come; the few pieces left are merged once more.
    if (spans.size() < active.size()) spans.resize(active.size());
    Span* out = spans.data();
    int count = 0;
    pieces.clear();
    Run current{0, -1};
    int* diff = fullDiff.data();
    for (int i : active) {
      const int q = int(std::min(lastQ, std::abs(yc - cy[std::size_t(i)]) * float(HalfWidths::kSteps)));
      const float c = d.cx[std::size_t(i)] - leftF, h = outerHalf[q];
      const int x0 = std::max(0, ceilInt(c - h)), x1 = std::min(maxX, floorInt(c + h));
      if (x0 > x1) continue;
      if (x0 <= current.x1 + 1 && x1 >= current.x0 - 1) {
        current.x0 = std::min(current.x0, x0);
        current.x1 = std::max(current.x1, x1);
      } else {
        if (current.x0 <= current.x1) pieces.push_back(current);
        current = {x0, x1};
      }
      Span& o = out[count++];
      o = {i, x0, x1, x1, x1 + 1};
      const float f = innerHalf[q];
      if (f >= 0 && full[std::size_t(i)]) {
        const int f0 = std::max(0, ceilInt(c - f)), f1 = std::min(maxX, floorInt(c + f));
        if (f0 <= f1) {
          ++diff[f0];
          --diff[f1 + 1];
          o.a1 = f0 - 1;
          o.b0 = f1 + 1;
        }
      }
    }
    if (current.x0 <= current.x1) pieces.push_back(current);
    if (count == 0) continue;
    std::sort(pieces.begin(), pieces.end(), [](const Run& a, const Run& b) { return a.x0 < b.x0; });
    runs.clear();
    for (const Run& piece : pieces) {
      if (!runs.empty() && piece.x0 <= runs.back().x1 + 1) {
        runs.back().x1 = std::max(runs.back().x1, piece.x1);
      } else {
        runs.push_back(piece);
      }
    }
    // Inner discs lie inside the touched runs, so their counts start and
    // end at zero in each run.
    int* before = edgesBefore.data();
    std::uint8_t* cov = coverage.data();
    std::uint64_t* bits = edgeBits.data();
    {
      int edges = 0;
      for (const Run& run : runs) {
        int fullCount = 0;
        for (int x = run.x0; x <= run.x1; ++x) {
          fullCount += diff[x];
          diff[x] = 0;
          before[x] = edges;
          cov[x] = fullCount > 0 ? 255 : 0;
          bits[x >> 6] |= std::uint64_t(fullCount == 0) << (x & 63);
          edges += fullCount == 0;
        }
        diff[run.x1 + 1] = 0;
        before[run.x1 + 1] = edges;
      }
      if (edges == 0) {
        for (const Run& run : runs) sink(top + y, left + run.x0, left + run.x1 + 1, cov + run.x0);
        continue;
      }
    }
    // Edge pixels: measured against the segments of every reach over them,
    // outside the reach's own inner disc (inside it they are full).
    const double ycd = top + y + 0.5;
    auto measure = [&](const Reach& reach, int a, int b) {
      for (int w = a >> 6; w <= b >> 6; ++w) {
        std::uint64_t m = bits[w];
        if (!m) continue;
        if (w == a >> 6) m &= ~std::uint64_t(0) << (a & 63);
        if (w == b >> 6 && (b & 63) != 63) m &= (std::uint64_t(1) << ((b & 63) + 1)) - 1;
        while (m) {
          const int x = (w << 6) + __builtin_ctzll(m);
          m &= m - 1;
          float& e = edge[std::size_t(x)];
          if (e >= 1.f) continue;
          const double px = left + x + 0.5;
          const Segment& a = g.segments[std::size_t(reach.first)];
          const Segment* b = reach.second >= 0 ? &g.segments[std::size_t(reach.second)] : nullptr;
          double c;
          if (!reach.cut) {
            double d2 = segmentDistance2(a, px, ycd);
            if (b) d2 = std::min(d2, segmentDistance2(*b, px, ycd));
            c = std::clamp(r + 0.5 - std::sqrt(d2), 0.0, 1.0);
          } else {
            c = cutByEnds(a, g.planes, std::clamp(r + 0.5 - std::sqrt(segmentDistance2(a, px, ycd)), 0.0, 1.0), px, ycd);
            if (b) {
              const double cb = std::clamp(r + 0.5 - std::sqrt(segmentDistance2(*b, px, ycd)), 0.0, 1.0);
              c = std::max(c, cutByEnds(*b, g.planes, cb, px, ycd));
            }
          }
          e = std::max(e, float(c));
        }
      }
    };
    for (const Span* t = out; t != out + count; ++t) {
      const bool leftPart = t->x0 <= t->a1 && before[t->a1 + 1] != before[t->x0];
      const bool rightPart = t->b0 <= t->x1 && before[t->x1 + 1] != before[t->b0];
      if (!leftPart && !rightPart) continue;
      const Reach& reach = g.reaches[std::size_t(t->item)];
      if (leftPart) measure(reach, t->x0, t->a1);
      if (rightPart) measure(reach, t->b0, t->x1);
    }
    for (const Run& run : runs) {
      for (int w = run.x0 >> 6; w <= run.x1 >> 6; ++w) {
        std::uint64_t m = bits[w];
        bits[w] = 0;
        while (m) {
          const int x = (w << 6) + __builtin_ctzll(m);
          m &= m - 1;
          cov[x] = std::uint8_t(edge[std::size_t(x)] * 255.f + 0.5f);
          edge[std::size_t(x)] = 0;
        }
      }
      sink(top + y, left + run.x0, left + run.x1 + 1, cov + run.x0);
    }
  }
}

// ---------------------------------------------------------------------------

namespace {
// Below this many pixels a band is not worth a thread.
constexpr int kMinBandPixels = 128 * 1024;

QThreadPool& bandPool() {
  // Its own pool, so painting never waits behind other work. Leaving one
  // core to the rest of the app.
  static QThreadPool pool;
  static const bool configured = [] {
    pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 3));
    pool.setExpiryTimeout(5000);
    return true;
  }();
  (void)configured;
  return pool;
}
}  // namespace

void forEachPart(int parts, const std::function<void(int part)>& part) {
  if (parts <= 0) return;
  if (parts == 1) {
    part(0);
    return;
  }
  std::latch done(parts - 1);
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(parts));
  QThreadPool& pool = bandPool();
  for (int i = 1; i < parts; ++i) {
    pool.start([&part, &done, &failures, i] {
      try {
        part(i);
      } catch (...) {
        failures[std::size_t(i)] = std::current_exception();
      }
      done.count_down();
    });
  }
  try {
    part(0);
  } catch (...) {
    failures[0] = std::current_exception();
  }
  done.wait();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

void forEachBand(QRect area, const std::function<void(QRect band)>& band) {
  if (area.isEmpty()) return;
  const int most = bandPool().maxThreadCount() + 1;
  const int bands = std::clamp(int(std::int64_t(area.width()) * area.height() / kMinBandPixels), 1, most);
  const int rows = (area.height() + bands - 1) / bands;
  forEachPart(bands, [&](int i) {
    const QRect part(area.left(), area.top() + i * rows, area.width(), std::min(rows, area.height() - i * rows));
    if (!part.isEmpty()) band(part);
  });
}

// ---------------------------------------------------------------------------

namespace {
inline std::uint32_t blendOne(std::uint32_t dst, std::uint32_t color, std::uint32_t c) {
  const std::uint32_t s = c == 255 ? color : scaledChannels(color, c);
  return s + scaledChannels(dst, 255 - (s >> 24));
}

#if defined(__SSE2__)
// v / 255 rounded, for 16-bit lanes holding products of two bytes.
inline __m128i div255(__m128i v) {
  v = _mm_add_epi16(v, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
}

// Two pixels (16-bit lanes) of `color16` scaled by their coverage, over two
// destination pixels.
inline __m128i blendTwo(__m128i dst16, __m128i color16, __m128i cover16) {
  const __m128i src = div255(_mm_mullo_epi16(color16, cover16));
  __m128i alpha = _mm_shufflelo_epi16(src, _MM_SHUFFLE(3, 3, 3, 3));
  alpha = _mm_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
  const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
  return _mm_add_epi16(src, div255(_mm_mullo_epi16(dst16, inverse)));
}
#endif
}  // namespace

void blendCoverageRow(std::uint32_t* line, int x0, int x1, const std::uint8_t* coverage, std::uint32_t color) {
  const bool opaque = (color >> 24) == 0xFF;
  int x = x0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i color16 = _mm_unpacklo_epi8(_mm_set1_epi32(int(color)), zero);
  const __m128i opaque4 = _mm_set1_epi32(int(color));
  for (; x + 4 <= x1; x += 4) {
    std::uint32_t four;
    std::memcpy(&four, coverage + (x - x0), 4);
    if (four == 0) continue;
    __m128i* at = reinterpret_cast<__m128i*>(line + x);
    if (four == 0xFFFFFFFFu && opaque) {
      _mm_storeu_si128(at, opaque4);
      continue;
    }
    // Coverage of each pixel spread over its four channels.
    const __m128i c16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), zero);
    const __m128i c32 = _mm_unpacklo_epi16(c16, c16);
    const __m128i coverLow = _mm_unpacklo_epi32(c32, c32), coverHigh = _mm_unpackhi_epi32(c32, c32);
    const __m128i dst = _mm_loadu_si128(at);
    const __m128i low = blendTwo(_mm_unpacklo_epi8(dst, zero), color16, coverLow);
    const __m128i high = blendTwo(_mm_unpackhi_epi8(dst, zero), color16, coverHigh);
    _mm_storeu_si128(at, _mm_packus_epi16(low, high));
  }
#endif
  for (; x < x1; ++x) {
    const std::uint32_t c = coverage[x - x0];
    if (c == 0) continue;
    line[x] = c == 255 && opaque ? color : blendOne(line[x], color, c);
  }
}

}  // namespace selvane::ui
