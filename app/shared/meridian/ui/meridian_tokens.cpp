/*
 * Defines the four constant token sets and maps a variant to its set. Colours are written as
 * 0xAARRGGBB, so the first byte is the opacity. tokensOf() returns references to these very
 * objects, and MeridianScope compares them by address, so a copy of a set would count as a
 * different one. Initialisers must keep the field order of the struct.
 */
#include "app/shared/meridian/ui/meridian_tokens.h"

namespace selvane::app::meridian {

// `accentSoft` is the accent at low opacity: 0x1F3BE4C4 is 0xFF3BE4C4 with alpha 31 of 255, about
// 12 %. Likewise `coast` reuses the RGB of `mapBorder`. When one of a pair changes, change the
// other.
const MeridianTokens kInkTokens{
    .variant = ThemeVariant::ink,
    .bg = 0xFF05090F, .sea = 0xFF201E28, .land = 0xFF292733, .mapBorder = 0xFF676278,
    .live = 0xFF2CFFCC, .offline = 0xFFF7607B, .coast = 0xB5676278, .coastGlow = 0x1A8A6EFF,
    .gridMinor = 0x0EBCBCC3, .gridMajor = 0x24BCBCC3, .glass = 0xBD0D1521, .surface = 0xFF0C1420,
    .fill = 0x0BFFFFFF, .hairline = 0x16FFFFFF, .outline = 0x29FFFFFF, .text = 0xFFE9F0FB,
    .textDim = 0xFF9FB0C7, .textMuted = 0xFF93A5BB, .accent = 0xFF3BE4C4, .onAccent = 0xFF04140F,
    .accentSoft = 0x1F3BE4C4, .warn = 0xFFF5B544, .danger = 0xFFFF7164,
    .radiusLg = 26, .radiusMd = 22, .radiusSm = 16, .radiusPill = 999, .squareCorners = false};

// On these light surfaces fill, hairline and outline are tints of the text colour 0F2C3A, where
// the other three sets use white. The coast shares its RGB with the grid lines here, not with
// `mapBorder`.
const MeridianTokens kMistTokens{
    .variant = ThemeVariant::mist,
    .bg = 0xFFEEF4F6, .sea = 0xFFF4F2F7, .land = 0xFFE8E6EE, .mapBorder = 0xFFA19CB2,
    .live = 0xFF1C9C7C, .offline = 0xFFB71432, .coast = 0xBF6E6B79, .coastGlow = 0x0F8A6EFF,
    .gridMinor = 0x1A6E6B79, .gridMajor = 0x3D6E6B79, .glass = 0xD6FFFFFF, .surface = 0xFFFFFFFF,
    .fill = 0x0A0F2C3A, .hairline = 0x1A0F2C3A, .outline = 0x330F2C3A, .text = 0xFF0F2C3A,
    .textDim = 0xFF45606F, .textMuted = 0xFF4D6373, .accent = 0xFF0E6E75, .onAccent = 0xFFFFFFFF,
    .accentSoft = 0x1A0E6E75, .warn = 0xFF8F5206, .danger = 0xFFBB3527,
    .radiusLg = 26, .radiusMd = 22, .radiusSm = 16, .radiusPill = 999, .squareCorners = false};

// The only set with `squareCorners`, which is why `radiusPill` is 6 and not 999: views that read
// either field get small-radius squares. `live` and `accent` are the same colour here.
const MeridianTokens kGraphiteTokens{
    .variant = ThemeVariant::graphite,
    .bg = 0xFF0A0B0D, .sea = 0xFF1B1A20, .land = 0xFF2C2B31, .mapBorder = 0xFF6A6577,
    .live = 0xFFFFB020, .offline = 0xFFF7607B, .coast = 0xB56A6577, .coastGlow = 0x148A6EFF,
    .gridMinor = 0x0DBCBCC3, .gridMajor = 0x1FBCBCC3, .glass = 0xC7131519, .surface = 0xFF131519,
    .fill = 0x0DFFFFFF, .hairline = 0x1AFFFFFF, .outline = 0x33FFFFFF, .text = 0xFFF3F5F8,
    .textDim = 0xFFB0B6BF, .textMuted = 0xFF9AA1AB, .accent = 0xFFFFB020, .onAccent = 0xFF180F00,
    .accentSoft = 0x1FFFB020, .warn = 0xFFFFD60A, .danger = 0xFFFF5C4D,
    .radiusLg = 14, .radiusMd = 12, .radiusSm = 10, .radiusPill = 6, .squareCorners = true};

// `radiusPill` is 10 although `squareCorners` is false, so views that test the flag still draw
// circles while pills become rounded rectangles. `radiusMd` and `radiusSm` are both 14.
const MeridianTokens kObsidianTokens{
    .variant = ThemeVariant::obsidian,
    .bg = 0xFF000000, .sea = 0xFF121118, .land = 0xFF24232A, .mapBorder = 0xFF605B6C,
    .live = 0xFF2CFFCC, .offline = 0xFFF7607B, .coast = 0xF2605B6C, .coastGlow = 0x128A6EFF,
    .gridMinor = 0x0BBCBCC3, .gridMajor = 0x1ABCBCC3, .glass = 0xC20C0F14, .surface = 0xFF0B0E13,
    .fill = 0x0AFFFFFF, .hairline = 0x14FFFFFF, .outline = 0x26FFFFFF, .text = 0xFFF4F8FF,
    .textDim = 0xFFA6B4C6, .textMuted = 0xFF93A5BB, .accent = 0xFF7EE7FF, .onAccent = 0xFF00151C,
    .accentSoft = 0x1F7EE7FF, .warn = 0xFFF5B544, .danger = 0xFFFF7164,
    .radiusLg = 20, .radiusMd = 14, .radiusSm = 14, .radiusPill = 10, .squareCorners = false};

// Each set's `variant` field must match its case here, because isLight() reads the field and not
// the variant that was asked for.
const MeridianTokens& tokensOf(ThemeVariant variant) {
  switch (variant) {
    case ThemeVariant::ink: return kInkTokens;
    case ThemeVariant::mist: return kMistTokens;
    case ThemeVariant::graphite: return kGraphiteTokens;
    case ThemeVariant::obsidian: return kObsidianTokens;
  }
  // Reached only by a value outside the four enumerators, such as one cast from an integer; it
  // then gets the ink set.
  return kInkTokens;
}

}  // namespace selvane::app::meridian
