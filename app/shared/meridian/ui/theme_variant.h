#pragma once

#include <optional>
#include <string_view>

namespace selvane::app::meridian {

// The four looks of the app. Mist is the only light one. The declared order
// is part of the contract: indexes are stored and compared.
enum class ThemeVariant { ink = 0, mist = 1, graphite = 2, obsidian = 3 };

inline constexpr ThemeVariant kThemeVariants[] = {ThemeVariant::ink, ThemeVariant::mist, ThemeVariant::graphite,
                                                  ThemeVariant::obsidian};

// "ink", "mist", ...: what the dark-variant preference stores.
std::string_view nameOf(ThemeVariant variant);
// "ThemeVariant.ink" and so on.
std::string_view toString(ThemeVariant variant);
// The variant of a stored name; none for anything else.
std::optional<ThemeVariant> themeVariantNamed(std::string_view name);

inline constexpr bool isLight(ThemeVariant variant) { return variant == ThemeVariant::mist; }

}  // namespace selvane::app::meridian
