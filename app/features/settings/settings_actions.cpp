/*
 * Gathers diagnostic text into a log file and removes stored preferences for the settings and
 * support pages, telling the outcome in snack bars. An export starts in downloadLogs, takes the
 * node list's state from catalogueReport, and passes to exportDiagnosticLogs, which redacts the
 * assembled text and writes it through a temporary file. Clearing filters the stored keys through
 * clearedByClearCache, removes the matches and only then invalidates the setting providers, so
 * that they cannot pick up values about to vanish. Both snack-bar entry points take what they need
 * from the context before the wait and afterwards reach the screen only through a Messenger.
 */
#include "app/features/settings/settings_actions.h"

#include <QStandardPaths>
#include <QString>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "app/core/api/server_load_diagnostic.h"
#include "app/core/localization/app_localizations.h"
#include "app/core/localization/language_notifier.h"
#include "app/core/providers/app_providers.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/core/services/ad_mob_service.h"
#include "app/core/services/adaptive_tunnel_status.h"
#include "app/features/diagnostics/connection_diagnostics_report.h"
#include "app/features/diagnostics/connection_diagnostics_screen.h"
#include "app/features/settings/settings_look.h"
#include "app/shared/providers/theme_provider.h"
#include "platform/desktop/desktop_services.h"
#include "platform/logging/log.h"
#include "platform/logging/redaction.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/preferences.h"
#include "platform/time/date_time.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/navigation/snack_bar.h"

namespace selvane::app {

namespace {

// The keys of the user's settings that "Clear" resets (by removing them,
// so their notifiers fall back to their fixed defaults).
constexpr const char* kUserSettingKeys[] = {"auto_connect", "kill_switch", "use_udp_protocol", "theme_mode",
                                            "theme_color_key_v2", "meridian_dark_variant"};

// Pads to at least two digits: 7 gives "07" and 12 stays "12". Sixteen characters hold any 32-bit
// int with its sign.
std::string twoDigits(int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", value);
  return digits;
}

// Month 3, day 7 at 09:05:02 ends the stamp with "0307-090502". The padding keeps the fields at a
// fixed width, so file names sort by time.
std::string stamp(const platform::DateTime& utc) {
  return std::to_string(utc.year()) + twoDigits(utc.month()) + twoDigits(utc.day()) + "-" + twoDigits(utc.hour()) +
         twoDigits(utc.minute()) + twoDigits(utc.second());
}

// A name in `folder` that no file holds yet.
std::filesystem::path freshFile(const std::filesystem::path& folder, const std::string& base) {
  // Two exports within one second share a stamp: the first gets the plain name, the second "-2",
  // the next "-3". The bound on n keeps the search finite.
  std::filesystem::path file = folder / (base + ".txt");
  for (int n = 2; std::filesystem::exists(file) && n < 1000; ++n) file = folder / (base + "-" + std::to_string(n) + ".txt");
  return file;
}

// Writes beside the target and renames, so a failed write leaves no partial file.
void writeWhole(const std::filesystem::path& file, const std::string& content) {
  // The temporary file lies in the target's own folder, which keeps the rename within one file
  // system.
  const std::filesystem::path temporary = file.string() + ".part";
  {
    // The inner block ends the stream before the rename, because Windows refuses to rename a file
    // that is still open.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + temporary.string());
    out << content;
    // Pushes the buffered bytes out now, so that a full disk shows in the stream's state; an error
    // met first in the destructor would go unnoticed.
    out.flush();
    if (!out) {
      // Closed first, since an open file cannot be removed on Windows. The error_code form keeps a
      // failed removal from replacing the exception thrown below.
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw std::runtime_error("cannot write " + temporary.string());
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::runtime_error("cannot move the file into place: " + error.message());
  }
}

// The app-wide messenger above `context`, to reach after a wait: it outlives
// the page that asked (the snack bar still shows when the page has closed).
struct Messenger {
  // A plain pointer that may be used only while `alive` has not expired.
  ui::MessengerState* state = nullptr;
  std::weak_ptr<void> alive;

  // Without a messenger above the context, `state` is null and show() quietly does nothing.
  explicit Messenger(ui::BuildContext& context) : state(ui::MessengerState::maybeOf(context)) {
    if (state) alive = state->lifetime();
  }
  void show(std::string text, ui::Color background) const {
    if (!state || alive.expired()) return;
    state->showSnackBar({.text = std::move(text), .backgroundColor = background, .textColor = ui::kWhite});
  }
};

}  // namespace

// Covers three providers that clearAppCache leaves alone: the favourite servers, the current
// server and the language. Sign-out and account deletion need this wider set.
void reloadSettingNotifiers(state::ProviderContainer& container) {
  container.invalidate(autoConnectProvider);
  container.invalidate(killSwitchProvider);
  container.invalidate(protocolProvider);
  container.invalidate(favoriteServersProvider);
  container.invalidate(currentServerProvider);
  container.invalidate(themeModeProvider);
  container.invalidate(themeColorProvider);
  container.invalidate(meridianDarkVariantProvider);
  container.invalidate(languageProvider);
}

// ---- diagnostic logs -----------------------------------------------------------------

std::string catalogueReport(state::ProviderContainer& container) {
  // The error is tested before the value, so a failed load is reported even if the provider should
  // still hold a list.
  const auto catalogue = container.read(serversProvider);
  if (catalogue.hasError()) {
    try {
      // Rethrowing is the way to get at the type of a stored exception: a ServerListLoadException
      // supplies its own report, anything else is described generically.
      std::rethrow_exception(catalogue.error());
    } catch (const ServerListLoadException& failure) {
      return failure.report();
    } catch (...) {
      return "节点加载诊断 / Node loading diagnostics\n" + describeException(std::current_exception());
    }
  }
  // An empty list counts as loaded and reads "Node list loaded: 0 nodes."
  if (catalogue.hasValue()) return "Node list loaded: " + std::to_string(catalogue.valueOrNull()->size()) + " nodes.";
  return "Node list not loaded yet.";
}

std::filesystem::path logsFolder() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!downloads.isEmpty()) return std::filesystem::path(downloads.toStdString());
  return platform::DataFolder::path();
}

