#include "toolkit/ui/paint/blur.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Pixels as C floats (C = 4: premultiplied B, G, R, A in memory order; C =
// 1: an alpha mask): the passes keep fractions, so faint tails are not
// rounded away and the blur keeps its energy; rounding happens once, at the
// end.
template <int C>
struct Planes {
  int w = 0, h = 0;
  std::vector<float> px;
  Planes(int width, int height) : w(width), h(height), px(std::size_t(width) * height * C, 0.f) {}
  float* at(int x, int y) { return px.data() + (std::size_t(y) * w + x) * C; }
};

// One box pass of radius r along each row of src into dst, edges clamped.
template <int C>
void boxPassRows(const float* src, float* dst, int w, int h, int r) {
  const float inv = 1.0f / float(2 * r + 1);
  for (int y = 0; y < h; ++y) {
    const float* s = src + std::size_t(y) * w * C;
    float* d = dst + std::size_t(y) * w * C;
    auto at = [&](int i) { return s + std::size_t(std::clamp(i, 0, w - 1)) * C; };
    float acc[C] = {};
    for (int i = -r; i <= r; ++i) {
      const float* v = at(i);
      for (int c = 0; c < C; ++c) acc[c] += v[c];
    }
    for (int i = 0; i < w; ++i) {
      float* o = d + std::size_t(i) * C;
      for (int c = 0; c < C; ++c) o[c] = acc[c] * inv;
      const float* add = at(i + r + 1);
      const float* sub = at(i - r);
      for (int c = 0; c < C; ++c) acc[c] += add[c] - sub[c];
    }
  }
}

