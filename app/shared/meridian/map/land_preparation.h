#pragma once

// The land painted ahead of a pan, on a worker thread, so the frame that
// needs a new anchor only places pictures that are already there.

#include <QImage>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/meridian/core/map_node.h"
#include "app/shared/meridian/core/meridian_link.h"
#include "app/shared/meridian/map/arc_geometry.h"
#include "app/shared/meridian/map/map_camera.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "toolkit/ui/paint/canvas.h"

namespace selvane::app::meridian {

// The link's arc as an anchor's layer shows it (its glow and the start pin
// with it): in the anchor's coordinates, within `box`. Equal when the layer
// would paint the same.
struct ArcRequest {
  ArcGeometry arc;
  LinkState link = LinkState::idle;
  double progress = 0;
  QRectF box;
  friend bool operator==(const ArcRequest&, const ArcRequest&) = default;
};

// What a new anchor paints: its camera (the view grown by its margin), the
// land's point stride, what the pins layer shows and the arc, if any.
struct LandRequest {
  MapCamera camera;
  int stride = 2;
  const MeridianTokens* tokens = nullptr;
  double devicePixelRatio = 1;
  std::shared_ptr<const std::vector<MapNode>> pins;
  std::optional<std::string> hoveredPin;
  std::optional<ArcRequest> arc;
};

// The map's world-fixed pictures for one anchor, in device pixels, painted
// exactly as a repaint boundary paints the land, coast glow, pins and arc
// painters. Immutable once made.
struct LandPicture {
  LandRequest request;
  QImage land;  // shadow, glows, fill, borders, coasts and lakes
  QImage glow;  // the coast glow over the country dots
  QImage pins;  // none without pins
  QImage arc;   // the arc's box, none without an arc

  // Paints the pictures here and now (any thread: nothing shared is touched).
  static std::shared_ptr<const LandPicture> paint(const LandRequest& request);
};

// One land picture at a time, painted on a worker thread of its own. The UI
// thread starts it, looks whether it is done without waiting while a pan goes
// on, and waits for it only when the view has reached the edge of the anchor
// in place and the picture under way is the one it needs.
class LandPreparation {
 public:
  LandPreparation() = default;
  LandPreparation(const LandPreparation&) = delete;
  LandPreparation& operator=(const LandPreparation&) = delete;
  ~LandPreparation() = default;  // a picture still painting is dropped when done

  // Whether pans prepare their land ahead (on by default). Off, the land is
  // painted within the frame that needs it: the benchmarks' baseline.
  static void setEnabled(bool enabled);
  static bool enabled();
  // Whether a pan's land painted ahead brings the link's arc with it (on by
  // default). Off, the frame that places it paints the arc: a benchmark's
  // baseline.
  static void setPaintsArc(bool paints);
  static bool paintsArc();

  // Starts painting; ignored while another picture is painting or waits to be taken.
  void start(LandRequest request);
  // A picture painting or waiting to be taken.
  bool pending() const { return camera_.has_value(); }
  // What the pending picture is painted for.
  const std::optional<MapCamera>& camera() const { return camera_; }
  // The finished picture, handed over once; null while it paints (unless
  // `wait`) and when nothing is pending.
  std::shared_ptr<const LandPicture> take(bool wait);
  // Forgets the pending picture; its worker finishes on its own.
  void drop();
  // Blocks until the pending picture is painted (for tests and benchmarks).
  void wait() const {
    if (camera_) result_.wait();
  }

 private:
  std::optional<MapCamera> camera_;
  std::future<std::shared_ptr<const LandPicture>> result_;
};

// Shows one of a land picture's images at its box: its pixels copied onto
// whole device pixels, as a repaint boundary copies its cached ones (scaled
// only while an animation stretches the land).
class LandPicturePainter final : public ui::CustomPainter {
 public:
  enum class Image { land, glow, pins, arc };
  LandPicturePainter(std::shared_ptr<const LandPicture> picture, Image image)
      : picture_(std::move(picture)), image_(image) {}
  void paint(ui::Canvas& canvas, QSizeF size) const override;
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;

 private:
  std::shared_ptr<const LandPicture> picture_;
  Image image_;
};

}  // namespace selvane::app::meridian
