// The coast payload decoder: delta-coded rings of any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/shared/meridian/map/coast_rings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Rings it cannot read are skipped: nothing here may throw.
  (void)selvane::app::meridian::decodeCoastPayload(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
