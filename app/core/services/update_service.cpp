/*
 * Fetches an update offer, decides whether it may be shown, and carries out what the user picks in
 * the dialog. Timed checks pass through checkIfNeeded, which applies the interval, while
 * checkForUpdates goes straight to runCheck. Both meet in one shared State, whose `running`
 * completer lets one check proceed at a time and hands its outcome to those waiting. The
 * coroutines hold State by shared pointer, so it stays alive for them if the service is destroyed
 * while they are suspended.
 */
#include "app/core/services/update_service.h"

#include <QUrl>

#include "app/core/api/api_service.h"
#include "platform/desktop/desktop_services.h"
#include "platform/instance_slot.h"
#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "platform/storage/preferences.h"
#include "platform/time/date_time.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/core/text.h"

namespace selvane::app {

namespace js = platform::json;
using Json = UpdateService::Json;

// What one check found and whether it was shown.
struct UpdateCheckOutcome {
  std::optional<UpdateInfo> offer;
  bool shown = false;
};
using Outcome = UpdateCheckOutcome;

namespace {

bool isHttpsUrl(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  return url.isValid() && url.scheme() == "https" && !url.host().isEmpty();
}

}  // namespace

// Each begin must be followed by an end: until then later checks wait on `running`, and they would
// wait forever if it were left set.
struct UpdateService::State {
  Dependencies deps;
  bool checking = false;
  // The check under way (or the dialog of its offer), for checks that wait.
  std::optional<async::Completer<Outcome>> running;
  async::Timer periodic;

  platform::UrlLauncher& urls() { return deps.urls ? *deps.urls : platform::UrlLauncher::instance(); }

