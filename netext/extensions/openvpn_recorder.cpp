/*
 * Writes the course of a tunnel as text under fixed keys of an app-group store, and checks a
 * configuration before it is run. Each event builds its key and value pairs and passes them to one
 * writer, which drops them silently when there is no group or its store cannot be had. The group
 * follows from the configuration, so that has to be handed over before the events that belong to
 * it.
 */
#include "netext/extensions/openvpn_recorder.h"

#include "netext/app_group_store.h"
#include "netext/config_hooks.h"

namespace selvane::netext::extension {

void OpenVpnRecorder::useConfiguration(const ProviderConfiguration& configuration) {
  const auto group = textValue(configuration, "groupIdentifier");
  // A missing or malformed identifier falls back to ownGroup_. The choice is made afresh on each
  // call, so a group from an earlier configuration does not linger.
  group_ = group && AppGroupStore::isValidGroupIdentifier(*group) ? *group : ownGroup_;
}

void OpenVpnRecorder::write(std::initializer_list<std::pair<const char*, std::string>> values) {
  if (!group_) return;
  if (auto store = AppGroupStore::suite(*group_)) {
    for (const auto& [key, value] : values) store->set(key, value);
  }
}

std::string OpenVpnRecorder::connectionUpdate(std::int64_t connectedAt, const Counters& counters) {
  // Five fields in a fixed order: start of the connection, packets in and out, bytes in and out.
  // With no packets, 1500 bytes in and 900 out, the time is followed by "_0_0_1500_900".
  return localDateTime(connectedAt) + "_" + std::to_string(counters.packetsIn) + "_" +
         std::to_string(counters.packetsOut) + "_" + std::to_string(counters.bytesIn) + "_" +
         std::to_string(counters.bytesOut);
}

void OpenVpnRecorder::connecting(const std::string& logLine) {
  write({{"vpnStage", "CONNECTING"}, {"lastLog", logLine}});
}

void OpenVpnRecorder::connected(std::int64_t connectedAt, const Counters& counters) {
  write({{"connected_on", localDateTime(connectedAt)},
         {"connectionUpdate", connectionUpdate(connectedAt, counters)},
         {"vpnStage", "CONNECTED"},
         {"lastLog", "Connected"}});
}

void OpenVpnRecorder::traffic(std::int64_t connectedAt, const Counters& counters, std::int64_t) {
  write({{"connectionUpdate", connectionUpdate(connectedAt, counters)}});
}

void OpenVpnRecorder::reasserting(const std::string& logLine) {
  write({{"vpnStage", "RECONNECTING"}, {"lastLog", logLine}});
}

void OpenVpnRecorder::disconnecting() { write({{"vpnStage", "DISCONNECTING"}, {"lastLog", "Disconnecting"}}); }

void OpenVpnRecorder::disconnected(const std::optional<std::string>& error) {
  // Written only when there is an error, so an end without one leaves an earlier lastError as it
  // was.
  if (error) write({{"lastError", *error}});
  write({{"vpnStage", "DISCONNECTED"}, {"lastLog", error ? "Disconnected: " + *error : "Disconnected"}});
}

void OpenVpnRecorder::log(const std::string& line) { write({{"lastLog", line}}); }

std::optional<Data> OpenVpnRecorder::statisticsAnswer(const Data& message, std::int64_t connectedAt,
                                                      const Counters& counters) {
  // The text must match exactly; any other message gets no answer. The reply has the same form as
  // the connectionUpdate key.
  if (utf8String(message) != "OPENVPN_STATS") return std::nullopt;
  return utf8Data(connectionUpdate(connectedAt, counters));
}

std::optional<std::string> checkOpenVpnConfiguration(const ProviderConfiguration& configuration, const StartOptions&) {
  const auto config = textValue(configuration, "config");
  // A text of blanks and line ends alone counts as no configuration.
  if (!config || config->find_first_not_of(" \t\r\n") == std::string::npos) return "No OpenVPN configuration";
  // A hook refuses the whole configuration and is named in the error, unlike the directives
  // runnableConfiguration() leaves out while the tunnel still starts.
  if (auto hook = openVpnHookDirective(*config)) {
    return "The configuration carries a directive that runs a program (" + *hook + "); refused";
  }
  return std::nullopt;
}

}  // namespace selvane::netext::extension
