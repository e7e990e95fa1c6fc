#include "toolkit/ui/paint/packed_image.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace selvane::ui {

namespace {

// Each token is a word: its kind in the top two bits, a count below.
constexpr std::uint32_t kRunToken = 0u << 30;      // count pixels, then the pixel
constexpr std::uint32_t kSpanToken = 1u << 30;     // count pixels, then each of them
constexpr std::uint32_t kRepeatToken = 2u << 30;   // count rows the same as the one above
constexpr std::uint32_t kKindMask = 3u << 30;
constexpr std::uint32_t kCountMask = ~kKindMask;
// A run shorter than this costs more than leaving its pixels in a span.
constexpr int kShortestRun = 3;

// Keeping a packed form that saves less than an eighth is not worth the
// unpacking.
bool pays(std::size_t packed, std::size_t raw) { return packed < raw - raw / 8; }

void packRow(const std::uint32_t* row, int width, std::vector<std::uint32_t>& out) {
  int spanStart = 0;
  auto flushSpan = [&](int end) {
    if (end <= spanStart) return;
    out.push_back(kSpanToken | std::uint32_t(end - spanStart));
    out.insert(out.end(), row + spanStart, row + end);
  };
  for (int x = 0; x < width;) {
    const std::uint32_t pixel = row[x];
    int end = x + 1;
    while (end < width && row[end] == pixel) ++end;
    if (end - x >= kShortestRun) {
      flushSpan(x);
      out.push_back(kRunToken | std::uint32_t(end - x));
      out.push_back(pixel);
      spanStart = end;
    }
    x = end;
  }
  flushSpan(width);
}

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
  std::vector<std::uint32_t>& out = packed.words_;
  const std::size_t rowBytes = std::size_t(width) * sizeof(std::uint32_t);
  const std::uint32_t* above = nullptr;
  std::size_t repeatAt = 0;  // where the open repeat token is, if any
  bool repeating = false;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    if (above && std::memcmp(row, above, rowBytes) == 0) {
      if (repeating && (out[repeatAt] & kCountMask) < kCountMask) {
        ++out[repeatAt];
      } else {
        repeatAt = out.size();
        out.push_back(kRepeatToken | 1u);
        repeating = true;
      }
    } else {
      repeating = false;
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
  const std::uint32_t* word = words_.data();
  std::uint32_t repeats = 0;
  const std::uint32_t* above = nullptr;
  for (int y = 0; y < size_.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    if (repeats == 0 && (*word & kKindMask) == kRepeatToken) repeats = *word++ & kCountMask;
    if (repeats > 0) {
      std::memcpy(row, above, rowBytes);
      --repeats;
    } else {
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
    above = row;
  }
  return image;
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
