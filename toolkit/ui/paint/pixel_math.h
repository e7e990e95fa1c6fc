#pragma once

#include <cstdint>

namespace selvane::ui {

// x × a / 255 on the four channels of a premultiplied ARGB32 pixel at once,
// rounded as Qt's raster engine rounds (two channels per 32-bit lane), so
// pixels blended here match those QPainter blends.
inline std::uint32_t scaledChannels(std::uint32_t x, std::uint32_t a) {
  std::uint32_t t = (x & 0xff00ffu) * a;
  t = (t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8;
  t &= 0xff00ffu;
  x = ((x >> 8) & 0xff00ffu) * a;
  x = x + ((x >> 8) & 0xff00ffu) + 0x800080u;
  x &= 0xff00ff00u;
  return x | t;
}

}  // namespace selvane::ui
