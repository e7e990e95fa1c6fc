#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class QPainter;
class QRegion;

namespace selvane::ui {

// A 32-bit image in a compact lossless form, row by row: runs of one
// repeated pixel, spans of pixels kept as they are where runs do not pay,
// and "the same as the row above". It can be drawn as it is. The map's land is mostly flat fills and
// its glow, pins and the blurred shadows mostly transparent: they shrink to a
// few words a row. Noise costs a word a row more than its pixels.
class PackedImage {
 public:
  PackedImage() = default;
  // Null for a null image or one whose pixels are not 32 bits wide.
  static PackedImage pack(const QImage& image);
  // The very pixels packed, in the same format and pixel ratio.
  QImage unpack() const;
  bool isNull() const { return size_.isEmpty(); }
  QSize size() const { return size_; }
  QImage::Format format() const { return format_; }
  // Bytes the packed form holds.
  std::size_t bytes() const { return (words_.size() + rows_.size()) * sizeof(std::uint32_t); }
  // Draws the packed pixels over `target`, their top-left corner at `at`,
  // only within `clip` (pixels of `target`): the pixels QPainter's
  // drawImage gives there in source-over at full opacity, without unpacking.
  // Both must be premultiplied ARGB32; false (nothing drawn) otherwise.
  bool drawOver(QImage& target, QPoint at, const QRegion& clip) const;

 private:
  static void overRow(const std::uint32_t* word, int from, int to, std::uint32_t* line);

  QSize size_;
  QImage::Format format_ = QImage::Format_Invalid;
  double devicePixelRatio_ = 1;
  // Each row's first token in `words_` (a row the same as the one above
  // shares its tokens).
  std::vector<std::uint32_t> rows_;
  std::vector<std::uint32_t> words_;
};

// A picture kept for the next frame (a repaint boundary's layer, a blurred
// shadow) that is packed while the window rests and unpacked, pixel for
// pixel, by the first paint that shows it. The packed form is kept beside
// the pixels until they are painted again, so resting again costs nothing
// but freeing them. UI thread only.
class KeptPicture {
 public:
  KeptPicture() = default;
  explicit KeptPicture(QImage image) : image_(std::move(image)) {}

  // The pixels to show, unpacked first if they were packed.
  const QImage& image();
  // The pixels to paint afresh, `size` in `format`: the packed form no
  // longer holds them and goes; the old pixels are reused when they are
  // there and of that size (their content is left for the painter to clear).
  QImage& repaint(QSize size, QImage::Format format = QImage::Format_ARGB32_Premultiplied);
  // Packed or not.
  QSize size() const { return image_.isNull() ? packed_.size() : image_.size(); }
  bool isNull() const { return image_.isNull() && packed_.isNull(); }
  // Whether the pixels are let go and only the packed form is held.
  bool packed() const { return image_.isNull() && !packed_.isNull(); }
  // Bytes held: the pixels and the packed form.
  std::size_t bytes() const { return std::size_t(image_.sizeInBytes()) + packed_.bytes(); }
  // Packs the pixels and lets them go, when that saves memory. Returns the
  // bytes of pixels read to pack them (0: nothing was left to pack).
  std::size_t pack();
  // While packed: draws the picture with its top-left corner at device pixel
  // `at` of the painter's device, within `within` (device pixels), as
  // drawImage does with no transform, straight from the packed form. False
  // (nothing drawn) when not packed or when the painter asks for more than a
  // plain copy: a device other than a premultiplied ARGB32 image, another
  // composition mode, opacity, a clip not made of whole pixels.
  bool drawPacked(QPainter& painter, QPoint at, QRect within) const;

 private:
  QImage image_;
  PackedImage packed_;
  // Packing these pixels saved too little: they are kept as they are.
  bool incompressible_ = false;
};

// Caches outside the render tree whose pictures a resting window packs (the
// blurred shadows). Each packs pictures until it has read `budget` bytes of
// pixels, and returns the bytes it read. UI thread only.
using RestingCache = std::function<std::size_t(std::size_t budget)>;
void addRestingCache(RestingCache cache);
// Packs the registered caches' pictures within `budget`; returns the bytes read.
std::size_t packRestingCaches(std::size_t budget);

}  // namespace selvane::ui
