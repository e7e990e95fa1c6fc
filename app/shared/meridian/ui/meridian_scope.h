#pragma once

#include <functional>

#include "app/shared/meridian/ui/meridian_tokens.h"
#include "app/shared/meridian/ui/theme_variant.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app::meridian {

using VariantCallback = std::function<void(ThemeVariant)>;

// Hands the token set in force, its variant and the variant switch to every
// view below it. The root app places one above its navigator; the scope owns
// nothing (the sets are process-wide constants, the callback is the root's).
class MeridianScope final : public ui::Scope<MeridianScope> {
 public:
  MeridianScope(const MeridianTokens& tokens, ThemeVariant variant, VariantCallback onVariant, ui::ViewPtr child);

  const MeridianTokens& tokens;
  ThemeVariant variant;
  VariantCallback onVariant;

  // The nearest scope above `context`, registering the caller as its
  // dependant. A context without a scope is a programming error: it asserts
  // in debug builds, and otherwise throws, so the build boundary logs it and
  // shows the error view.
  static const MeridianScope& of(ui::BuildContext& context);

  // Dependants rebuild when the variant or the token set (by identity)
  // changes; a new callback alone notifies nobody.
  bool shouldNotify(const MeridianScope& oldView) const override;
};

// The scope of one variant with its constant token set.
ui::ViewPtr meridianScope(ThemeVariant variant, VariantCallback onVariant, ui::ViewPtr child);

}  // namespace selvane::app::meridian
