#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSizeF>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "toolkit/async/scheduler.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/input/pointer_event.h"

namespace selvane::ui {

class BuildOwner;
class Element;
class FocusManager;
class NativeWindowHost;
class TopLayerState;
struct KeyEvent;
class GestureArena;
class PipelineOwner;
class RenderBox;
class RenderElement;
struct SemanticsNode;

// The time between two frames: the loop never draws faster than 60 Hz.
inline constexpr async::Duration kFrameInterval{16667};

enum class AppLifecycle { resumed, inactive, paused };

// One tree of views drawn into one raster frame: builds dirty elements, lays
// out, paints and reports the frame. Frames run on the toolkit scheduler, so
// a virtual scheduler pumps them in virtual time.
class ViewRoot {
 public:
  ViewRoot(ViewPtr view, MediaData media);
  ~ViewRoot();
  ViewRoot(const ViewRoot&) = delete;
  ViewRoot& operator=(const ViewRoot&) = delete;

  void setView(ViewPtr view);
  void setMedia(MediaData media);
  const MediaData& media() const { return media_; }

  // Frames.
  void scheduleFrame();
  bool hasScheduledFrame() const { return frameTimer_ != 0; }
  // Builds, lays out and paints now (timer or not).
  void drawFrame();
  const QImage& frame() const { return frame_; }
  // Lets the frame's pixels go while nothing changes (a window at rest keeps
  // what is on screen in its own backing store); the frame is null until
  // the next one, which paints whole.
  void releaseFrame();
  // While nothing changes: packs the pictures kept for the next frame (the
  // layers of repaint boundaries, the blurred shadows) into their compact
  // form and lets their pixels go, a slice per turn of the loop so no turn
  // is held up for long; the first frame that shows one unpacks it. Stops
  // when a frame comes first (the next rest packs what is left); else runs
  // `done` once all are packed.
  void packPictures(std::function<void()> done = {});
  // The part of the frame (device pixels) the last drawn frame repainted.
  QRect lastDamage() const { return lastDamage_; }
  int frameCount() const { return frameCount_; }
  // Called after each frame with the new image (the window host presents it).
  std::function<void(const QImage&)> onFrame;
  // Runs once after the current (or next) frame.
  void addPostFrameCallback(std::function<void()> callback);
  // Runs at the start of every frame until removed; keeps frames coming.
  int addFrameCallback(std::function<void(async::TimePoint)> callback);
  void removeFrameCallback(int id);
  // When the last frame began.
  async::TimePoint frameTime() const { return frameTime_; }

  // Input.
  void dispatchPointer(PointerEvent event);
  // Cancels every pointer that is down (the window lost focus or its grab).
  void cancelPointers();
  GestureArena& arena();
  // Keys go to the focused node and up its ancestors; returns whether used.
  bool dispatchKey(const KeyEvent& event);
  FocusManager& focusManager() { return *focus_; }

  // Views drawn over the app, above everything it shows (tooltips and other
  // floating views); each is laid out in a stack that fills the window.
  int addTopLayer(ViewPtr view);
  void updateTopLayer(int id, ViewPtr view);
  void removeTopLayer(int id);

  // Runs after every frame drawn, without asking for frames (views that
  // follow where they ended up: native windows over a view's area).
  int addFrameObserver(std::function<void()> observer);
  void removeFrameObserver(int id);
  // Where native windows go (native_window.h); none: they are not shown.
  void setNativeWindowHost(NativeWindowHost* host) { nativeWindows_ = host; }
  NativeWindowHost* nativeWindowHost() const { return nativeWindows_; }

  // Lifecycle of the app as the host sees the window.
  AppLifecycle lifecycle() const { return lifecycle_; }
  void setLifecycle(AppLifecycle state);
  std::function<void(AppLifecycle)> onLifecycle;

  // Inspection.
  Element* rootElement() const;
  RenderBox* rootRender() const;
  BuildOwner& buildOwner() { return *buildOwner_; }
  PipelineOwner& pipeline() { return *pipeline_; }
  SemanticsNode semantics() const;

 private:
  friend class TopLayerState;
  ViewPtr wrap(ViewPtr view) const;
  void runFrame();
  QRegion damageOf(RenderBox& root, double dpr) const;
  void clearPaintChanges(RenderBox& box);
  void packSlice(int frames, std::function<void()> done);

  MediaData media_;
  ViewPtr app_;
  std::unique_ptr<PipelineOwner> pipeline_;
  std::unique_ptr<BuildOwner> buildOwner_;
  std::unique_ptr<RenderElement> root_;
  std::unique_ptr<GestureArena> arena_;
  std::unique_ptr<FocusManager> focus_;
  struct TopLayer;
  std::unique_ptr<TopLayer> top_;
  QImage frame_;
  double paintedDpr_ = 0;
  QRect lastDamage_;
  async::TimerId frameTimer_ = 0;
  async::TimerId packTimer_ = 0;
  async::TimePoint frameTime_{};
  async::TimePoint lastFrameStart_{};
  bool inFrame_ = false;
  int frameCount_ = 0;
  std::vector<std::function<void()>> postFrame_;
  std::map<int, std::function<void(async::TimePoint)>> frameCallbacks_;
  int nextCallbackId_ = 1;
  std::map<int, std::function<void()>> frameObservers_;
  NativeWindowHost* nativeWindows_ = nullptr;
  AppLifecycle lifecycle_ = AppLifecycle::resumed;
  // Pointer bookkeeping: the hit path of each pointer that is down, and the
  // boxes under the mouse for hover enter/exit.
  struct PointerState;
  std::unique_ptr<PointerState> pointers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace selvane::ui
