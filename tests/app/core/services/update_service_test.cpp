// The update check: the offer table, the dialog's choices, the second ask,
// the wait rule for a check asked while another runs, and the six-hour
// throttle at its boundary.
#include <gtest/gtest.h>

#include "app/core/services/update_service.h"
#include "platform/desktop/desktop_services.h"
#include "platform/storage/preferences.h"
#include "platform/time/date_time.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::app {
namespace {

using Json = nlohmann::ordered_json;

// The main shell as the check sees it: records each dialog and answers with
// the scripted choice, at once or when the test says.
class ScriptedHost final : public UpdateDialogHost {
 public:
  bool mounted() const override { return isMounted; }
  // Records the dialog before it answers, so a test can look at it while the choice is still open.
  // With hold set, the future stays open until the test completes held; a further held dialog
  // replaces that completer, so one can be open at a time.
  async::Future<UpdateDialogAction> showUpdateDialog(UpdateDialog dialog) override {
    dialogs.push_back(dialog);
    if (hold) {
      held.emplace();
      return held->future();
    }
    return async::makeReadyFuture(choice);
  }
  void showToast(std::string key) override { toasts.push_back(key); }

  bool isMounted = true;
  bool hold = false;
  UpdateDialogAction choice = UpdateDialogAction::dismissed;
  std::optional<async::Completer<UpdateDialogAction>> held;
  std::vector<UpdateDialog> dialogs;
  std::vector<std::string> toasts;
};

Json offer(bool forced, std::string url = "https://downloads.example.test/app") {
  return Json{{"update_available", true}, {"latest_version", "3.2.0"}, {"download_url", url}, {"is_force_update", forced}};
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  // Also called by hand in the throttle test, where it builds a fresh service over the same
  // preferences and answers.
  void SetUp() override {
    UpdateService::Dependencies deps;
    deps.open = [this] { return async::makeReadyFuture<platform::Preferences*>(&preferences); };
    deps.urls = &urls;
    deps.appVersion = [] { return std::string("3.1.0"); };
    deps.updateInfo = [this](std::string version) -> async::Future<Json> {
      versions.push_back(version);
      // The answer is copied before the queue moves on, and the last entry is never removed, so it
      // serves all further calls. An empty queue answers an empty object, which is no offer.
      Json answer = answers.empty() ? Json::object() : answers.front();
      if (answers.size() > 1) answers.erase(answers.begin());
      if (slow) {
        pending.emplace_back();
        return pending.back().future().then([answer] { return answer; });
      }
      return async::makeReadyFuture(answer);
    };
    service = std::make_unique<UpdateService>(deps);
  }

  // Members are destroyed in reverse order. The scheduler comes first so that it outlives the
  // rest, and the service comes after the preferences, launcher and lists its dependencies point
  // into.
  async::VirtualScheduler loop;
  selvane::testing::TempDir dir;
  platform::Preferences preferences{dir / "preferences.json"};
  platform::FakeUrlLauncher urls;
  std::vector<Json> answers;  // one per backend call; the last repeats
  std::vector<std::string> versions;
  bool slow = false;
  std::vector<async::Completer<void>> pending;
  std::unique_ptr<UpdateService> service;
  std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
};

TEST_F(UpdateServiceTest, TheOfferTable) {
  struct Case {
    const char* name;
    Json data;
    std::optional<UpdateInfo> expected;
  };
  const std::vector<std::string> notes = {"release_note_bug_fixes", "release_note_stability"};
  // Each expected offer has the same number 1 and the same two notes, whatever the backend sent.
  auto info = [&](std::string version, std::string url, bool forced) {
    return UpdateInfo{std::move(version), 1, notes, std::move(url), forced};
  };
  // An offer needs update_available to be the boolean true; the text and the number 1 do not
  // count. The link is trimmed and kept only if it is https, otherwise it becomes empty and the
  // forced flag is dropped with it. A missing version falls back to the running one, here 3.1.0,
  // and the number 4 is read as text.
  const std::vector<Case> cases = {
      {"optional", offer(false), info("3.2.0", "https://downloads.example.test/app", false)},
      {"forced", offer(true), info("3.2.0", "https://downloads.example.test/app", true)},
      {"forced without a link", offer(true, ""), info("3.2.0", "", false)},
      {"forced with a blank link", offer(true, "   "), info("3.2.0", "", false)},
      {"plain http", offer(true, "http://downloads.example.test/app"), info("3.2.0", "", false)},
      {"script", offer(true, "javascript:alert(1)"), info("3.2.0", "", false)},
      {"file", offer(false, "file:///etc/passwd"), info("3.2.0", "", false)},
      {"padded https", offer(true, "  https://d.example.test/a  "), info("3.2.0", "https://d.example.test/a", true)},
      {"no version", Json{{"update_available", true}}, info("3.1.0", "", false)},
      {"numeric version", Json{{"update_available", true}, {"latest_version", 4}}, info("4", "", false)},
      {"available as text", Json{{"update_available", "true"}}, std::nullopt},
      {"available as 1", Json{{"update_available", 1}}, std::nullopt},
      {"not available", Json{{"update_available", false}}, std::nullopt},
      {"empty", Json::object(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(UpdateService::offerFrom(c.data, "3.1.0"), c.expected) << c.name;

  const UpdateDialog forced = UpdateService::dialogFor(info("3.2.0", "https://d.example.test", true), "3.1.0");
  EXPECT_EQ(forced.titleKey, "critical_update");
  EXPECT_FALSE(forced.offersSkipAndLater);
  EXPECT_EQ(forced.updateButtonKey, "update_required");
  // With the flag dropped, the user can still skip or put off an update whose dialog has no update
  // button.
  const UpdateDialog missing = UpdateService::dialogFor(info("3.2.0", "", false), "3.1.0");
  EXPECT_EQ(missing.titleKey, "update_available");
  EXPECT_TRUE(missing.offersSkipAndLater);
  EXPECT_EQ(missing.updateButtonKey, std::nullopt);
  EXPECT_EQ(missing.missingLinkKey, "update_url_missing");
  EXPECT_EQ(missing.currentVersion, "3.1.0");
  EXPECT_EQ(missing.newVersion, "3.2.0");
}

TEST_F(UpdateServiceTest, TheDialogsChoicesSkipLaterAndUpdate) {
  // One entry serves all three checks, since each finds an offer at the first ask.
  answers = {offer(false)};
  host->choice = UpdateDialogAction::skip;
  loop.run(service->checkForUpdates(host));
  // The stored number is the same 1 that the offer table expects, not the version text 3.2.0.
  EXPECT_EQ(preferences.getInt("skip_update_version"), 1);
  host->choice = UpdateDialogAction::later;
  loop.run(service->checkForUpdates(host));
  host->choice = UpdateDialogAction::update;
  loop.run(service->checkForUpdates(host));
  EXPECT_EQ(host->dialogs.size(), 3u);  // a skipped offer comes again
  EXPECT_EQ(host->toasts, (std::vector<std::string>{"update_skipped_message", "update_reminder_later"}));
  EXPECT_EQ(urls.launched, (std::vector<std::string>{"https://downloads.example.test/app"}));
  EXPECT_EQ(versions, (std::vector<std::string>{"3.1.0", "3.1.0", "3.1.0"}));
  EXPECT_FALSE(preferences.containsKey("last_update_check"));  // the shell's check is not throttled
}

TEST_F(UpdateServiceTest, AMissingLinkOpensNothing) {
  answers = {offer(true, "http://insecure.example.test/app")};
  // The host answers update although the dialog has no such button, so the service itself has to
  // refuse to open an empty link.
  host->choice = UpdateDialogAction::update;
  loop.run(service->checkForUpdates(host));
  ASSERT_EQ(host->dialogs.size(), 1u);
  EXPECT_FALSE(host->dialogs[0].forced);
  EXPECT_EQ(host->dialogs[0].missingLinkKey, "update_url_missing");
  EXPECT_TRUE(urls.launched.empty());
}

TEST_F(UpdateServiceTest, NoFirstOfferAsksASecondTime) {
  selvane::testing::LogCapture log;
  // The first ask finds nothing, the second gets the offer; with no host there is nobody to show
  // it to, so it is only logged.
  answers = {Json{{"update_available", false}}, offer(false)};
  loop.run(service->checkForUpdates());
  EXPECT_EQ(versions.size(), 2u);
  EXPECT_TRUE(log.contains("UpdateService: Update available but no context for dialog"));
  // A lone refusal repeats, so both asks of this check come back without an offer.
  answers = {Json{{"update_available", false}}};
  loop.run(service->checkForUpdates(host));
  EXPECT_TRUE(log.contains("UpdateService: No API update available"));
  EXPECT_TRUE(host->dialogs.empty());
  host->isMounted = false;
  answers = {offer(false)};
  loop.run(service->checkForUpdates(host));
  EXPECT_TRUE(host->dialogs.empty());  // a view no longer shown gets no dialog
}

TEST_F(UpdateServiceTest, ACheckAskedWhileAnotherRunsWaitsAndShowsItsForcedOffer) {
  selvane::testing::LogCapture log;
  answers = {offer(true)};
  // Keeps the backend answer open, so that the second check arrives while the first still runs.
  slow = true;
  auto background = service->checkForUpdates();  // the start-up check: no view
  EXPECT_TRUE(service->isChecking());
  host->choice = UpdateDialogAction::update;
  auto shell = service->checkForUpdates(host);
  // Gives the second check the chance to reach the backend; without this the count of 1 below
  // would prove little.
  loop.flushMicrotasks();
  EXPECT_EQ(versions.size(), 1u);  // the shell's check asks nothing of its own
  for (auto& p : pending) p.complete();
  loop.run(background);
  loop.run(shell);
  // The background check had no view to show the offer in, so the waiting one shows it, still
  // forced, and opens its link.
  ASSERT_EQ(host->dialogs.size(), 1u);
  EXPECT_TRUE(host->dialogs[0].forced);
  EXPECT_EQ(urls.launched.size(), 1u);
  EXPECT_TRUE(log.contains("UpdateService: Already checking for updates"));
  EXPECT_FALSE(service->isChecking());
}

TEST_F(UpdateServiceTest, AnOfferAlreadyShownIsNotShownTwice) {
  answers = {offer(false)};
  // The first check now stays in its open dialog until held is completed.
  host->hold = true;
  auto first = service->checkForUpdates(host);
  loop.flushMicrotasks();
  ASSERT_EQ(host->dialogs.size(), 1u);
  auto other = std::make_shared<ScriptedHost>();
  auto second = service->checkForUpdates(other);
  loop.flushMicrotasks();
  EXPECT_TRUE(service->isChecking());  // the open dialog counts as the running check
  host->held->complete(UpdateDialogAction::later);
  loop.run(first);
  loop.run(second);
  EXPECT_TRUE(other->dialogs.empty());
  EXPECT_EQ(versions.size(), 1u);
}

TEST_F(UpdateServiceTest, TheThrottleGoesAheadAtExactlySixHours) {
  const std::int64_t now = platform::DateTime::now().millisecondsSinceEpoch();
  answers = {Json{{"update_available", false}}};
  // Six hours are 6 * 3600 * 1000 = 21,600,000 ms. One millisecond short of that, nothing is asked
  // and the stored time stays as it was.
  loop.run(preferences.setInt("last_update_check", now - 21'600'000 + 1));
  loop.run(service->initialize());
  EXPECT_TRUE(versions.empty());
  EXPECT_EQ(preferences.getInt("last_update_check"), now - 21'600'000 + 1);

  loop.run(preferences.setInt("last_update_check", now - 21'600'000));
  service.reset();
  SetUp();
  loop.run(service->initialize());
  EXPECT_EQ(versions.size(), 2u);  // the check and its second ask
  // Compares with the now read at the top, which works because time on the loop is virtual and has
  // not moved.
  EXPECT_EQ(preferences.getInt("last_update_check"), now);

  // The periodic tick six hours on goes ahead again.
  versions.clear();
  // The tick comes exactly six hours after the stored check, so it relies on the same inclusive
  // boundary.
  loop.advance(std::chrono::hours(6));
  loop.runUntilIdle(std::chrono::seconds(1));
  EXPECT_EQ(versions.size(), 2u);
}

}  // namespace
}  // namespace selvane::app
