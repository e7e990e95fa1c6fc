#pragma once

#include "app/shared/meridian/ui/theme_variant.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::app::meridian {

using ui::Color;

// The look of one theme variant: colours, corner radii and whether round
// shapes turn into small-radius squares. There is exactly one constant set
// per variant; views compare sets by identity.
struct MeridianTokens {
  ThemeVariant variant;
  Color bg;          // page background, idle orb glyph
  Color sea;         // map sea and lakes
  Color land;        // map land
  Color mapBorder;   // country borders on the map
  Color live;        // a live link on the map
  Color offline;     // a link that is not live
  Color coast;       // coastline and lake outlines
  Color coastGlow;   // glow along the coast
  Color gridMinor;   // minor grid lines
  Color gridMajor;   // major grid lines, grid dots, gauge ticks
  Color glass;       // translucent tint of panels, bars and chips
  Color surface;     // opaque surfaces: title bar, rail, bubbles
  Color fill;        // subtle fill: shell actions, avatar, caption hover
  Color hairline;    // 1-pixel dividers and borders
  Color outline;     // stronger outline, failed orb
  Color text;        // primary text
  Color textDim;     // secondary text and icons
  Color textMuted;   // captions, unselected tabs and rail glyphs
  Color accent;      // selection, primary colour, connected orb
  Color onAccent;    // text and glyphs on the accent
  Color accentSoft;  // faint accent fill behind selected items
  Color warn;
  Color danger;
  double radiusLg;    // panels; GlassPanel's default
  double radiusMd;
  double radiusSm;    // controls
  double radiusPill;  // 999 makes a pill; small in graphite and obsidian
  bool squareCorners;  // circles and pills become small-radius squares

  bool isLight() const { return meridian::isLight(variant); }
  // The same set (identity, as the views compare them).
  bool same(const MeridianTokens& other) const { return this == &other; }
};

// The one constant set of a variant: every lookup of a variant gives the
// same object.
const MeridianTokens& tokensOf(ThemeVariant variant);

extern const MeridianTokens kInkTokens;
extern const MeridianTokens kMistTokens;
extern const MeridianTokens kGraphiteTokens;
extern const MeridianTokens kObsidianTokens;

}  // namespace selvane::app::meridian
