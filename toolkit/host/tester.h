#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/input/focus.h"

class QWindow;

namespace selvane::ui {

class Element;
class RenderBox;
class TrackpadPinch;

// Mounts views headless on a virtual clock: frames, animations, long-press
// timers and double-tap windows all run in virtual time.
class Tester {
 public:
  explicit Tester(QSizeF size = {800, 600}, double devicePixelRatio = 1);
  ~Tester();

  async::VirtualScheduler& scheduler() { return scheduler_; }
  ViewRoot& root() { return *root_; }
  MediaData media() const { return media_; }
  void setMedia(MediaData media);

  // Mounts (or replaces) the view under test and draws the first frame.
  void mount(ViewPtr view);
  // Lets `span` of virtual time pass (frames run on their beat), then draws
  // any frame still pending.
  void pump(std::chrono::microseconds span = std::chrono::microseconds(0));
  // Pumps frames until none is scheduled (animations finished). Returns the
  // number of frames drawn; fails when `limit` of virtual time passes first.
  int settle(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Finders: elements in tree order.
  std::vector<Element*> findByType(const std::string& typeName) const;
  std::vector<Element*> findByText(const std::string& text) const;
  std::vector<Element*> findByKey(const Key& key) const;
  // Elements whose render box carries this semantics label.
  std::vector<Element*> findBySemanticsLabel(const std::string& label) const;
  // The nearest render box at or below the element, its rectangle in root
  // coordinates and its centre.
  RenderBox& renderOf(Element* element) const;
  QRectF rectOf(Element* element) const;
  QPointF centerOf(Element* element) const;
  // The first element found, failing when there is none.
  Element* one(const std::vector<Element*>& found) const;

  // Input; positions in root logical pixels.
  void down(QPointF at, int pointer = 1, PointerKind kind = PointerKind::touch);
  void move(QPointF to, int pointer = 1, PointerKind kind = PointerKind::touch);
  void up(int pointer = 1, PointerKind kind = PointerKind::touch);
  void cancel(int pointer = 1, PointerKind kind = PointerKind::touch);
  void tap(QPointF at);
  void longPress(QPointF at);
  // Drags by `offset` in `steps` moves, `stepTime` apart.
  void drag(QPointF from, QPointF offset, int steps = 10,
            std::chrono::milliseconds stepTime = std::chrono::milliseconds(16));
  // A fast drag that ends with the given velocity (px/s).
  void fling(QPointF from, QPointF offset, double speed);
  // Two fingers around `center` from distance `startSpan` to `endSpan`.
  void pinch(QPointF center, double startSpan, double endSpan, int steps = 10);
  // A scroll of `delta` logical pixels (kWheelNotchPixels to a notch).
  void scroll(QPointF at, QPointF delta);
  // A mouse wheel turned by `angleDelta` eighths of a degree, as the window
  // host reports it: 120 is one notch away from the user; high-resolution
  // wheels send less per event.
  void wheel(QPointF at, QPointF angleDelta);
  // A trackpad pinch as the window host reports it: begin at `at`, scale
  // steps of (1 + delta), end (two pointers that end cancelled).
  void beginTrackpadPinch(QPointF at);
  void trackpadZoom(double delta, QPointF at);
  void endTrackpadPinch();
  void hover(QPointF at);
  void exitHover();
  // A key press and release (Qt::Key, Qt modifier bits); returns whether the
  // press was used.
  bool pressKey(int key, int modifiers = 0, const std::string& text = {});
  bool sendKey(const KeyEvent& event);

  // The last frame, rendered now if anything is pending.
  QImage render();
  bool savePng(const std::string& path);
  // Compares the render with the PNG at `path`, allowing `tolerance` per
  // channel on at most `maxBadPixels` pixels. On mismatch writes the actual
  // image beside it ("<name>.actual.png") and returns what differed.
  std::optional<std::string> compareGolden(const std::string& path, int tolerance = 2, int maxBadPixels = 0);

  // Where the views keep a native window (native_window.h), in root logical
  // pixels; none while it is not shown.
  std::optional<QRectF> nativeWindowRect(const QWindow* window) const;

 private:
  void send(PointerPhase phase, QPointF at, int pointer, PointerKind kind);
  std::chrono::microseconds stamp() const;

  class NativeWindows;
  async::VirtualScheduler scheduler_;
  std::unique_ptr<NativeWindows> nativeWindows_;
  MediaData media_;
  std::unique_ptr<ViewRoot> root_;
  std::map<int, QPointF> positions_;
  std::unique_ptr<TrackpadPinch> pinch_;
};

}  // namespace selvane::ui
