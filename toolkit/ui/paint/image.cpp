/*
 * Turns a file or bytes in memory into pixels or an SVG renderer, and shows the result as a view
 * sized and fitted by its options. Building the view fetches the decoded image from a process-wide
 * cache; a failed decode becomes a fallback view, a good one goes to a render object that lays it
 * out and paints it. Render objects hold shared, constant decoded images, so many views can show
 * one copy. SVG text is also checked for features that will not be drawn, by scanning its XML and
 * by capturing Qt's own messages during a trial load and draw.
 */
#include "toolkit/ui/paint/image.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <set>
#include <map>
#include <memory>
#include <mutex>

#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/paint/paint_layer.h"

namespace selvane::ui {

QPainterPath roundedRectPath(QRectF rect, const BorderRadius& r);

namespace {

// One decoded image: raster pixels, or an SVG renderer.
struct Decoded {
  // On success exactly one of `raster` and `svg` is set, together with `size`. On failure only
  // `error` is filled, so check ok() before using the rest.
  QImage raster;
  std::shared_ptr<QSvgRenderer> svg;
  QSizeF size;  // logical, intrinsic
  std::string error;
  bool ok() const { return error.empty(); }
};

// Only the first 512 bytes are searched. The `contains` test finds a root element that follows a
// comment or doctype; an XML declaration alone is enough to choose the SVG branch.
bool looksLikeSvg(const QByteArray& bytes) {
  const QByteArray head = bytes.left(512).trimmed();
  return head.startsWith("<?xml") || head.startsWith("<svg") || head.contains("<svg");
}

// Never returns null: failures come back in `error`. A non-empty path wins over bytes.
std::shared_ptr<const Decoded> decode(const ImageSource& source) {
  auto out = std::make_shared<Decoded>();
  QByteArray bytes;
  if (!source.path.empty()) {
    QFile file(QString::fromStdString(source.path));
    if (!file.open(QIODevice::ReadOnly)) {
      out->error = "cannot open " + source.path;
      return out;
    }
    bytes = file.readAll();
  } else {
    bytes = QByteArray::fromStdString(source.bytes);
  }
  if (bytes.isEmpty()) {
    out->error = "empty image";
    return out;
  }
  if (looksLikeSvg(bytes)) {
    const auto problems = svgProblems(bytes.toStdString());
    auto renderer = std::make_shared<QSvgRenderer>(bytes);
    if (!renderer->isValid()) {
      out->error = "invalid SVG";
      return out;
    }
    for (const auto& p : problems) debugPrint("SVG " + source.path + ": " + p);
    out->svg = renderer;
    const QRectF box = renderer->viewBoxF();
    // The view box is only the fallback: a non-empty default size replaces it on the next line.
    // With width and height 24 and a view box of 48 by 48, the size ends as 24 by 24.
    out->size = box.isEmpty() ? QSizeF(renderer->defaultSize()) : box.size();
    if (!renderer->defaultSize().isEmpty()) out->size = QSizeF(renderer->defaultSize());
    return out;
  }
  // The buffer reads `bytes` through a pointer, so `bytes` must outlive the reader.
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  QImage img = reader.read();
  if (img.isNull()) {
    out->error = "cannot decode image: " + reader.errorString().toStdString();
    return out;
  }
  out->raster = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // One image pixel counts as one logical unit: a 200 by 100 file has a natural size of 200 by
  // 100, whatever the screen's pixel ratio.
  out->size = QSizeF(img.size());
  return out;
}

// Decoded images by source, so rebuilds and lists share one copy.
std::shared_ptr<const Decoded> load(const ImageSource& source) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const Decoded>> cache;
  std::string key = source.path;
  if (key.empty()) key = QString("#%1").arg(qulonglong(std::hash<std::string>{}(source.bytes))).toStdString();
  {
    // The lock is dropped before decoding, so a slow image does not hold up lookups of others. Two
    // threads missing the same key may both decode it; the later result stays in the cache, and
    // each caller's copy remains valid.
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  auto decoded = decode(source);
  if (!decoded->ok()) debugPrint("🔴 image: " + decoded->error);
  std::lock_guard lock(mutex);
  // Failed decodes are stored too, so a bad source is not retried or logged again until the cache
  // is emptied. Emptying is all or nothing: with 257 entries the next insertion leaves just the
  // new one. Views still showing a dropped image keep it alive through their shared pointers.
  if (cache.size() > 256) cache.clear();
  cache[key] = decoded;
  return decoded;
}

struct ImageProps {
  std::shared_ptr<const Decoded> image;
  ImageOptions options;
};

class RenderImage final : public RenderBox {
 public:
  std::shared_ptr<const Decoded> image;
  std::optional<double> width, height;
  BoxFit fit = BoxFit::contain;
  Alignment alignment;
  BorderRadius radius;
  bool oval = false;
  std::string label;
  std::string debugName() const override { return "RenderImage"; }
  void describeSemantics(SemanticsData& data) const override {
    if (label.empty()) return;
    data.role = "image";
    data.label = label;
  }

