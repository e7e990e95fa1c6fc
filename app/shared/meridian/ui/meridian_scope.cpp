/*
 * Carries the tokens, variant and switch callback down the view tree: meridianScope() pairs a
 * variant with its set, of() finds the nearest scope, and shouldNotify() decides whether
 * dependants rebuild.
 */
#include "app/shared/meridian/ui/meridian_scope.h"

#include <cassert>
#include <stdexcept>

namespace selvane::app::meridian {

// `tokens` is a reference member, so the set passed in must outlive the scope; a temporary would
// dangle. `child` is inherited and therefore assigned in the body, not in the initialiser list.
MeridianScope::MeridianScope(const MeridianTokens& t, ThemeVariant v, VariantCallback cb, ui::ViewPtr c)
    : tokens(t), variant(v), onVariant(std::move(cb)) {
  child = std::move(c);
}

const MeridianScope& MeridianScope::of(ui::BuildContext& context) {
  const MeridianScope* scope = maybeOf(context);
  assert(scope && "MeridianScope::of: no MeridianScope above this context");
  if (!scope) throw std::logic_error("no MeridianScope above this context");
  return *scope;
}

// The address comparison matters only when a scope is constructed directly with another set under
// the same variant, as tokensOf() gives one object per variant.
bool MeridianScope::shouldNotify(const MeridianScope& oldView) const {
  if (oldView.variant != variant) return true;
  return &oldView.tokens != &tokens;
}

ui::ViewPtr meridianScope(ThemeVariant variant, VariantCallback onVariant, ui::ViewPtr child) {
  return ui::make<MeridianScope>(tokensOf(variant), variant, std::move(onVariant), std::move(child));
}

}  // namespace selvane::app::meridian
