/*
 * Collects debug lines by swapping in its own sink and putting the previous one back at the end,
 * so nested captures must end in reverse order.
 */
#include "tests/support/log_capture.h"

#include <memory>

namespace selvane::testing {

LogCapture::LogCapture() : lines_(std::make_shared<std::vector<std::string>>()) {
  // The sink holds its own share of the vector, so a copy of it that outlives this object still
  // has somewhere to write.
  previous_ = setDebugSink([lines = lines_](std::string_view line) { lines->emplace_back(line); });
}

LogCapture::~LogCapture() { setDebugSink(std::move(previous_)); }

bool LogCapture::contains(const std::string& text) const {
  for (const auto& line : *lines_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string LogCapture::text() const {
  std::string all;
  for (const auto& line : *lines_) {
    all += line;
    all += '\n';
  }
  return all;
}

}  // namespace selvane::testing
