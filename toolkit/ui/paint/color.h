#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace selvane::ui {

// A colour written 0xAARRGGBB. Setting the alpha replaces it; it is never
// multiplied into the old one.
struct Color {
  std::uint32_t argb = 0;

  constexpr Color() = default;
  constexpr Color(std::uint32_t value) : argb(value) {}  // NOLINT: colours read as literals

  constexpr int alpha() const { return int(argb >> 24); }
  constexpr int red() const { return int((argb >> 16) & 0xFF); }
  constexpr int green() const { return int((argb >> 8) & 0xFF); }
  constexpr int blue() const { return int(argb & 0xFF); }
  constexpr double opacity() const { return alpha() / 255.0; }

  constexpr Color withAlpha(int a) const {
    return Color((std::uint32_t(std::clamp(a, 0, 255)) << 24) | (argb & 0x00FFFFFFu));
  }
  // The colour "at opacity o": alpha := round(o × 255).
  Color withOpacity(double o) const { return withAlpha(int(std::lround(std::clamp(o, 0.0, 1.0) * 255.0))); }

  static Color lerp(Color a, Color b, double t) {
    auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return Color((std::uint32_t(std::clamp(mix(a.alpha(), b.alpha()), 0, 255)) << 24) |
                 (std::uint32_t(std::clamp(mix(a.red(), b.red()), 0, 255)) << 16) |
                 (std::uint32_t(std::clamp(mix(a.green(), b.green()), 0, 255)) << 8) |
                 std::uint32_t(std::clamp(mix(a.blue(), b.blue()), 0, 255)));
  }

  constexpr bool operator==(const Color&) const = default;
};

inline constexpr Color kTransparent{0x00000000};
inline constexpr Color kBlack{0xFF000000};
inline constexpr Color kWhite{0xFFFFFFFF};

}  // namespace selvane::ui
