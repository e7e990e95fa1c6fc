#pragma once

// The server details sheet of the home tab: a node's address, protocol, ping,
// load and users, whether it is the connected node, and the public IP as the
// lookup services see it. Besides its rows, it offers only closing, copying
// the IP address and retrying the IP lookup.

#include <string>

#include "app/core/api/vpn_server.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/motion/entrance.h"

namespace selvane::app {

struct ServerDetailsAd {
  // The home screen's native ad has loaded: a 300-px card ends the sheet.
  bool loaded = false;
};

// Opens the sheet for `node` over the home screen and returns at once. The
// latency, whether the node is the connected one and the light or dark look
// are fixed now; the relay test follows the connection core.
void showServerDetailsBottomSheet(ui::BuildContext& context, const VpnServer& node, ServerDetailsAd ad = {});

// The flag emoji of a country code by the table of known codes; "🌍" for
// any other. "UK" gives the flag of GB.
std::string countryEmoji(const std::string& code);

// The flag emoji built from the code's first two letters; empty unless those
// are two ASCII letters (upper-cased first).
std::string countryFlagOf(const std::string& code);

// "<ms>ms" (the text of "ms" after the number, no space), or "--" + "ms" when
// the node has not been measured.
std::string latencyText(std::optional<int> latency, const std::string& msText);

// The load as a whole percentage: clamped to 0..1, times 100, truncated.
std::string loadText(double load);

// The public IP card: a spinner while the lookup runs, the failure with
// "Try Again", or the IP (copyable), its place and its provider.
// The public-IP card fades in while sliding up from 100 px below, over 800 ms
// after 300 ms.
inline const ui::EntranceOptions kIpCardEntrance{.duration = std::chrono::milliseconds(800),
                                                 .delay = std::chrono::milliseconds(300),
                                                 .offset = {0, 100},
                                                 .curve = ui::curves::easeOut};

class IpAddressView final : public ui::StatelessView {
 public:
  ui::ViewPtr build(ui::BuildContext& context) const override;
  std::string typeName() const override { return "IpAddressView"; }
};

}  // namespace selvane::app
