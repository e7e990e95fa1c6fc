#pragma once

#include <memory>

#include "toolkit/state/provider.h"
#include "toolkit/state/state_notifier.h"

namespace selvane::app::providers {

// The provider module's own connection flag. It is not the connection core's
// VpnState: the main shell watches this one for `connected`.
enum class VpnState { disconnected, connected };

// Holds one value, initially disconnected. It has no operations, so the value
// never changes and the shell's reaction to `connected` never runs.
class VpnNotifier : public state::StateNotifier<VpnState> {
 public:
  VpnNotifier();
};

inline const state::StateNotifierProvider<VpnNotifier> vpnProvider(
    [](state::Ref) { return std::make_shared<VpnNotifier>(); }, "vpnProvider");

}  // namespace selvane::app::providers
