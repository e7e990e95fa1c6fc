#pragma once

#include <functional>

namespace selvane::ui {

class GestureArena;
class RenderBox;

// What the boxes of a render tree ask of the frame loop they belong to: a
// new frame, and the arena where the recognisers of one pointer compete.
class PipelineOwner {
 public:
  std::function<void()> requestFrame;
  RenderBox* root = nullptr;
  GestureArena* arena = nullptr;
  // Counters of the work done since the last reset (tests, benchmarks).
  int layouts = 0;
  int paints = 0;
  // Boxes attached here that read the frame behind them (glass panels): a
  // frame looks for them only while there are any.
  int backdropBoxes = 0;

  void needsFrame() {
    if (requestFrame) requestFrame();
  }

  // A frame found nothing of `root` to repaint: every change lies where no
  // pixel shows it (scrolled out of a viewport, clipped away). The root is
  // up to date; the boxes that changed keep their flags for when they show.
  void paintedNothing(RenderBox& root);
};

}  // namespace selvane::ui
