#pragma once

#include <functional>

namespace selvane::ui {

class RenderBox;

// Tells the frame loop that the render tree needs a new frame.
class PipelineOwner {
 public:
  std::function<void()> requestFrame;
  RenderBox* root = nullptr;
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