// The same down the columns, a whole row at a time (cache friendly).
void boxPassColumns(const float* src, float* dst, std::size_t n, int h, int r) {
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

template <int C>
void blurPlanes(Planes<C>& planes, double sigma) {
  int sizes[3];
  boxesForGauss(sigma, sizes);
  std::vector<float> tmp(planes.px.size());
  for (int i = 0; i < 3; ++i) {
    const int r = (sizes[i] - 1) / 2;
    if (r <= 0) continue;
    boxPassRows<C>(planes.px.data(), tmp.data(), planes.w, planes.h, r);
    boxPassColumns(tmp.data(), planes.px.data(), std::size_t(planes.w) * C, planes.h, r);
  }
}

// Channel c of pixel x of a scan line.
template <int C>
std::uint32_t channel(const uchar* line, int x, int c) {
  if constexpr (C == 1) {
    return line[x];
  } else {
    return (reinterpret_cast<const std::uint32_t*>(line)[x] >> (c * 8)) & 0xFF;
  }
}

// Area average of factor × factor blocks of `area` (integer sums, one row
// of blocks at a time). With `rowStep` 2 only every other row is read: for
// very wide blurs (over 64 device pixels, that is pixel ratio 2 and more)
// the rows skipped are finer than anything the blur leaves, and reading is
// what such a blur costs.
template <int C>
Planes<C> downsample(const QImage& image, QRect area, int factor, int rowStep = 1) {
  const int w = area.width(), h = area.height();
  Planes<C> out((w + factor - 1) / factor, (h + factor - 1) / factor);
  std::vector<std::uint32_t> sums(std::size_t(out.w) * C);
  for (int by = 0; by < out.h; ++by) {
    std::fill(sums.begin(), sums.end(), 0u);
    const int y0 = by * factor, y1 = std::min(h, y0 + factor);
    int rows = 0;
    for (int y = y0; y < y1; y += rowStep, ++rows) {
      const uchar* in = image.constScanLine(area.top() + y);
      for (int bx = 0; bx < out.w; ++bx) {
        const int x0 = bx * factor, x1 = std::min(w, x0 + factor);
        std::uint32_t* o = &sums[std::size_t(bx) * C];
        if constexpr (C == 4) {
          // Two channels per 32-bit lane (a row of a block holds at most
          // 16 pixels: far from overflowing 16 bits).
          const auto* px = reinterpret_cast<const std::uint32_t*>(in) + area.left();
          std::uint32_t br = 0, ga = 0;
          for (int x = x0; x < x1; ++x) {
            br += px[x] & 0x00FF00FFu;
            ga += (px[x] >> 8) & 0x00FF00FFu;
          }
          o[0] += br & 0xFFFFu;
          o[1] += ga & 0xFFFFu;
          o[2] += br >> 16;
          o[3] += ga >> 16;
        } else {
          for (int x = x0; x < x1; ++x) {
            for (int c = 0; c < C; ++c) o[c] += channel<C>(in, area.left() + x, c);
          }
        }
      }
    }
    for (int bx = 0; bx < out.w; ++bx) {
      const int cols = std::min(w, (bx + 1) * factor) - bx * factor;
      const float inv = 1.f / float(cols * rows);
      float* o = out.at(bx, by);
      for (int c = 0; c < C; ++c) o[c] = float(sums[std::size_t(bx) * C + c]) * inv;
    }
  }
  return out;
}

template <int C>
Planes<C> toPlanes(const QImage& image, QRect area) {
  Planes<C> out(area.width(), area.height());
  for (int y = 0; y < out.h; ++y) {
    const uchar* in = image.constScanLine(area.top() + y);
    float* o = out.at(0, y);
    for (int x = 0; x < out.w; ++x) {
      for (int c = 0; c < C; ++c) o[x * C + c] = float(channel<C>(in, area.left() + x, c));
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

template <int C>
void store(uchar* line, int x, const float* v) {
  if constexpr (C == 1) {
    line[x] = uchar(std::clamp(v[0], 0.f, 255.f) + 0.5f);
  } else {
    reinterpret_cast<std::uint32_t*>(line)[x] = pack(v);
  }
}

// Writes the blurred planes of `area` for the part `target` (in the same
// coordinates as `area`), bilinear when downsampled (pixel centres aligned,
// so the picture does not shift). `line(i)` gives the memory of row i of
// the target, `done(i)` is called once it is written.
template <int C>
struct PlanesView {
  const float* px;
  int w, h;
};

template <int C, typename Line, typename Done>
void fromPlanes(PlanesView<C> planes, QRect area, int factor, QRect target, Line line, Done done) {
  auto at = [&](int x, int y) { return planes.px + (std::size_t(y) * planes.w + x) * C; };
  if (factor == 1) {
    for (int y = target.top(); y <= target.bottom(); ++y) {
      uchar* out = line(y - target.top());
      for (int x = target.left(); x <= target.right(); ++x) {
        store<C>(out, x - target.left(), at(x - area.left(), y - area.top()));
      }
      done(y - target.top());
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
    x0s[i] = int(sx) * C;
    x1s[i] = std::min(int(sx) + 1, planes.w - 1) * C;
    fxs[i] = sx - float(int(sx));
  }
  std::vector<float> mixed(std::size_t(planes.w) * C);
  for (int y = target.top(); y <= target.bottom(); ++y) {
    const int ly = y - area.top();
    const float sy = std::clamp((float(ly) + 0.5f) / float(factor) - 0.5f, 0.f, float(planes.h - 1));
    const int y0 = int(sy), y1 = std::min(y0 + 1, planes.h - 1);
    const float fy = sy - float(y0);
    const float* r0 = at(0, y0);
    const float* r1 = at(0, y1);
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = r0[i] + (r1[i] - r0[i]) * fy;
    uchar* out = line(y - target.top());
#if defined(__SSE2__)
    if constexpr (C == 4) {
      // One pixel per vector: mix, keep colour at most alpha, round, pack.
      auto* px = reinterpret_cast<std::uint32_t*>(out);
      const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.f);
      for (int i = 0; i < tw; ++i) {
        const __m128 a = _mm_loadu_ps(&mixed[std::size_t(x0s[i])]);
        const __m128 b = _mm_loadu_ps(&mixed[std::size_t(x1s[i])]);
        __m128 v = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(fxs[i])));
        v = _mm_max_ps(v, zero);
        const __m128 alpha = _mm_min_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)), top);
        v = _mm_min_ps(v, alpha);
        const __m128i words = _mm_packs_epi32(_mm_cvtps_epi32(v), _mm_setzero_si128());
        px[i] = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
      }
      done(y - target.top());
      continue;
    }
#endif
    for (int i = 0; i < tw; ++i) {
      const float* a = &mixed[std::size_t(x0s[i])];
      const float* b = &mixed[std::size_t(x1s[i])];
      const float fx = fxs[i];
      float v[C];
      for (int c = 0; c < C; ++c) v[c] = a[c] + (b[c] - a[c]) * fx;
      store<C>(out, i, v);
    }
    done(y - target.top());
  }
}


int factorFor(double sigma) { return sigma > 32 ? 8 : sigma > 16 ? 4 : sigma > 4 ? 2 : 1; }