// Both parameters are taken by value because the coroutine goes on after the caller's expression
// has ended; references could dangle after the first co_await.
async::Future<LogExport> exportDiagnosticLogs(std::string catalogue, std::filesystem::path folder) {
  LogExport result;
  std::string connection;
  try {
    // A failure here becomes a line of the file instead of ending the export, so the node list
    // section is still written.
    connection = co_await buildConnectionDiagnosticsReport();
  } catch (...) {
    connection = "(connection diagnostics unavailable: " + describeException(std::current_exception()) + ")";
  }
  // Taken once, so the file name and the "Written" line carry the same moment.
  const platform::DateTime now = platform::DateTime::now().toUtc();
  const std::string version = platform::PackageInfo::current().version;
  std::string content = "SELVANE VPN diagnostic logs\nBuild: " + std::string(kDiagnosticsBuildTag) + "\nVersion: " +
                        (version.empty() ? "-" : version) + "\nWritten: " + now.toIso8601String() +
                        "\n\n== Connection diagnostics ==\n" + connection + "\n\n== Node list ==\n" + catalogue + "\n";
  // Runs on the assembled text, so exception messages in either section pass through it too. It
  // has to stay ahead of writeWhole.
  content = platform::redactSecrets(content);
  std::filesystem::path file;
  try {
    std::filesystem::create_directories(folder);
    file = freshFile(folder, "selvane-vpn-logs-" + stamp(now));
    writeWhole(file, content);
    // Set only after writeWhole has returned, so a present `file` means complete content;
    // otherwise the handler below fills `error`.
    result.file = file;
    platform::logOk("Diagnostic logs written to " + file.string());
  } catch (...) {
    result.error = describeException(std::current_exception());
    platform::logWarn("Diagnostic logs not written: " + result.error);
  }
  co_return result;
}

