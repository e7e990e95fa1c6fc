#include "toolkit/ui/blur.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// Pixels as four floats (premultiplied B, G, R, A in memory order): the
// passes keep fractions, so faint tails are not rounded away and the blur
// keeps its energy; rounding happens once, at the end.
struct Planes {
  int w = 0, h = 0;
  std::vector<float> px;  // 4 per pixel
  Planes(int width, int height) : w(width), h(height), px(std::size_t(width) * height * 4, 0.f) {}
  float* at(int x, int y) { return px.data() + (std::size_t(y) * w + x) * 4; }
};

// One box pass of radius r along each row of src into dst, edges clamped.
void boxPassRows(const float* src, float* dst, int w, int h, int r) {
  const float inv = 1.0f / float(2 * r + 1);
  for (int y = 0; y < h; ++y) {
    const float* s = src + std::size_t(y) * w * 4;
    float* d = dst + std::size_t(y) * w * 4;
    auto at = [&](int i) { return s + std::size_t(std::clamp(i, 0, w - 1)) * 4; };
    float acc[4] = {0, 0, 0, 0};
    for (int i = -r; i <= r; ++i) {
      const float* v = at(i);
      for (int c = 0; c < 4; ++c) acc[c] += v[c];
    }
    for (int i = 0; i < w; ++i) {
      float* o = d + std::size_t(i) * 4;
      for (int c = 0; c < 4; ++c) o[c] = acc[c] * inv;
      const float* add = at(i + r + 1);
      const float* sub = at(i - r);
      for (int c = 0; c < 4; ++c) acc[c] += add[c] - sub[c];
    }
  }
}

// The same down the columns, a whole row at a time (cache friendly).
void boxPassColumns(const float* src, float* dst, int w, int h, int r) {
  const std::size_t n = std::size_t(w) * 4;
  const float inv = 1.0f / float(2 * r + 1);
  std::vector<float> acc(n, 0.f);
  auto row = [&](int y) { return src + std::size_t(std::clamp(y, 0, h - 1)) * n; };
  for (int y = -r; y <= r; ++y) {
    const float* v = row(y);
    for (std::size_t i = 0; i < n; ++i) acc[i] += v[i];
  }
  for (int y = 0; y < h; ++y) {
    float* d = dst + std::size_t(y) * n;
    const float* add = row(y + r + 1);
    const float* sub = row(y - r);
    for (std::size_t i = 0; i < n; ++i) {
      d[i] = acc[i] * inv;
      acc[i] += add[i] - sub[i];
    }
  }
}

void blurPlanes(Planes& planes, double sigma) {
  int sizes[3];
  boxesForGauss(sigma, sizes);
  std::vector<float> tmp(planes.px.size());
  for (int i = 0; i < 3; ++i) {
    const int r = (sizes[i] - 1) / 2;
    if (r <= 0) continue;
    boxPassRows(planes.px.data(), tmp.data(), planes.w, planes.h, r);
    boxPassColumns(tmp.data(), planes.px.data(), planes.w, planes.h, r);
  }
}

// Area average of factor × factor blocks of `area` (integer sums, one row
// of blocks at a time).
Planes downsample(const QImage& image, QRect area, int factor) {
  const int w = area.width(), h = area.height();
  Planes out((w + factor - 1) / factor, (h + factor - 1) / factor);
  std::vector<std::uint32_t> sums(std::size_t(out.w) * 4);
  for (int by = 0; by < out.h; ++by) {
    std::fill(sums.begin(), sums.end(), 0u);
    const int y0 = by * factor, y1 = std::min(h, y0 + factor);
    for (int y = y0; y < y1; ++y) {
      const auto* in = reinterpret_cast<const std::uint32_t*>(image.constScanLine(area.top() + y)) + area.left();
      for (int bx = 0; bx < out.w; ++bx) {
        const int x0 = bx * factor, x1 = std::min(w, x0 + factor);
        std::uint32_t b = 0, g = 0, r = 0, a = 0;
        for (int x = x0; x < x1; ++x) {
          const std::uint32_t v = in[x];
          b += v & 0xFF;
          g += (v >> 8) & 0xFF;
          r += (v >> 16) & 0xFF;
          a += v >> 24;
        }
        std::uint32_t* o = &sums[std::size_t(bx) * 4];
        o[0] += b;
        o[1] += g;
        o[2] += r;
        o[3] += a;
      }
    }
    for (int bx = 0; bx < out.w; ++bx) {
      const int cols = std::min(w, (bx + 1) * factor) - bx * factor;
      const float inv = 1.f / float(cols * (y1 - y0));
      float* o = out.at(bx, by);
      for (int c = 0; c < 4; ++c) o[c] = float(sums[std::size_t(bx) * 4 + c]) * inv;
    }
  }
  return out;
}

Planes toPlanes(const QImage& image, QRect area) {
  Planes out(area.width(), area.height());
  for (int y = 0; y < out.h; ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(image.constScanLine(area.top() + y)) + area.left();
    float* o = out.at(0, y);
    for (int x = 0; x < out.w; ++x) {
      for (int c = 0; c < 4; ++c) o[x * 4 + c] = float((in[x] >> (c * 8)) & 0xFF);
    }
  }
  return out;
}

