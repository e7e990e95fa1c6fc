#pragma once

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

}  // namespace selvane::ui
