/*
 * Gives the notifier its starting value by passing disconnected to its base.
 */
#include "app/core/providers/vpn_provider.h"

namespace selvane::app::providers {

VpnNotifier::VpnNotifier() : StateNotifier(VpnState::disconnected) {}

}  // namespace selvane::app::providers
