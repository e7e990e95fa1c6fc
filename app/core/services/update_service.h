#pragma once

// Asks the backend whether a newer version of the app is offered and, for a
// caller that hands over its view, shows the update dialog: an optional offer
// with Skip, Later and Update Now, or a forced one that only its update
// button closes.
//
// A check without a view runs at start and then every six hours, each only
// when six hours have passed since the last such check; these never show a
// dialog. A check asked for while another runs waits for it and shows the
// offer it found (when that one had no view to show it on), so a forced
// update is never dropped. A download link is offered only when it is an
// https: URL; anything else counts as missing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/providers/preferences_access.h"
#include "toolkit/async/future.h"
#include "toolkit/async/timer.h"

namespace selvane::platform {
class UrlLauncher;
}

namespace selvane::app {

struct UpdateInfo {
  std::string latestVersion;
  int versionCode = 1;
  // Text keys.
  std::vector<std::string> releaseNotes;
  // An https: URL, or empty.
  std::string downloadUrl;
  bool isForceUpdate = false;
  bool operator==(const UpdateInfo&) const = default;
};

// What the update dialog shows; texts are keys of the app's text tables.
struct UpdateDialog {
  bool forced = false;
  std::string titleKey;    // "critical_update" / "update_available"
  std::string messageKey;  // "critical_update_message" / "new_version_available"
  std::string currentVersion;
  std::string newVersion;
  std::vector<std::string> releaseNoteKeys;
  // Skip and Later (optional offers only).
  bool offersSkipAndLater = false;
  // "update_required" (forced, in red) / "update_now"; none when the link is
  // missing, and then missingLinkKey ("update_url_missing") stands in its place.
  std::optional<std::string> updateButtonKey;
  std::optional<std::string> missingLinkKey;
  bool operator==(const UpdateDialog&) const = default;
};

enum class UpdateDialogAction { skip, later, update, dismissed };

// The view a check shows its dialog on (the main shell).
class UpdateDialogHost {
 public:
  virtual ~UpdateDialogHost() = default;
  // Whether the view is still in the tree.
  virtual bool mounted() const = 0;
  // Shows the modal dialog; completes when it closes, with how it closed. An
  // optional offer closes by a tap outside or back (dismissed); a forced one
  // only through its update button.
  virtual async::Future<UpdateDialogAction> showUpdateDialog(UpdateDialog dialog) = 0;
  // A floating 3 s message (a text key).
  virtual void showToast(std::string textKey) = 0;
  // The download address could not be opened (no browser): show it to copy.
  virtual void showAddressNotOpened(const std::string& address) { (void)address; }
};

class UpdateService {
 public:
  using Json = nlohmann::ordered_json;

  struct Dependencies {
    // ApiService.getUpdateInfo: the "data" object for the app's version.
    std::function<async::Future<Json>(std::string version)> updateInfo;
    OpenPreferences open;
    platform::UrlLauncher* urls = nullptr;
    // The app's version text (package information).
    std::function<std::string()> appVersion;
  };

  static constexpr const char* kLastCheckKey = "last_update_check";
  static constexpr const char* kSkipKey = "skip_update_version";
  static constexpr std::chrono::milliseconds kCheckInterval{21'600'000};

  static UpdateService& instance();
  static void resetInstance();
  // Puts `service` in the process-wide instance's place (tests).
  static void setInstance(std::unique_ptr<UpdateService> service);

  UpdateService();
  explicit UpdateService(Dependencies dependencies);
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // The first throttled check, then one every six hours. Never fails.
  async::Future<void> initialize();
  // One check; with a view, its offer is shown there. Completes after the
  // dialog closed. Never fails.
  async::Future<void> checkForUpdates(std::weak_ptr<UpdateDialogHost> context = {});
  bool isChecking() const;

  // The offer in a reply's "data", or none ("update_available" not true).
  static std::optional<UpdateInfo> offerFrom(const Json& data, const std::string& appVersion);
  // The dialog of an offer.
  static UpdateDialog dialogFor(const UpdateInfo& offer, const std::string& currentVersion);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace selvane::app
