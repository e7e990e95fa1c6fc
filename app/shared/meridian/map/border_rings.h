#pragma once

#include <cstddef>
#include <span>

namespace selvane::app::meridian {

inline constexpr std::size_t kBorderRingCount = 287;

struct BorderRingSpan {
  std::size_t start;
  std::size_t length;
};

// The (longitude, latitude) pairs of one coarse country outline, closed.
std::span<const double> borderRingPoints(std::size_t index);

}  // namespace selvane::app::meridian
