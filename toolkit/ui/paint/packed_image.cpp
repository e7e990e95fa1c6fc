#include "toolkit/ui/paint/packed_image.h"

#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "toolkit/ui/paint/paint_layer.h"
#include "toolkit/ui/paint/pixel_math.h"

namespace selvane::ui {

namespace {

// Each token is a word: its kind in the top two bits, a count of pixels below.
constexpr std::uint32_t kRunToken = 0u;                // then the pixel repeated
constexpr std::uint32_t kSpanToken = 1u << 30;         // then each of the pixels
constexpr std::uint32_t kOpaqueSpanToken = 2u << 30;   // the same, every pixel opaque
constexpr std::uint32_t kKindMask = 3u << 30;
constexpr std::uint32_t kCountMask = ~kKindMask;
// A run shorter than this costs more than leaving its pixels in a span.
constexpr int kShortestRun = 3;
// Opaque pixels fewer than this stay in the span around them.
constexpr int kShortestOpaqueSpan = 8;

// Keeping a packed form that saves less than an eighth is not worth the
// unpacking.
bool pays(std::size_t packed, std::size_t raw) { return packed < raw - raw / 8; }

// Pixels [begin, end) of `row` as spans: the opaque stretches among them
// on their own, copied without blending when drawn.
void packSpans(const std::uint32_t* row, int begin, int end, std::vector<std::uint32_t>& out) {
  auto put = [&](std::uint32_t kind, int from, int to) {
    if (to <= from) return;
    out.push_back(kind | std::uint32_t(to - from));
    out.insert(out.end(), row + from, row + to);
  };
  int blendFrom = begin;
  for (int x = begin; x < end;) {
    int opaqueEnd = x;
    while (opaqueEnd < end && (row[opaqueEnd] >> 24) == 0xFF) ++opaqueEnd;
    if (opaqueEnd - x >= kShortestOpaqueSpan) {
      put(kSpanToken, blendFrom, x);
      put(kOpaqueSpanToken, x, opaqueEnd);
      blendFrom = opaqueEnd;
    }
    x = opaqueEnd > x ? opaqueEnd : x + 1;
  }
  put(kSpanToken, blendFrom, end);
}

void packRow(const std::uint32_t* row, int width, std::vector<std::uint32_t>& out) {
  int spanStart = 0;
  for (int x = 0; x < width;) {
    const std::uint32_t pixel = row[x];
    int end = x + 1;
    while (end < width && row[end] == pixel) ++end;
    if (end - x >= kShortestRun) {
      packSpans(row, spanStart, x, out);
      out.push_back(kRunToken | std::uint32_t(end - x));
      out.push_back(pixel);
      spanStart = end;
    }
    x = end;
  }
  packSpans(row, spanStart, width, out);
}

// A premultiplied pixel over another, as QPainter draws an image.
inline std::uint32_t pixelOver(std::uint32_t src, std::uint32_t dst) {
  if (src >= 0xFF000000u) return src;
  if (src == 0) return dst;
  return src + scaledChannels(dst, 255 - (src >> 24));
}

#if defined(__SSE2__)
// Two pixels (16-bit lanes) over two, rounded as `scaledChannels` rounds.
inline __m128i twoOver(__m128i src16, __m128i dst16) {
  __m128i alpha = _mm_shufflelo_epi16(src16, _MM_SHUFFLE(3, 3, 3, 3));
  alpha = _mm_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
  const __m128i t = _mm_mullo_epi16(dst16, _mm_sub_epi16(_mm_set1_epi16(255), alpha));
  const __m128i scaled = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(128)), 8);
  return _mm_add_epi16(src16, scaled);
}
#endif

// `count` pixels of `in` over those of `out`.
void spanOver(std::uint32_t* out, const std::uint32_t* in, int count) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphas = _mm_set1_epi32(int(0xFF000000u));
  for (; i + 4 <= count; i += 4) {
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(src, zero)) == 0xFFFF) continue;
    __m128i* at = reinterpret_cast<__m128i*>(out + i);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(src, alphas), alphas)) == 0xFFFF) {
      _mm_storeu_si128(at, src);
      continue;
    }
    const __m128i dst = _mm_loadu_si128(at);
    const __m128i low = twoOver(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(dst, zero));
    const __m128i high = twoOver(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(dst, zero));
    _mm_storeu_si128(at, _mm_packus_epi16(low, high));
  }
#endif
  for (; i < count; ++i) out[i] = pixelOver(in[i], out[i]);
}

// `count` times `pixel` over the pixels of `out`.
void runOver(std::uint32_t* out, std::uint32_t pixel, int count) {
  if (pixel == 0) return;
  if (pixel >= 0xFF000000u) {
    std::fill_n(out, count, pixel);
    return;
  }
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i src16 = _mm_unpacklo_epi8(_mm_set1_epi32(int(pixel)), zero);
  for (; i + 4 <= count; i += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(out + i);
    const __m128i dst = _mm_loadu_si128(at);
    const __m128i low = twoOver(src16, _mm_unpacklo_epi8(dst, zero));
    const __m128i high = twoOver(src16, _mm_unpackhi_epi8(dst, zero));
    _mm_storeu_si128(at, _mm_packus_epi16(low, high));
  }
#endif
  for (; i < count; ++i) out[i] = pixelOver(pixel, out[i]);
}

}  // namespace