void downloadLogs(ui::BuildContext& context, std::optional<std::filesystem::path> folder) {
  state::ProviderContainer& container = ui::ProviderScope::containerOf(context);
  const AppLocalizations l10n = AppLocalizations::of(context);
  const Messenger messenger(context);
  // The catalogue is read here, before any wait. The completion handler holds copies of the
  // messenger and the translations, not the context, which may be gone by then.
  exportDiagnosticLogs(catalogueReport(container), folder ? *folder : logsFolder())
      .onComplete([messenger, l10n](const async::Future<LogExport>& done) {
        // The future itself can fail, or it can complete with a result that names no file. The
        // first test must come first, since it guards the call to get().
        if (done.hasError() || !done.get().file) {
          const std::string why = done.hasError() ? describeException(done.error()) : done.get().error;
          messenger.show(settings::replaceAll(l10n.translate("error_prefix"), "%s", why), settings::kFailureRed);
          return;
        }
        messenger.show(l10n.translate("logs_exported") + "\n" + done.get().file->string(), settings::kSuccessGreen);
      });
}

// ---- clearing ------------------------------------------------------------------------

bool clearedByClearCache(const std::string& key) {
  // Only this group is matched by prefix. The other keys must match whole: "theme_mode" is
  // removed, while a key such as "theme_mode_x" would stay.
  if (key.starts_with("api_cache_")) return true;
  if (key == AdMobService::kSettingsCacheKey || key == AdMobService::kIdsCacheKey) return true;
  if (key == AdaptiveDiagnosticStore::kPreferenceKey) return true;
  for (const char* setting : kUserSettingKeys) {
    if (key == setting) return true;
  }
  return false;
}

async::Future<void> clearAppCache(state::ProviderContainer& container) {
  // If this fails, the future fails before anything has been removed or invalidated.
  platform::Preferences* preferences = co_await platform::Preferences::getInstance();
  std::exception_ptr failure;
  try {
    for (const std::string& key : preferences->getKeys()) {
      if (clearedByClearCache(key)) co_await preferences->remove(key);
    }
  } catch (...) {
    // The first refused removal ends the loop, leaving the remaining keys in place. The exception
    // is kept until the providers have been invalidated and is then rethrown to the caller.
    failure = std::current_exception();
  }
  // What was removed is gone either way: the notifiers show what is stored.
  container.invalidate(autoConnectProvider);
  container.invalidate(killSwitchProvider);
  container.invalidate(protocolProvider);
  container.invalidate(themeModeProvider);
  container.invalidate(themeColorProvider);
  container.invalidate(meridianDarkVariantProvider);
  if (failure) std::rethrow_exception(failure);
  platform::logOk("App cache cleared and settings reset");
}

void clearAppCacheFromDialog(ui::BuildContext& context) {
  // clearAppCache uses this reference again after its waits, so the container must outlive the
  // clearing; the page need not.
  state::ProviderContainer& container = ui::ProviderScope::containerOf(context);
  const AppLocalizations l10n = AppLocalizations::of(context);
  const Messenger messenger(context);
  clearAppCache(container).onComplete([messenger, l10n](const async::Future<void>& done) {
    if (!done.hasError()) {
      // The dialog promised a reset; say it happened, as every other action of the page does.
      messenger.show(l10n.translate("clear_app_cache") + " · " + l10n.translate("done"), settings::kSuccessGreen);
      return;
    }
    messenger.show(settings::replaceAll(l10n.translate("error_prefix"), "%s", describeException(done.error())),
                   settings::kFailureRed);
  });
}

// ---- screens -------------------------------------------------------------------------

void openConnectionDiagnostics(ui::BuildContext& context) {
  // A page of its own, pushed; it has no route name.
  async::unawaited(ui::NavigatorState::of(context).push(ui::pageRoute(
                       [](ui::BuildContext&) { return ui::make<ConnectionDiagnosticsScreen>(); })),
                   "opening connection diagnostics");
}

}  // namespace selvane::app