 protected:
  void performLayout() override {
    const QSizeF natural = image->size;
    const double ratio = natural.height() > 0 ? natural.width() / natural.height() : 1;
    // Here -1 marks a side that was not given. For a 200 by 100 image the ratio is 2, so a width
    // of 50 alone gives a height of 25. A natural height of zero falls back to a ratio of 1 to
    // avoid dividing by it.
    double w = width.value_or(-1), h = height.value_or(-1);
    if (w < 0 && h < 0) {
      w = natural.width();
      h = natural.height();
    } else if (w < 0) {
      w = h * ratio;
    } else if (h < 0) {
      h = ratio > 0 ? w / ratio : w;
    }
    setSize({w, h});
  }
  void paintContent(PaintContext& context, QPointF offset) override {
    const QRectF box(offset, size());
    const QSizeF natural = image->size;
    double sx = natural.width() > 0 ? box.width() / natural.width() : 1;
    double sy = natural.height() > 0 ? box.height() / natural.height() : 1;
    // For a 200 by 100 image in a 100 by 100 box, sx is 0.5 and sy is 1: contain uses 0.5 and
    // shows 100 by 50, cover uses 1 and overflows sideways, fill keeps both and distorts. The
    // extra 1.0 in scaleDown prevents enlargement.
    switch (fit) {
      case BoxFit::contain: sx = sy = std::min(sx, sy); break;
      case BoxFit::cover: sx = sy = std::max(sx, sy); break;
      case BoxFit::fill: break;
      case BoxFit::scaleDown: sx = sy = std::min({sx, sy, 1.0}); break;
    }
    const QSizeF shown(natural.width() * sx, natural.height() * sy);
    const QRectF target(box.topLeft() + alignment.inscribe(box.size(), shown), shown);
    auto draw = [&](PaintContext& c) {
      QPainter& p = c.painter;
      p.save();
      // Needed for cover, whose target rectangle can reach outside the box.
      p.setClipRect(box, Qt::IntersectClip);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(target, pixelsFor(shown, c.devicePixelRatio));
      p.restore();
    };
    if (oval || !radius.isZero()) {
      QPainterPath clip;
      if (oval) {
        clip.addEllipse(box);
      } else {
        clip = roundedRectPath(box, radius);
      }
      paintClipped(context, clip, draw);
    } else {
      draw(context);
    }
  }

 private:
  // Raster images as they are; SVGs drawn once at the device size shown.
  const QImage& pixelsFor(QSizeF shown, double dpr) {
    if (!image->svg) return image->raster;
    // A 24 by 24 picture at pixel ratio 2 is rendered at 48 by 48. The minimum of one pixel keeps
    // the image non-null, since a painter cannot draw on a null one.
    const QSize pixels((shown * dpr).toSize().expandedTo(QSize(1, 1)));
    // Redrawn only when the pixel size or the source changes, so repainting at the same size
    // reuses the pixels.
    if (svgPixels_.size() != pixels || svgSource_ != image.get()) {
      svgPixels_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
      svgPixels_.fill(Qt::transparent);
      QPainter p(&svgPixels_);
      p.setRenderHint(QPainter::Antialiasing);
      image->svg->render(&p, QRectF(QPointF(), QSizeF(pixels)));
      svgSource_ = image.get();
    }
    return svgPixels_;
  }
  QImage svgPixels_;
  const Decoded* svgSource_ = nullptr;
};

class ImageRenderView final : public RenderView {
 public:
  ImageProps props;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderImage>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderImage&>(render);
    const ImageOptions& o = props.options;
    // Compared before the fields are overwritten below. Comparing image pointers suffices because
    // a cached source yields the same object on each rebuild.
    const bool layout = r.image != props.image || r.width != o.width || r.height != o.height;
    const bool paint = r.fit != o.fit || !(r.alignment == o.alignment) || !(r.radius == o.borderRadius) ||
                       r.oval != o.oval;
    r.image = props.image;
    r.width = o.width;
    r.height = o.height;
    r.fit = o.fit;
    r.alignment = o.alignment;
    r.radius = o.borderRadius;
    r.oval = o.oval;
    r.label = o.semanticLabel;
    if (layout) r.markNeedsLayout();
    else if (paint) r.markNeedsPaint();
  }
};

class ImageView final : public StatelessView {
 public:
  ImageSource source;
  ImageOptions options;
  ViewPtr build(BuildContext&) const override {
    auto decoded = load(source);
    if (!decoded->ok()) {
      // A builder that returns null is treated like no builder, and gets the grey box.
      ViewPtr fallback = options.errorBuilder ? options.errorBuilder() : nullptr;
      if (!fallback) {
        BoxDecoration d{.color = Color(0x1F808080), .borderRadius = options.borderRadius};
        if (options.oval) d.shape = BoxShape::circle;
        fallback = decoratedBox(d);
      }
      return sizedBox(options.width, options.height, fallback);
    }
    auto v = std::make_shared<ImageRenderView>();
    v->props = ImageProps{decoded, options};
    return v;
  }
};

}  // namespace