// Pixels [from, to) of the row whose tokens start at `word`, over `line`
// (which holds pixel `from` first).
void PackedImage::overRow(const std::uint32_t* word, int from, int to, std::uint32_t* line) {
  for (int x = 0; x < to;) {
    const std::uint32_t token = *word++;
    const int count = int(token & kCountMask);
    const int begin = std::max(x, from), end = std::min(x + count, to);
    if ((token & kKindMask) == kRunToken) {
      const std::uint32_t pixel = *word++;
      if (begin < end) runOver(line + (begin - from), pixel, end - begin);
    } else {
      if (begin < end) {
        std::uint32_t* out = line + (begin - from);
        const std::uint32_t* in = word + (begin - x);
        if ((token & kKindMask) == kOpaqueSpanToken) {
          std::memcpy(out, in, std::size_t(end - begin) * sizeof(std::uint32_t));
        } else {
          spanOver(out, in, end - begin);
        }
      }
      word += count;
    }
    x += count;
  }
}

namespace {

std::vector<RestingCache>& restingCaches() {
  static std::vector<RestingCache> caches;
  return caches;
}

}  // namespace

PackedImage PackedImage::pack(const QImage& image) {
  PackedImage packed;
  if (image.isNull() || image.depth() != 32) return packed;
  const int width = image.width(), height = image.height();
  packed.size_ = image.size();
  packed.format_ = image.format();
  packed.devicePixelRatio_ = image.devicePixelRatio();
  packed.rows_.resize(std::size_t(height));
  std::vector<std::uint32_t>& out = packed.words_;
  const std::size_t rowBytes = std::size_t(width) * sizeof(std::uint32_t);
  const std::uint32_t* above = nullptr;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    if (above && std::memcmp(row, above, rowBytes) == 0) {
      // The same as the row above: its tokens serve both.
      packed.rows_[std::size_t(y)] = packed.rows_[std::size_t(y) - 1];
    } else {
      packed.rows_[std::size_t(y)] = std::uint32_t(out.size());
      packRow(row, width, out);
    }
    above = row;
  }
  // Exactly what it holds: the packed form is kept for long.
  out.shrink_to_fit();
  return packed;
}

QImage PackedImage::unpack() const {
  if (isNull()) return {};
  QImage image(size_, format_);
  if (image.isNull()) return image;  // out of memory
  image.setDevicePixelRatio(devicePixelRatio_);
  const int width = size_.width();
  const std::size_t rowBytes = std::size_t(width) * sizeof(std::uint32_t);
  for (int y = 0; y < size_.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    if (y > 0 && rows_[std::size_t(y)] == rows_[std::size_t(y) - 1]) {
      std::memcpy(row, image.constScanLine(y - 1), rowBytes);
      continue;
    }
    const std::uint32_t* word = words_.data() + rows_[std::size_t(y)];
    for (int x = 0; x < width;) {
      const std::uint32_t token = *word++;
      const int count = int(token & kCountMask);
      if ((token & kKindMask) == kRunToken) {
        std::fill_n(row + x, count, *word++);
      } else {
        std::memcpy(row + x, word, std::size_t(count) * sizeof(std::uint32_t));
        word += count;
      }
      x += count;
    }
  }
  return image;
}

bool PackedImage::drawOver(QImage& target, QPoint at, const QRegion& clip) const {
  if (isNull() || format_ != QImage::Format_ARGB32_Premultiplied ||
      target.format() != QImage::Format_ARGB32_Premultiplied) {
    return false;
  }
  const QRect placed(at, size_);
  const QRegion parts = clip & placed & target.rect();
  if (parts.isEmpty()) return true;
  // Written in place (the painter on it has already made its pixels its own).
  uchar* const bits = target.bits();
  const qsizetype stride = target.bytesPerLine();
  for (const QRect& part : parts) {
    const int from = part.left() - at.x(), to = part.right() + 1 - at.x();  // columns of the picture
    for (int y = part.top(); y <= part.bottom(); ++y) {
      auto* line = reinterpret_cast<std::uint32_t*>(bits + y * stride) + part.left();
      overRow(words_.data() + rows_[std::size_t(y - at.y())], from, to, line);
    }
  }
  return true;
}

const QImage& KeptPicture::image() {
  if (image_.isNull() && !packed_.isNull()) image_ = packed_.unpack();
  return image_;
}

QImage& KeptPicture::repaint(QSize size, QImage::Format format) {
  packed_ = PackedImage();
  incompressible_ = false;
  if (image_.size() != size || image_.format() != format) image_ = QImage(size, format);
  return image_;
}

std::size_t KeptPicture::pack() {
  if (image_.isNull()) return 0;
  if (!packed_.isNull()) {
    // Unpacked for a paint that changed nothing: the packed form still holds them.
    image_ = QImage();
    return 0;
  }
  if (incompressible_ || image_.depth() != 32) return 0;
  const std::size_t raw = std::size_t(image_.width()) * std::size_t(image_.height()) * 4;
  PackedImage packed = PackedImage::pack(image_);
  if (!pays(packed.bytes(), raw)) {
    incompressible_ = true;
    return raw;
  }
  packed_ = std::move(packed);
  image_ = QImage();
  return raw;
}

bool KeptPicture::drawPacked(QPainter& painter, QPoint at, QRect within) const {
  if (!packed()) return false;
  QPaintDevice* device = painter.device();
  if (!device || device->devType() != QInternal::Image || painter.opacity() != 1 ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
    return false;
  }
  QImage& target = *static_cast<QImage*>(device);
  const std::optional<QRegion> clip = pixelClipRegion(painter, within & QRect(at, packed_.size()) & target.rect());
  return clip && packed_.drawOver(target, at, *clip);
}

void addRestingCache(RestingCache cache) { restingCaches().push_back(std::move(cache)); }

std::size_t packRestingCaches(std::size_t budget) {
  std::size_t used = 0;
  for (const RestingCache& cache : restingCaches()) {
    if (used >= budget) break;
    used += cache(budget - used);
  }
  return used;
}

}  // namespace selvane::ui
