#pragma once

// What the settings and support pages do beyond switching a setting: reload
// the setting notifiers after the preferences changed under them, export the
// diagnostic logs to a file, clear the app's caches and reset the settings,
// and open the connection diagnostics screen.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "toolkit/async/future.h"

namespace selvane::state {
class ProviderContainer;
}
namespace selvane::ui {
class BuildContext;
}

namespace selvane::app {

// The setting notifiers start from their fixed values and read the store
// once; after the store was cleared or changed behind their back they are
// made again, so every screen shows what is stored.
void reloadSettingNotifiers(state::ProviderContainer& container);

// ---- diagnostic logs -----------------------------------------------------------------

// The catalogue's failure report when the last load of the node list failed;
// otherwise a line saying how the list stands.
std::string catalogueReport(state::ProviderContainer& container);

// The folder logs are exported to: the user's download folder when the
// desktop names one (made when missing), else the app's data folder.
std::filesystem::path logsFolder();

struct LogExport {
  // The file written; none when the write failed.
  std::optional<std::filesystem::path> file;
  // Why it failed.
  std::string error;
};

// Writes the connection-diagnostics report (the one the diagnostics screen
// shows) and the catalogue report into a
// new file "selvane-vpn-logs-<UTC time>.txt" of `folder`. The reports carry
// no secret by design; the text still passes the log redaction. Never fails:
// a failed write is reported in the result and leaves no partial file.
async::Future<LogExport> exportDiagnosticLogs(std::string catalogue, std::filesystem::path folder);

// The support page's "Download Logs": exports into `folder` (none:
// logsFolder()) and, once the write is done, says in a snack bar where the
// file is, or that the write failed.
void downloadLogs(ui::BuildContext& context, std::optional<std::filesystem::path> folder = std::nullopt);

// ---- clearing ------------------------------------------------------------------------

// The preferences "Clear" removes besides every "api_cache_" entry: the ad
// caches, the adaptive tunnel's diagnostic log and the user's settings (the
// switches and the appearance). The session, the language, the saved nodes,
// the selected node, the inbox and the onboarding flag stay.
bool clearedByClearCache(const std::string& key);

// Removes those entries, then reloads the setting notifiers. Fails when the
// store refuses a removal (the entries removed before it stay removed).
async::Future<void> clearAppCache(state::ProviderContainer& container);

// The support page's "Clear": clears, and says so in a snack bar when it failed.
void clearAppCacheFromDialog(ui::BuildContext& context);

// ---- screens -------------------------------------------------------------------------

// "Check Connection Status": the connection diagnostics screen.
void openConnectionDiagnostics(ui::BuildContext& context);

}  // namespace selvane::app
