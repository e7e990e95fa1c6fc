#pragma once

#include <QRect>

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

}  // namespace selvane::ui
