#pragma once

#include <string>
#include <vector>

#include "toolkit/core/debug_print.h"

namespace selvane::testing {

// Captures every debug line while alive (and still echoes nothing).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return *lines_; }
  // Whether any captured line contains `text`.
  bool contains(const std::string& text) const;
  // All lines joined with newlines, for assertion messages.
  std::string text() const;
  void clear() { lines_->clear(); }

 private:
  std::shared_ptr<std::vector<std::string>> lines_;
  DebugSink previous_;
};

}  // namespace selvane::testing