std::uint32_t pack(const float* v) {
  // Premultiplied: no colour channel may exceed alpha.
  const float a = std::clamp(v[3], 0.f, 255.f);
  std::uint32_t out = std::uint32_t(a + 0.5f) << 24;
  for (int c = 0; c < 3; ++c) out |= std::uint32_t(std::clamp(v[c], 0.f, a) + 0.5f) << (c * 8);
  return out;
}

// Writes the blurred planes of `area` into `out` for the part `target` (in
// the same coordinates as `area`), bilinear when downsampled (pixel centres
// aligned, so the picture does not shift).
void fromPlanes(Planes& planes, QRect area, int factor, QImage& out, QRect target) {
  if (factor == 1) {
    for (int y = target.top(); y <= target.bottom(); ++y) {
      auto* line = reinterpret_cast<std::uint32_t*>(out.scanLine(y - target.top()));
      for (int x = target.left(); x <= target.right(); ++x) {
        line[x - target.left()] = pack(planes.at(x - area.left(), y - area.top()));
      }
    }
    return;
  }
  // Separable: each output row first mixes two rows of the small planes,
  // then each pixel two neighbours of that row (columns precomputed).
  const int tw = target.width();
  std::vector<int> x0s(tw), x1s(tw);
  std::vector<float> fxs(tw);
  for (int i = 0; i < tw; ++i) {
    const int lx = target.left() + i - area.left();
    const float sx = std::clamp((float(lx) + 0.5f) / float(factor) - 0.5f, 0.f, float(planes.w - 1));
    x0s[i] = int(sx) * 4;
    x1s[i] = std::min(int(sx) + 1, planes.w - 1) * 4;
    fxs[i] = sx - float(int(sx));
  }
  std::vector<float> mixed(std::size_t(planes.w) * 4);
  for (int y = target.top(); y <= target.bottom(); ++y) {
    const int ly = y - area.top();
    const float sy = std::clamp((float(ly) + 0.5f) / float(factor) - 0.5f, 0.f, float(planes.h - 1));
    const int y0 = int(sy), y1 = std::min(y0 + 1, planes.h - 1);
    const float fy = sy - float(y0);
    const float* r0 = planes.at(0, y0);
    const float* r1 = planes.at(0, y1);
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = r0[i] + (r1[i] - r0[i]) * fy;
    auto* line = reinterpret_cast<std::uint32_t*>(out.scanLine(y - target.top()));
    for (int i = 0; i < tw; ++i) {
      const float* a = &mixed[std::size_t(x0s[i])];
      const float* b = &mixed[std::size_t(x1s[i])];
      const float fx = fxs[i];
      const float v[4] = {a[0] + (b[0] - a[0]) * fx, a[1] + (b[1] - a[1]) * fx, a[2] + (b[2] - a[2]) * fx,
                          a[3] + (b[3] - a[3]) * fx};
      line[i] = pack(v);
    }
  }
}

QImage premultiplied(const QImage& image) {
  return image.format() == QImage::Format_ARGB32_Premultiplied
             ? image
             : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

QImage blurRegion(const QImage& source, QRect area, QRect target, double sigma) {
  QImage out;
  blurRegion(source, area, target, sigma, out);
  return out;
}

void blurRegion(const QImage& source, QRect area, QRect target, double sigma, QImage& out) {
  const QImage image = premultiplied(source);
  area = area.intersected(image.rect());
  target = target.intersected(area);
  if (target.isEmpty()) {
    out = QImage();
    return;
  }
  if (out.size() != target.size() || out.format() != QImage::Format_ARGB32_Premultiplied) {
    out = QImage(target.size(), QImage::Format_ARGB32_Premultiplied);
  }
  if (sigma < 0.3) {
    for (int y = 0; y < target.height(); ++y) {
      std::memcpy(out.scanLine(y), image.constScanLine(target.top() + y) + target.left() * 4,
                  std::size_t(target.width()) * 4);
    }
    return;
  }
  // Above sigma 4 blur a copy downsampled by up to 8: the result is smooth
  // anyway and the cost drops with the square of the factor. The area
  // average itself blurs a little (a box of the factor's width), which the
  // remaining sigma makes up for.
  const int factor = sigma > 32 ? 8 : sigma > 16 ? 4 : sigma > 4 ? 2 : 1;
  if (factor == 1) {
    Planes planes = toPlanes(image, area);
    blurPlanes(planes, sigma);
    fromPlanes(planes, area, 1, out, target);
    return;
  }
  Planes small = downsample(image, area, factor);
  const double boxVariance = (double(factor) * factor - 1) / 12.0;
  blurPlanes(small, std::sqrt(std::max(0.0, sigma * sigma - boxVariance)) / factor);
  fromPlanes(small, area, factor, out, target);
}

void gaussianBlur(QImage& image, double sigma) {
  if (sigma < 0.3 || image.isNull()) return;
  image = blurRegion(image, image.rect(), image.rect(), sigma);
}

}  // namespace selvane::ui
