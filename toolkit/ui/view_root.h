#pragma once

#include <QImage>
#include <QSizeF>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "toolkit/async/scheduler.h"
#include "toolkit/ui/media.h"
#include "toolkit/ui/pointer_event.h"
#include "toolkit/ui/view.h"

namespace selvane::ui {

class BuildOwner;
class Element;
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
  GestureArena& arena();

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
  ViewPtr wrap(ViewPtr view) const;
  void runFrame();

  MediaData media_;
  ViewPtr app_;
  std::unique_ptr<PipelineOwner> pipeline_;
  std::unique_ptr<BuildOwner> buildOwner_;
  std::unique_ptr<RenderElement> root_;
  std::unique_ptr<GestureArena> arena_;
  QImage frame_;
  async::TimerId frameTimer_ = 0;
  async::TimePoint frameTime_{};
  async::TimePoint lastFrameStart_{};
  bool inFrame_ = false;
  int frameCount_ = 0;
  std::vector<std::function<void()>> postFrame_;
  std::map<int, std::function<void(async::TimePoint)>> frameCallbacks_;
  int nextCallbackId_ = 1;
  AppLifecycle lifecycle_ = AppLifecycle::resumed;
  // Pointer bookkeeping: the hit path of each pointer that is down, and the
  // boxes under the mouse for hover enter/exit.
  struct PointerState;
  std::unique_ptr<PointerState> pointers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace selvane::ui
