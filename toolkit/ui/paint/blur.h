#pragma once

#include <QPoint>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QImage;

namespace selvane::ui {

// A box shadow's blur is given as a radius; blurs elsewhere as sigma.
// sigma = radius × 0.57735 + 0.5 (the convention of the drawing libraries
// the views were written against).
double blurRadiusToSigma(double radius);

// Blurs a premultiplied ARGB image in place with a Gaussian of `sigma`
// device pixels (three box passes per axis; large sigmas blur a
// downsampled copy).
void gaussianBlur(QImage& image, double sigma);

// Blurs the pixels of `area` of `source` (edges clamped to `area`) and
// returns the part `target` of the result; only that part is computed at
// full resolution. Rectangles in pixels of `source`.
QImage blurRegion(const QImage& source, QRect area, QRect target, double sigma);
// The same into `out`, whose pixels are reused when it has the right size.
void blurRegion(const QImage& source, QRect area, QRect target, double sigma, QImage& out);

// The blur of `area` of `source` (edges clamped to it), worked out once and
// written out by parts: a backdrop filter writes most of a panel straight
// into the frame and only cuts its rounded edges apart.
class RegionBlur {
 public:
  RegionBlur(const QImage& source, QRect area, double sigma);
  ~RegionBlur();
  RegionBlur(const RegionBlur&) = delete;
  RegionBlur& operator=(const RegionBlur&) = delete;
  QRect area() const;
  // Writes the blurred pixels of `part` (pixels of the source, inside the
  // area) into premultiplied ARGB `out`, `part`'s top-left corner at `at`.
  void write(QRect part, QImage& out, QPoint at) const;

 private:
  void compute(const QImage& image, QRect area, double sigma);
  struct Data;
  std::unique_ptr<Data> d_;
};

// A one-channel coverage mask (0 to 255) at 1 / `factor` of the device
// resolution: value (i, j) is the mean of the factor × factor block of
// device pixels whose top-left corner is origin + factor × (i, j). A shape
// rasterised by area straight at that size is its downsampled copy.
struct CoverageMask {
  QPoint origin;
  int factor = 1;
  int width = 0, height = 0;
  std::vector<float> values;
};

// The factor a blur of `sigma` device pixels works at: 1, 2, 4 or 8.
int blurFactor(double sigma);

// Blurs the mask with a Gaussian of `sigma` device pixels (less what its
// block averaging already blurred).
void blurMask(CoverageMask& mask, double sigma);

// The mask at device resolution over `target` (bilinear between values),
// one row at a time, 0 to 255.
void maskRows(const CoverageMask& mask, QRect target, const std::function<void(int y, const std::uint8_t*)>& row);

}  // namespace selvane::ui
