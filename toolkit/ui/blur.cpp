#include "toolkit/ui/blur.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace selvane::ui {

double blurRadiusToSigma(double radius) { return radius > 0 ? radius * 0.57735 + 0.5 : 0; }

namespace {

// Box sizes whose three passes approximate a Gaussian of sigma.
void boxesForGauss(double sigma, int sizes[3]) {
  const double wIdeal = std::sqrt(12 * sigma * sigma / 3 + 1);
  int wl = int(std::floor(wIdeal));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double mIdeal = (12 * sigma * sigma - 3 * wl * wl - 4 * 3 * wl - 3 * 3) / (-4.0 * wl - 4);
  const int m = int(std::lround(mIdeal));
  for (int i = 0; i < 3; ++i) sizes[i] = i < m ? wl : wu;
}

// One box pass along rows of `src` into `dst` (both w×h, 4 channels),
// edges clamped.
void boxPass(const std::uint32_t* src, std::uint32_t* dst, int w, int h, int r, bool horizontal) {
  const int lines = horizontal ? h : w;
  const int len = horizontal ? w : h;
  const int stride = horizontal ? 1 : w;
  const int lineStep = horizontal ? w : 1;
  const double inv = 1.0 / (2 * r + 1);
  for (int line = 0; line < lines; ++line) {
    const std::uint32_t* s = src + line * lineStep;
    std::uint32_t* d = dst + line * lineStep;
    auto at = [&](int i) { return s[std::clamp(i, 0, len - 1) * stride]; };
    long acc[4] = {0, 0, 0, 0};
    for (int i = -r; i <= r; ++i) {
      const std::uint32_t v = at(i);
      for (int c = 0; c < 4; ++c) acc[c] += (v >> (c * 8)) & 0xFF;
    }
    for (int i = 0; i < len; ++i) {
      std::uint32_t out = 0;
      for (int c = 0; c < 4; ++c) out |= std::uint32_t(std::min(255L, std::lround(acc[c] * inv))) << (c * 8);
      d[i * stride] = out;
      const std::uint32_t add = at(i + r + 1), sub = at(i - r);
      for (int c = 0; c < 4; ++c) acc[c] += long((add >> (c * 8)) & 0xFF) - long((sub >> (c * 8)) & 0xFF);
    }
  }
}

void blurFull(QImage& image, double sigma) {
  const int w = image.width(), h = image.height();
  int sizes[3];
  boxesForGauss(sigma, sizes);
  auto* data = reinterpret_cast<std::uint32_t*>(image.bits());
  std::vector<std::uint32_t> tmp(std::size_t(w) * h);
  // Tightly packed: ARGB32 rows have no padding.
  for (int i = 0; i < 3; ++i) {
    const int r = (sizes[i] - 1) / 2;
    if (r <= 0) continue;
    boxPass(data, tmp.data(), w, h, r, true);
    boxPass(tmp.data(), data, w, h, r, false);
  }
}

}  // namespace

void gaussianBlur(QImage& image, double sigma) {
  if (sigma < 0.3 || image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  // Above sigma 4 blur a copy downsampled by up to 4: the result is smooth
  // anyway and the cost drops with the square of the factor.
  const int factor = sigma > 16 ? 4 : sigma > 4 ? 2 : 1;
  if (factor == 1) {
    blurFull(image, sigma);
    return;
  }
  const QSize full = image.size();
  const QSize small((full.width() + factor - 1) / factor, (full.height() + factor - 1) / factor);
  // Area average, so no energy is lost between samples.
  QImage reduced(small, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < small.height(); ++y) {
    auto* out = reinterpret_cast<std::uint32_t*>(reduced.scanLine(y));
    for (int x = 0; x < small.width(); ++x) {
      std::uint32_t acc[4] = {0, 0, 0, 0};
      int n = 0;
      for (int dy = 0; dy < factor; ++dy) {
        const int sy = y * factor + dy;
        if (sy >= full.height()) break;
        const auto* in = reinterpret_cast<const std::uint32_t*>(image.constScanLine(sy));
        for (int dx = 0; dx < factor; ++dx) {
          const int sx = x * factor + dx;
          if (sx >= full.width()) break;
          for (int c = 0; c < 4; ++c) acc[c] += (in[sx] >> (c * 8)) & 0xFF;
          ++n;
        }
      }
      std::uint32_t v = 0;
      for (int c = 0; c < 4; ++c) v |= std::uint32_t((acc[c] + n / 2) / n) << (c * 8);
      out[x] = v;
    }
  }
  blurFull(reduced, std::sqrt(std::max(0.0, sigma * sigma - 0.25 * factor * factor)) / factor);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(QRectF(0, 0, small.width() * factor, small.height() * factor), reduced);
}

}  // namespace selvane::ui