ViewPtr image(ImageSource source, ImageOptions options) {
  auto v = std::make_shared<ImageView>();
  v->source = std::move(source);
  v->options = std::move(options);
  return v;
}

namespace {
// Qt's message handler is a plain function with no user data, so its destination has to be global.
// It is non-null only while svgProblems runs its trial.
std::vector<std::string>* gSvgMessages = nullptr;
QtMessageHandler gPreviousHandler = nullptr;
void collectSvgMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Messages from other categories are passed on, so unrelated logging survives while the handler
  // is installed.
  if (gSvgMessages && context.category && QByteArray(context.category).startsWith("qt.svg")) {
    gSvgMessages->push_back(message.toStdString());
    return;
  }
  if (gPreviousHandler) gPreviousHandler(type, context, message);
}
}  // namespace

// The elements of SVG Tiny 1.2 that Qt draws (animation elements are read
// but not run); anything else in a document is silently dropped.
const std::set<QString> kTinyElements = {
    "svg", "g", "defs", "desc", "title", "metadata", "switch", "use", "a", "image", "path", "rect", "circle",
    "ellipse", "line", "polyline", "polygon", "text", "tspan", "textArea", "tbreak", "linearGradient",
    "radialGradient", "stop", "solidColor", "font", "font-face", "font-face-src", "font-face-uri", "glyph",
    "missing-glyph", "hkern", "style", "animate", "animateColor", "animateMotion", "animateTransform", "set",
    "mpath", "audio", "video", "handler", "listener", "prefetch", "discard", "animation"};
// Presentation attributes outside Tiny that Qt 6.4 ignores.
const std::set<QString> kIgnoredAttributes = {"clip-path", "mask", "filter", "marker-start", "marker-mid",
                                              "marker-end"};

std::vector<std::string> svgProblems(const std::string& svg) {
  // Serialises callers, because the message handler and the two globals above are shared by the
  // whole process.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::vector<std::string> messages;
  QXmlStreamReader xml(QByteArray::fromStdString(svg));
  std::set<std::string> seen;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const QString name = xml.name().toString();
    if (!kTinyElements.count(name) && seen.insert(QString("<%1>").arg(name).toStdString()).second) {
      messages.push_back(QString("<%1> is outside SVG Tiny 1.2 and is not drawn").arg(name).toStdString());
    }
    for (const QXmlStreamAttribute& a : xml.attributes()) {
      const QString attr = a.name().toString();
      if (kIgnoredAttributes.count(attr) && seen.insert(attr.toStdString()).second) {
        messages.push_back(QString("the attribute %1 is outside SVG Tiny 1.2 and is ignored").arg(attr).toStdString());
      }
    }
  }
  // A parse error also ends the loop above, so problems found before it are still returned.
  if (xml.hasError()) messages.push_back(QString("not well-formed: %1").arg(xml.errorString()).toStdString());
  gSvgMessages = &messages;
  gPreviousHandler = qInstallMessageHandler(collectSvgMessages);
  QSvgRenderer renderer(QByteArray::fromStdString(svg));
  // Some complaints come only when drawing.
  if (renderer.isValid()) {
    // The probe's pixels are never read; drawing serves only to provoke messages.
    QImage probe(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&probe);
    renderer.render(&p);
  } else {
    static const std::string kNotDrawable = "not a document Qt can draw";
    messages.push_back(kNotDrawable);
  }
  qInstallMessageHandler(gPreviousHandler);
  // The pointer refers to a local vector, so it must be cleared before returning.
  gSvgMessages = nullptr;
  return messages;
}

}  // namespace selvane::ui
