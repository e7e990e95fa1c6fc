/*
 * Turns the node list, the VPN status, the looked-up location and the link state into the texts,
 * points and pins that the home layouts draw. The functions keep no state of their own, so a new
 * build of the surface simply calls them again. A country's pin and the switch it leads to both
 * start from the group's best node, which keeps the id shown and the server proposed in step.
 * mapInputsOf works at the end of the chain: it takes a filled model and adds the exit end through
 * exitPointOf and exitMarkerText.
 */
#include "app/features/home/home_link.h"

#include <cmath>

#include "app/shared/meridian/core/country_point.h"
#include "app/shared/meridian/core/meridian_cities.h"
#include "app/shared/meridian/core/meridian_ledger.h"
#include "app/shared/meridian/core/place_names.h"
#include "app/shared/meridian/core/text_case.h"
#include "app/shared/meridian/map/country_dots.h"
#include "toolkit/ui/motion/animation.h"

namespace selvane::app::home_surface {

// The search resumes behind the inserted value, so a value that itself contains the placeholder is
// not expanded again: "a %s" filled with "%s!" gives "a %s!" and stops. An empty placeholder would
// match at every position and the loop would not end, hence the early return.
std::string fill(std::string text, std::string_view placeholder, std::string_view value) {
  if (placeholder.empty()) return text;
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

std::optional<MeridianNode> currentNodeOf(const std::vector<MeridianNode>& nodes,
                                          const std::optional<VpnServer>& currentServer) {
  // A current server whose id is no longer in the list is no error; the loop runs out and the
  // automatic pick takes over.
  if (currentServer) {
    for (const MeridianNode& node : nodes) {
      if (node.id() == currentServer->id) return node;
    }
  }
  return meridian::autoNodeOf(nodes);
}

std::optional<VpnServer> smartPickOf(const std::vector<VpnServer>& servers,
                                     const LatencyTable& latencies) {
  const std::optional<MeridianNode> pick = meridian::autoNodeOf(meridian::meridianNodesOf(servers, "en", latencies));
  // The automatic pick can exist without being usable. currentNodeOf may still present such a
  // node, but a connect must not start on it.
  if (!pick || !pick->usable()) return std::nullopt;
  return pick->server();
}

std::string elapsedOf(LinkState state, const std::optional<VpnStatus>& latest) {
  const bool timed = state == LinkState::connected || state == LinkState::disconnecting;
  if (timed && latest && latest->duration) return *latest->duration;
  return "--:--";
}

std::string nodeNameOf(const MeridianNode& node, std::string_view languageCode) {
  return meridian::meridianNodeName(node.server().name, node.countryCode(), languageCode);
}

std::optional<GeoPoint> selfPointOf(const std::optional<IpAddressInfo>& location, const AppLocalizations& l10n,
                                    std::string_view languageCode) {
  if (!location) return std::nullopt;
  // Upper-casing first lets "de" and "DE" find the same table entry.
  const std::string code = meridian::upperCased(location->countryCode.value_or(""));
  const meridian::CountryPoint* point = meridian::findCountryPoint(code);
  if (!point) return std::nullopt;
  const std::string city = location->city.value_or("");
  // The marker stays on the country's point even when the city is known; the city changes the
  // label alone.
  GeoPoint self{point->lat, point->lon, "", ""};
  self.label = city.empty() ? std::string(point->name(languageCode)) : meridian::meridianCityName(city, languageCode);
  const bool knownIp = !location->ip.empty() && location->ip != "Unknown";
  self.sub = knownIp ? location->ip : l10n.translate("m_local_network");
  return self;
}

std::optional<std::string> publicIpTextOf(const std::optional<IpAddressInfo>& location) {
  if (!location || location->ip.empty() || location->ip == "Unknown") return std::nullopt;
  return location->ip;
}

GeoPoint exitPointOf(const MeridianNode& node, std::string_view languageCode) {
  return GeoPoint{node.lat().value_or(0), node.lon().value_or(0), nodeNameOf(node, languageCode), ""};
}

std::string exitMarkerText(LinkState state, const MeridianNode& node, const AppLocalizations& l10n, bool phone) {
  const std::string latency = meridian::msLabel(node.latency());
  if (state == LinkState::connected) return fill(l10n.translate("m_connected_ms"), "%s", latency);
  if (phone && state == LinkState::failed) return l10n.translate("m_no_response");
  return latency;
}

std::string pinLabel(const MeridianCountryGroup& group, const AppLocalizations& l10n) {
  std::string label = fill(l10n.translate("m_nodes_count"), "%n", std::to_string(group.nodes.size()));
  // Maintenance is tested before latency, so a group that is wholly down shows no best time even
  // if one was measured. Without either, the label is the bare count.
  if (group.allMaintenance()) return label + " · " + l10n.translate("m_all_maintenance");
  if (const auto best = group.bestLatency()) {
    return label + " · " + fill(l10n.translate("m_best_ms"), "%s", std::to_string(*best) + " ms");
  }
  return label;
}

MapNode choicePinOf(const MeridianCountryGroup& group, const AppLocalizations& l10n) {
  // Id, position, title and status come from the best node, while the label describes the whole
  // group.
  const MeridianNode best = group.bestNode();
  MapNode pin;
  pin.id = best.id();
  pin.lat = best.lat().value_or(0);
  pin.lon = best.lon().value_or(0);
  pin.title = best.name();
  pin.label = pinLabel(group, l10n);
  pin.status = meridian::mapStatusOf(best.status());
  return pin;
}

CountryChoice chooseCountry(const MeridianCountryGroup& group, const std::optional<VpnServer>& currentServer,
                            const AppLocalizations& l10n) {
  // Both early returns leave the exit empty, so the caller has a toast to show but no server to
  // switch to.
  if (group.allMaintenance()) return {fill(l10n.translate("m_country_all_maintenance"), "%s", group.name), {}};
  const MeridianNode best = group.bestNode();
  const std::string& serverName = best.server().name;
  if (currentServer && currentServer->id == best.id()) {
    return {fill(l10n.translate("m_already_connected"), "%s", group.name + " · " + serverName), {}};
  }
  return {fill(l10n.translate("m_switched_to"), "%s",
               group.name + " · " + serverName + " · " + meridian::msLabel(best.latency())),
          best.server()};
}

// Clamping comes before the curve, so a run value of 1.4 counts as 1 and gives 0.9. The last tenth
// of the arc stays undrawn by this function.
double progressCurve(double runValue) { return ui::curves::easeOutCubic(std::clamp(runValue, 0.0, 1.0)) * 0.9; }

meridian::MeridianMapInputs mapInputsOf(const HomeSurfaceModel& model, bool phone) {
  meridian::MeridianMapInputs in;
  in.tokens = model.tokens;
  in.selfPoint = model.selfPoint;
  in.exitPoint = exitPointOf(model.link.node, model.languageCode);
  in.link = model.link.state;
  in.progress = model.link.progress;
  in.exitSub = exitMarkerText(model.link.state, model.link.node, model.l10n, phone);
  in.chipLabel = model.l10n.translate("m_tunnel");
  in.chipValue = model.link.elapsed;
  in.pins = model.pins;
  in.onPinTap = model.onSelectPin;
  in.actionLabel = "连接";
  // The language is copied into the callback, so a later call does not depend on the model still
  // being there.
  in.countryName = [language = model.languageCode](int index) {
    return std::string(meridian::countryDotName(index, language));
  };
  in.cities = std::make_shared<const std::vector<GeoPoint>>(meridian::meridianCities(model.l10n));
  return in;
}

}  // namespace selvane::app::home_surface