  void begin() {
    checking = true;
    running.emplace();
  }
  void end(Outcome outcome) {
    checking = false;
    // `running` is emptied before the completer fires, so a waiter that resumes at once finds the
    // slot free and can call begin itself.
    if (auto done = std::exchange(running, std::nullopt)) done->tryComplete(std::move(outcome));
  }
};

namespace {

using UpdateStatePtr = std::shared_ptr<UpdateService::State>;

// The returned pointer keeps the view object alive during a dialog, but not mounted; that has to
// be asked again after a wait.
std::shared_ptr<UpdateDialogHost> liveHost(const std::weak_ptr<UpdateDialogHost>& context) {
  auto host = context.lock();
  return host && host->mounted() ? host : nullptr;
}

// Failures end here as "no offer", so callers cannot tell a failed request from a reply without an
// update.
async::Future<std::optional<UpdateInfo>> adminForceUpdate(UpdateStatePtr state) {
  try {
    const std::string version = state->deps.appVersion();
    auto fetch = state->deps.updateInfo;
    Json data = co_await fetch(version);
    co_return UpdateService::offerFrom(data, version);
  } catch (...) {
    debugPrint("UpdateService: Admin update check failed: " + describeException(std::current_exception()));
    co_return std::nullopt;
  }
}

// A desktop without a browser gets the address shown, to copy.
async::Future<void> openStore(UpdateStatePtr state, std::shared_ptr<UpdateDialogHost> host, std::string url) {
  bool opened = false;
  try {
    url = ascii::trim(url);
    // An address that is not https ends the call without a message; the fallback below is for
    // valid addresses that could not be opened.
    if (!isHttpsUrl(url)) co_return;
    if (co_await state->urls().canLaunch(url)) opened = co_await state->urls().launch(url);
  } catch (...) {
    platform::logWarn("Store address not opened: " + describeException(std::current_exception()));
  }
  // Also reached after an exception above. The view may have gone during the waits, hence the
  // fresh mounted test.
  if (!opened && host->mounted()) host->showAddressNotOpened(url);
}

async::Future<void> showDialog(UpdateStatePtr state, std::shared_ptr<UpdateDialogHost> host, UpdateInfo offer) {
  const UpdateDialog dialog = UpdateService::dialogFor(offer, state->deps.appVersion());
  const UpdateDialogAction action = co_await host->showUpdateDialog(dialog);
  switch (action) {
    case UpdateDialogAction::skip:
      // A forced offer has no such button, so this answer from a view is ignored.
      if (offer.isForceUpdate) break;
      try {
        platform::Preferences* preferences = co_await state->deps.open();
        co_await preferences->setInt(UpdateService::kSkipKey, offer.versionCode);
      } catch (...) {
        // A failed save is only logged, and the toast still follows.
        platform::logWarn("Skipped update not remembered: " + describeException(std::current_exception()));
      }
      host->showToast("update_skipped_message");
      break;
    case UpdateDialogAction::later:
      if (offer.isForceUpdate) break;
      host->showToast("update_reminder_later");
      break;
    case UpdateDialogAction::update:
      if (!dialog.updateButtonKey) break;
      co_await openStore(state, host, offer.downloadUrl);
      break;
    case UpdateDialogAction::dismissed:
      break;
  }
}

async::Future<void> runCheck(UpdateStatePtr state, std::weak_ptr<UpdateDialogHost> context) {
  // A check under way: wait for it and show what it found, unless it was shown.
  bool told = false;
  // Suppose a check without a view finds an offer while B and C wait. B wakes first, calls begin
  // and shows it; C then sees `running` set, loops, and leaves once B reports it as shown. The
  // code after the loop is reached only when nothing was running on entry.
  while (state->running) {
    if (!told) debugPrint("UpdateService: Already checking for updates, waiting for it");
    told = true;
    Outcome outcome = co_await state->running->future();
    if (!outcome.offer || outcome.shown) co_return;
    if (state->running) continue;  // another waiting check took the offer over
    auto host = liveHost(context);
    if (!host) co_return;
    state->begin();
    try {
      co_await showDialog(state, host, *outcome.offer);
    } catch (...) {
      debugPrint("UpdateService: Error checking for updates: " + describeException(std::current_exception()));
    }
    state->end(Outcome{outcome.offer, true});
    co_return;
  }

  state->begin();
  Outcome outcome;
  try {
    outcome.offer = co_await adminForceUpdate(state);
    if (outcome.offer && outcome.offer->isForceUpdate) {
      if (auto host = liveHost(context)) {
        // Set before the dialog opens, so an offer whose dialog fails still counts as shown and
        // waiting checks do not repeat it.
        outcome.shown = true;
        co_await showDialog(state, host, *outcome.offer);
      }
    } else if (!outcome.offer) {
      try {
        // The first request gave no offer, through failure or a plain "no", so the backend is
        // asked once more.
        outcome.offer = co_await adminForceUpdate(state);
        if (!outcome.offer) {
          debugPrint("UpdateService: No API update available");
        } else if (auto host = liveHost(context)) {
          outcome.shown = true;
          co_await showDialog(state, host, *outcome.offer);
        } else {
          debugPrint("UpdateService: Update available but no context for dialog");
        }
      } catch (...) {
        debugPrint("UpdateService: Custom API check failed: " + describeException(std::current_exception()));
      }
    } else if (auto host = liveHost(context)) {
      outcome.shown = true;
      co_await showDialog(state, host, *outcome.offer);
    }
  } catch (...) {
    debugPrint("UpdateService: Error checking for updates: " + describeException(std::current_exception()));
  }
  // Reached on failure too, because everything above is caught. An offer that found no view
  // travels on to the waiting checks with `shown` false.
  state->end(std::move(outcome));
}

async::Future<void> checkIfNeeded(UpdateStatePtr state) {
  try {
    platform::Preferences* preferences = co_await state->deps.open();
    const std::int64_t last = preferences->getInt(UpdateService::kLastCheckKey).value_or(0);
    const std::int64_t now = platform::DateTime::now().millisecondsSinceEpoch();
    // A missing stamp reads as 0, which makes the check due. An age of exactly 21,600,000 ms is
    // due as well.
    if (now - last < UpdateService::kCheckInterval.count()) co_return;
    // Stored before the check runs, so a failed check also uses up the interval.
    co_await preferences->setInt(UpdateService::kLastCheckKey, now);
    co_await runCheck(state, {});
  } catch (...) {
    platform::logWarn("Update check not run: " + describeException(std::current_exception()));
  }
}

}  // namespace

UpdateService& UpdateService::instance() {
  return platform::instanceOrMake<UpdateService>();
}

void UpdateService::resetInstance() { platform::instanceSlot<UpdateService>().reset(); }

void UpdateService::setInstance(std::unique_ptr<UpdateService> service) {
  platform::instanceSlot<UpdateService>() = std::move(service);
}

UpdateService::UpdateService() : UpdateService(Dependencies{}) {}

UpdateService::UpdateService(Dependencies dependencies) : state_(std::make_shared<State>()) {
  state_->deps = std::move(dependencies);
  state_->deps.open = preferencesOrDefault(std::move(state_->deps.open));
  // Only gaps are filled; supplied functions stay. The default looks up ApiService at each call,
  // not at construction.
  if (!state_->deps.updateInfo) {
    state_->deps.updateInfo = [](std::string version) { return ApiService::instance().getUpdateInfo(version); };
  }
  if (!state_->deps.appVersion) state_->deps.appVersion = [] { return platform::PackageInfo::current().version; };
}

UpdateService::~UpdateService() { state_->periodic.cancel(); }

async::Future<void> UpdateService::initialize() {
  auto state = state_;
  co_await checkIfNeeded(state);
  // The timer starts after the first check, so its first tick comes at least a full interval after
  // any stamp that check wrote. Cancelling first keeps a repeated initialize from leaving two
  // timers running.
  state->periodic.cancel();
  // State owns the timer and the timer owns this callback; a strong pointer here would keep both
  // alive in a cycle.
  std::weak_ptr<State> weak = state;
  state->periodic = async::Timer::periodic(kCheckInterval, [weak](async::Timer&) {
    if (auto s = weak.lock()) async::unawaited(checkIfNeeded(s), "periodic update check");
  });
}

async::Future<void> UpdateService::checkForUpdates(std::weak_ptr<UpdateDialogHost> context) {
  return runCheck(state_, std::move(context));
}

bool UpdateService::isChecking() const { return state_->checking; }

std::optional<UpdateInfo> UpdateService::offerFrom(const Json& data, const std::string& appVersion) {
  const Json* available = js::member(data, "update_available");
  // Only the JSON boolean true counts; the text "true" or the number 1 gives no offer.
  if (!available || *available != true) return std::nullopt;
  UpdateInfo offer;
  offer.latestVersion = js::asText(data, "latest_version").value_or(appVersion);
  const std::string url = ascii::trim(js::nonEmptyText(data, "download_url").value_or(""));
  // Only an https: link is ever opened; anything else counts as missing.
  offer.downloadUrl = isHttpsUrl(url) ? url : "";
  const Json* forced = js::member(data, "is_force_update");
  // A forced dialog closes only through its update button, which needs a link. A forced reply with
  // an http: link therefore becomes an optional offer.
  offer.isForceUpdate = forced && *forced == true && !offer.downloadUrl.empty();
  offer.versionCode = 1;
  offer.releaseNotes = {"release_note_bug_fixes", "release_note_stability"};
  return offer;
}

UpdateDialog UpdateService::dialogFor(const UpdateInfo& offer, const std::string& currentVersion) {
  UpdateDialog d;
  d.forced = offer.isForceUpdate;
  d.titleKey = d.forced ? "critical_update" : "update_available";
  d.messageKey = d.forced ? "critical_update_message" : "new_version_available";
  d.currentVersion = currentVersion;
  d.newVersion = offer.latestVersion;
  d.releaseNoteKeys = offer.releaseNotes;
  d.offersSkipAndLater = !d.forced;
  // Exactly one of the two keys is set, so the view shows either a button or the missing-link
  // text.
  if (!ascii::trim(offer.downloadUrl).empty()) {
    d.updateButtonKey = d.forced ? "update_required" : "update_now";
  } else {
    d.missingLinkKey = "update_url_missing";
  }
  return d;
}

}  // namespace selvane::app
