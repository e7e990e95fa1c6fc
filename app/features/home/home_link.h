#pragma once

// What the home surface derives from the shared state on every build, and
// hands to its two layouts: the link summary, the current node, the user's own
// point and the exit point, the map's texts and the outcome of a country
// choice. Plain functions of their inputs, so both layouts and the tests see
// the same values.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/api/ip_address_info.h"
#include "app/core/api/vpn_server.h"
#include "app/core/localization/app_localizations.h"
#include "app/core/services/vpn_status.h"
#include "app/shared/meridian/core/geo_point.h"
#include "app/shared/meridian/core/map_node.h"
#include "app/shared/meridian/core/meridian_link.h"
#include "app/shared/meridian/core/meridian_node.h"
#include "app/shared/meridian/map/meridian_map.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app::home_surface {

using meridian::GeoPoint;
using meridian::LinkState;
using meridian::MapNode;
using meridian::MeridianCountryGroup;
using meridian::MeridianLink;
using meridian::MeridianNode;

// Every "%s" (or other placeholder) of `text` replaced by `value`.
std::string fill(std::string text, std::string_view placeholder, std::string_view value);

// The node the surface presents: the first with the current server's id,
// else the automatic pick. None only for an empty list.
std::optional<MeridianNode> currentNodeOf(const std::vector<MeridianNode>& nodes,
                                          const std::optional<VpnServer>& currentServer);

// The node a connect without a chosen node uses: the automatic pick the
// surface names ("Smart pick · ..."), none when no node is usable.
std::optional<VpnServer> smartPickOf(const std::vector<VpnServer>& servers,
                                     const LatencyTable& latencies);

// The connection time of the latest traffic sample while connected or
// disconnecting, else "--:--".
std::string elapsedOf(LinkState state, const std::optional<VpnStatus>& latest);

// The display name of a server for the language.
std::string nodeNameOf(const MeridianNode& node, std::string_view languageCode);

// The user's own point from the location seen before connecting: the
// country's point, labelled with the city (or the country) and the address
// (or "Current network"). None without a location or for a country the table
// lacks.
std::optional<GeoPoint> selfPointOf(const std::optional<IpAddressInfo>& location, const AppLocalizations& l10n,
                                    std::string_view languageCode);

// The public address for the route card: none when unknown.
std::optional<std::string> publicIpTextOf(const std::optional<IpAddressInfo>& location);

// The exit marker's point: the node's coordinates (0 for a missing one) and
// its display name.
GeoPoint exitPointOf(const MeridianNode& node, std::string_view languageCode);

// The text under the exit marker. Only the phone layout says "No response"
// for a failed link; the desktop shows the latency there.
std::string exitMarkerText(LinkState state, const MeridianNode& node, const AppLocalizations& l10n, bool phone);

// A country pin's label: "3 nodes · best 42 ms", "2 nodes · all under
// maintenance" or "1 nodes".
std::string pinLabel(const MeridianCountryGroup& group, const AppLocalizations& l10n);

// A pin for a country chosen outside the map (strip chip, rail row): the id
// of the group's best node, whether or not it has coordinates.
MapNode choicePinOf(const MeridianCountryGroup& group, const AppLocalizations& l10n);

// What a country choice does: the toast, and the server to make the exit
// (none when the choice changes nothing).
struct CountryChoice {
  std::string toast;
  std::optional<VpnServer> exit;
};
CountryChoice chooseCountry(const MeridianCountryGroup& group, const std::optional<VpnServer>& currentServer,
                            const AppLocalizations& l10n);

// The connect progress drawn on the arc: the run's value on an ease-out cubic
// curve, mapped onto 0..0.9.
double progressCurve(double runValue);

// Everything the layouts show, made once per build of the surface.
struct HomeSurfaceModel {
  explicit HomeSurfaceModel(MeridianLink link) : link(std::move(link)) {}
  const meridian::MeridianTokens* tokens = nullptr;
  AppLocalizations l10n{Locale("en")};
  std::string languageCode;
  MeridianLink link;
  std::shared_ptr<const std::vector<MeridianNode>> nodes;
  std::shared_ptr<const std::vector<MapNode>> pins;
  std::optional<GeoPoint> selfPoint;
  std::optional<std::string> publicIp;  // desktop route card
  std::optional<std::string> toast;
  // Why the connection failed, in the engine's words, when it said.
  std::optional<std::string> failureReason;
  std::function<void()> onOpenNodes;
  std::function<void()> onOpenSettings;
  std::function<void()> onDetails;  // details of the current node's server
  std::function<void(const MapNode&)> onSelectPin;
  std::vector<ui::ViewPtr> shellActions;
  std::vector<ui::ViewPtr> headerViews;
  std::vector<ui::ViewPtr> panelViews;
  // The world map with the connect progress: the layouts place it.
  std::function<ui::ViewPtr(meridian::MeridianMapInputs)> map;
};

// The map inputs both layouts share; the layout sets its own framing.
meridian::MeridianMapInputs mapInputsOf(const HomeSurfaceModel& model, bool phone);

}  // namespace selvane::app::home_surface
