/*
 * Paints the land, coast glow, pins and arc for one camera into images on a worker thread, so the
 * UI thread later only draws finished pixels. start() hands the worker a request and keeps its
 * camera and a future; take() or drop() clears them, and until then further requests are ignored.
 * The worker holds the request and the promise itself and never refers back to the
 * LandPreparation, which may therefore be destroyed while a picture is painting.
 */
#include "app/shared/meridian/map/land_preparation.h"

#include <QPainter>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "app/shared/meridian/map/land_shape.h"
#include "app/shared/meridian/map/map_layers.h"
#include "toolkit/ui/core/render_box.h"

namespace selvane::app::meridian {

namespace {

// start() does not look at this switch; a caller has to ask enabled() itself.
std::atomic<bool>& preparationEnabled() {
  static std::atomic<bool> enabled{true};
  return enabled;
}

std::atomic<bool>& arcAhead() {
  static std::atomic<bool> paints{true};
  return paints;
}

// One thread: pictures are painted one after another, beside the UI thread.
QThreadPool& landPool() {
  static QThreadPool pool;
  static const bool configured = [] {
    // With a single worker, a dropped picture that is still painting delays the next one.
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(5000);
    return true;
  }();
  (void)configured;
  return pool;
}

// What a repaint boundary does with a custom painter of this size.
QImage paintedImage(const ui::CustomPainter& painter, QSizeF size, double dpr) {
  // Rounded up so a fractional last pixel is kept: 100.5 wide at a ratio of 1.5 is 150.75, so 151
  // pixels.
  QImage image(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr)),
               QImage::Format_ARGB32_Premultiplied);
  ui::paintLayerImage(image, dpr, 0, [&](ui::PaintContext& context) {
    context.painter.save();
    ui::Canvas canvas(context);
    painter.paint(canvas, size);
    context.painter.restore();
  });
  return image;
}

}  // namespace

// The tokens must not be null and must live until the worker is done, even after drop().
std::shared_ptr<const LandPicture> LandPicture::paint(const LandRequest& request) {
  const MapCamera& camera = request.camera;
  const MeridianTokens& tokens = *request.tokens;
  const double dpr = request.devicePixelRatio;
  // Its own shape and paths: the shared caches belong to the UI thread.
  std::shared_ptr<const LandShape> shape = LandShape::build(camera, request.stride);
  // Both land painters below get these paths, so the outlines are built once.
  std::shared_ptr<const map_layers::LandPaths> paths = map_layers::makeLandPaths(*shape);
  auto picture = std::make_shared<LandPicture>(LandPicture{request, {}, {}, {}});
  picture->land = paintedImage(map_layers::LandPainter(tokens, shape, paths), camera.size(), dpr);
  picture->glow = paintedImage(map_layers::CoastGlowPainter(tokens, shape, paths), camera.size(), dpr);
  if (request.pins && !request.pins->empty()) {
    picture->pins = paintedImage(map_layers::PinsPainter(tokens, camera, request.pins, request.hoveredPin),
                                 camera.size(), dpr);
  }
  // The arc's blurred glow is the costliest of the layers that move with the
  // land: painted here, the frame that places the anchor only copies it.
  if (const std::optional<ArcRequest>& arc = request.arc; arc && !arc->box.isEmpty()) {
    // The box's corner becomes the image's origin: with a box at (300, 120), the arc's point (310,
    // 150) lands at (10, 30). The pulse and the exit pin are not part of this picture.
    picture->arc = paintedImage(map_layers::LinkPainter(tokens, arc->arc, arc->link, arc->progress, std::nullopt,
                                                        arc->box.topLeft(), map_layers::LinkPainter::Part::arc),
                                arc->box.size(), dpr);
  }
  return picture;
}

void LandPreparation::setEnabled(bool enabled) { preparationEnabled() = enabled; }
bool LandPreparation::enabled() { return preparationEnabled(); }
void LandPreparation::setPaintsArc(bool paints) { arcAhead() = paints; }
bool LandPreparation::paintsArc() { return arcAhead(); }

void LandPreparation::start(LandRequest request) {
  // The camera doubles as the pending mark. A request that comes too early is discarded, not
  // queued.
  if (camera_) return;
  // A promise cannot be copied; sharing it keeps the task copyable, as std::function requires.
  auto promise = std::make_shared<std::promise<std::shared_ptr<const LandPicture>>>();
  result_ = promise->get_future();
  // Copied before the request is moved into the task below.
  camera_ = request.camera;
  landPool().start([promise, request = std::move(request)] {
    try {
      promise->set_value(LandPicture::paint(request));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
}

std::shared_ptr<const LandPicture> LandPreparation::take(bool wait) {
  if (!camera_) return nullptr;
  if (!wait && result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
  // Cleared before get(), which may throw and leaves the future empty, so start() works again
  // either way.
  camera_.reset();
  try {
    return result_.get();
  } catch (...) {
    // A picture that could not be painted is painted again in the frame.
    return nullptr;
  }
}

void LandPreparation::drop() {
  camera_.reset();
  // Letting go of a promise's future does not block, so the UI thread goes on at once.
  result_ = {};
}

bool LandPicturePainter::shouldRepaint(const ui::CustomPainter& oldPainter) const {
  const auto* old = dynamic_cast<const LandPicturePainter*>(&oldPainter);
  return !old || old->picture_ != picture_ || old->image_ != image_;
}

void LandPicturePainter::paint(ui::Canvas& canvas, QSizeF) const {
  const QImage& image = image_ == Image::land   ? picture_->land
                        : image_ == Image::glow ? picture_->glow
                        : image_ == Image::pins ? picture_->pins
                                                : picture_->arc;
  // Uses the ratio the picture was painted with, which fixes how many pixels the image has.
  ui::drawLayerImage(canvas.painter(), image, QPointF(), picture_->request.devicePixelRatio);
}

}  // namespace selvane::app::meridian
