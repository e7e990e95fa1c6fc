#pragma once

// Our own anti-aliased rasterisers for long paths. Qt 6.4's raster engine
// strokes a wide pen along a dense outline very slowly (hundreds of
// milliseconds for a coastline) and fills it in tens; these take a few.
// The canvas uses them for paths of many elements; everything else goes to
// Qt. Coordinates are device pixels; a pixel's centre is at +0.5.

#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QTransform>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QImage;
class QPainterPath;

namespace selvane::ui {

enum class StrokeCap;

struct Polyline {
  std::vector<QPointF> points;
  // Closed: the last point joins the first (a fill closes every polyline).
  bool closed = false;
};

// Lets the calling thread's fill scratch go (a float per pixel of the largest
// area it has filled, kept so that fills do not allocate); the next fill makes
// it again.
void releaseRasterScratch();

// The path's sub-paths through `transform` as polylines, curves flattened to
// within `tolerance` device pixels. A sub-path counts as closed when it was
// closed or ends where it starts.
std::vector<Polyline> flattenPath(const QPainterPath& path, const QTransform& transform, double tolerance = 0.1);

// Drops the points that move the line by less than `tolerance` (Douglas and
// Peucker); the ends are kept. Long polylines are thinned in parts at once.
void simplifyPolyline(Polyline& line, double tolerance);

// Receives the coverage of one row: pixels [x0, x1) of row y, 0 to 255.
using CoverageSink = std::function<void(int y, int x0, int x1, const std::uint8_t* coverage)>;

// Non-zero fill of the polylines (each one closed), anti-aliased by area,
// limited to `clip`. Each point p is placed at p × scale + offset. A row may
// come in several calls, left to right.
void rasterizeFill(const std::vector<Polyline>& lines, QPointF offset, double scale, QRect clip,
                   const CoverageSink& sink);

// Everything within `width` / 2 of the polylines: a stroke with round
// joins, and the given caps at the ends of open polylines. A pixel's
// coverage follows its centre's distance to the line (one pixel of ramp).
// `width` is in the placed coordinates.
void rasterizeStroke(const std::vector<Polyline>& lines, QPointF offset, double scale, double width, StrokeCap cap,
                     QRect clip, const CoverageSink& sink);

// The same prepared once (segments, the discs along them, tables) and
// rasterised by bands of rows, from several threads at once.
class StrokeRaster {
 public:
  StrokeRaster(const std::vector<Polyline>& lines, QPointF offset, double scale, double width, StrokeCap cap);
  ~StrokeRaster();
  StrokeRaster(const StrokeRaster&) = delete;
  StrokeRaster& operator=(const StrokeRaster&) = delete;
  void rasterize(QRect clip, const CoverageSink& sink) const;

 private:
  struct Data;
  std::unique_ptr<Data> d_;
};

// The bounding box of the placed polylines, grown by `margin`.
QRectF polylineBounds(const std::vector<Polyline>& lines, QPointF offset, double scale, double margin);

// Calls `band` for horizontal bands of `area` (together its rows), at once
// on a few worker threads when the area is large enough to pay for it; the
// caller's thread takes one band. Returns when all are done. Rows never
// depend on each other here, so the result is the same either way.
void forEachBand(QRect area, const std::function<void(QRect band)>& band);
// Calls `part` with 0 … parts − 1, at once on the same workers (the
// caller's thread takes part 0).
void forEachPart(int parts, const std::function<void(int part)>& part);

// Source-over of `premultiplied` (ARGB, premultiplied) scaled by `coverage`
// onto pixels [x0, x1) of `line`, a row of a premultiplied ARGB32 image
// (rows are taken from the image's bits once: bands on other threads must
// not call its non-const members).
void blendCoverageRow(std::uint32_t* line, int x0, int x1, const std::uint8_t* coverage, std::uint32_t premultiplied);

}  // namespace selvane::ui