// What is left to blur after averaging factor × factor blocks (a box of
// the factor's width), in downsampled pixels.
double remainingSigma(double sigma, int factor) {
  const double boxVariance = (double(factor) * factor - 1) / 12.0;
  return std::sqrt(std::max(0.0, sigma * sigma - boxVariance)) / factor;
}

}  // namespace

struct RegionBlur::Data {
  QRect area;
  int factor = 1;
  Planes<4> planes{0, 0};
};

RegionBlur::RegionBlur(const QImage& source, QRect area, double sigma) : d_(std::make_unique<Data>()) {
  // Never a copy of a premultiplied source: copying an image that is being
  // painted on (the frame) copies all its pixels.
  if (source.format() != QImage::Format_ARGB32_Premultiplied) {
    const QImage converted = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    compute(converted, area, sigma);
  } else {
    compute(source, area, sigma);
  }
}

void RegionBlur::compute(const QImage& image, QRect area, double sigma) {
  d_->area = area.intersected(image.rect());
  if (d_->area.isEmpty()) return;
  // Above sigma 4 blur a copy downsampled by up to 8: the result is smooth
  // anyway and the cost drops with the square of the factor. The area
  // average itself blurs a little, which the remaining sigma makes up for.
  d_->factor = sigma < 0.3 ? 1 : factorFor(sigma);
  if (d_->factor == 1) {
    d_->planes = toPlanes<4>(image, d_->area);
    if (sigma >= 0.3) blurPlanes(d_->planes, sigma);
    return;
  }
  d_->planes = downsample<4>(image, d_->area, d_->factor, sigma > 64 ? 2 : 1);
  blurPlanes(d_->planes, remainingSigma(sigma, d_->factor));
}

RegionBlur::~RegionBlur() = default;

QRect RegionBlur::area() const { return d_->area; }

void RegionBlur::write(QRect part, QImage& out, QPoint at) const {
  const QPoint shift = at - part.topLeft();
  part = part.intersected(d_->area).intersected(out.rect().translated(-shift));
  if (part.isEmpty()) return;
  fromPlanes<4>({d_->planes.px.data(), d_->planes.w, d_->planes.h}, d_->area, d_->factor, part,
                [&](int i) { return out.scanLine(part.top() + i + shift.y()) + (part.left() + shift.x()) * 4; },
                [](int) {});
}

QImage blurRegion(const QImage& source, QRect area, QRect target, double sigma) {
  QImage out;
  blurRegion(source, area, target, sigma, out);
  return out;
}

void blurRegion(const QImage& source, QRect area, QRect target, double sigma, QImage& out) {
  area = area.intersected(source.rect());
  target = target.intersected(area);
  if (target.isEmpty()) {
    out = QImage();
    return;
  }
  if (out.size() != target.size() || out.format() != QImage::Format_ARGB32_Premultiplied) {
    out = QImage(target.size(), QImage::Format_ARGB32_Premultiplied);
  }
  RegionBlur(source, area, sigma).write(target, out, {0, 0});
}

void gaussianBlur(QImage& image, double sigma) {
  if (sigma < 0.3 || image.isNull()) return;
  image = blurRegion(image, image.rect(), image.rect(), sigma);
}

int blurFactor(double sigma) { return factorFor(sigma); }

void blurMask(CoverageMask& mask, double sigma) {
  if (mask.width <= 0 || mask.height <= 0) return;
  const double s = mask.factor > 1 ? remainingSigma(sigma, mask.factor) : sigma;
  if (s < 0.3 / mask.factor) return;
  Planes<1> planes(0, 0);
  planes.w = mask.width;
  planes.h = mask.height;
  planes.px = std::move(mask.values);
  blurPlanes(planes, s);
  mask.values = std::move(planes.px);
}

void maskRows(const CoverageMask& mask, QRect target, const std::function<void(int y, const std::uint8_t*)>& row) {
  if (mask.width <= 0 || mask.height <= 0 || target.isEmpty()) return;
  const PlanesView<1> planes{mask.values.data(), mask.width, mask.height};
  const QRect area(mask.origin, QSize(mask.width * mask.factor, mask.height * mask.factor));
  std::vector<std::uint8_t> line(std::size_t(target.width()));
  fromPlanes<1>(
      planes, area, mask.factor, target, [&](int) { return line.data(); },
      [&](int i) { row(target.top() + i, line.data()); });
}

}  // namespace selvane::ui
