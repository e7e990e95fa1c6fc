#pragma once

#include <ostream>

#include "app/core/localization/locale.h"

namespace selvane::app {

// Lets test failures show "zh_CN" instead of the object's bytes.
inline void PrintTo(const Locale& locale, std::ostream* out) { *out << locale.toString(); }

}  // namespace selvane::app
