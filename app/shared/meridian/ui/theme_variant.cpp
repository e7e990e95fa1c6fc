/*
 * Translates theme variants to text in two spellings, and back from the short one. The way back
 * compares with nameOf, so the two directions cannot drift apart.
 */
#include "app/shared/meridian/ui/theme_variant.h"

namespace selvane::app::meridian {

std::string_view nameOf(ThemeVariant variant) {
  switch (variant) {
    case ThemeVariant::ink: return "ink";
    case ThemeVariant::mist: return "mist";
    case ThemeVariant::graphite: return "graphite";
    case ThemeVariant::obsidian: return "obsidian";
  }
  // Reached only by a value outside the enum, such as a cast integer; it reads as ink.
  return "ink";
}

std::string_view toString(ThemeVariant variant) {
  switch (variant) {
    case ThemeVariant::ink: return "ThemeVariant.ink";
    case ThemeVariant::mist: return "ThemeVariant.mist";
    case ThemeVariant::graphite: return "ThemeVariant.graphite";
    case ThemeVariant::obsidian: return "ThemeVariant.obsidian";
  }
  return "ThemeVariant.ink";
}

std::optional<ThemeVariant> themeVariantNamed(std::string_view name) {
  for (ThemeVariant v : kThemeVariants) {
    if (nameOf(v) == name) return v;
  }
  return std::nullopt;
}

}  // namespace selvane::app::meridian
