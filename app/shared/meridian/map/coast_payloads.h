#pragma once

#include <string_view>

namespace selvane::app::meridian {

// Coastlines as delta-coded text (see decodeCoastPayload): all land of the
// world, finer coasts of the landmasses that reach into the East-Asia window,
// and the larger lakes inside that window.
extern const std::string_view kCoastWorldPayload;
extern const std::string_view kCoastDetailPayload;
extern const std::string_view kLakeDetailPayload;

}  // namespace selvane::app::meridian
