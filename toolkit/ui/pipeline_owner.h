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

  void needsFrame() {
    if (requestFrame) requestFrame();
  }
};

}  // namespace selvane::ui
