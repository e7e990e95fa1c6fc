// The start-up sequence: its order, the bound of each step, what a late or
// failing step logs, and that nothing a step does keeps the app from going on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/app_startup.h"
#include "app/core/config/app_config.h"
#include "platform/config/config_file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
using async::Future;

// A scripted set of steps: each records its name when it runs and answers
// as told (done at once unless it is set to hang or fail).
class ScriptedStartup {
 public:
  // A step that is done gives a ready future, one that hangs gives a future pending until
  // release(), and one that fails gives an error reading "<name> broke".
  enum class Outcome { done, hang, fail };

  // Names in the order the steps were started; hanging and failing steps are listed too, because a
  // step records itself before it picks its outcome.
  std::vector<std::string> ran;
  // Keyed by the names used in services(); a step without an entry is done at once.
  std::map<std::string, Outcome> outcomes;
  // Both begin as granted, so no request is made unless a test changes one. The lookup uses at(),
  // which throws for a missing key, so a test that replaces the map must fill in both.
  std::map<AppPermission, PermissionStatus> statuses{{AppPermission::ignoreBatteryOptimizations, PermissionStatus::granted},
                                                     {AppPermission::notification, PermissionStatus::granted}};
  std::vector<AppPermission> requested;
  bool hangRequests = false;
  bool restored = false;

  // The callbacks hold `this`, so the script must outlive the services made from it. In return, a
  // change to outcomes, statuses or restored takes effect on the next run without building the
  // services again.
  StartupServices services() {
    StartupServices s;
    s.loadConfiguration = step("configuration");
    s.initializeIdentity = step("identity");
    s.initializeAdsSdk = step("ads sdk");
    s.restoreLastDomain = step("restore domain");
    // This step returns nothing and does not go through step(), so an entry in `outcomes` has no
    // effect on it.
    s.initializeApiService = [this] { ran.push_back("api service"); };
    s.initializeApiClient = step("api client");
    s.domainWasRestored = [this] { return restored; };
    s.probeDomains = step("probe");
    s.initializeVpnService = step("vpn service");
    s.initializeAdMobService = step("admob service");
    s.initializeVpnNotificationService = step("vpn notification service");
    s.initializeNotificationService = step("notification service");
    s.initializeUpdateService = step("update service");
    s.permissionStatus = [this](AppPermission p) { return async::makeReadyFuture(statuses.at(p)); };
    s.requestPermission = [this](AppPermission p) {
      // Recorded before the answer is chosen, so a request that hangs is counted as well.
      requested.push_back(p);
      if (hangRequests) return hangPermission();
      return async::makeReadyFuture(PermissionStatus::granted);
    };
    return s;
  }

  // The steps left hanging answer at last (late answers are dropped), so
  // nothing waits on them when the test ends.
  void release() {
    for (auto& c : hangingSteps_) c.tryComplete();
    for (auto& c : hangingRequests_) c.tryComplete(PermissionStatus::denied);
  }

 private:
  StartupServices::Step step(std::string name) {
    // The name is copied into the lambda, which runs long after this function has returned.
    return [this, name] {
      ran.push_back(name);
      // The count check comes first because at() would throw for a step that has no scripted
      // outcome.
      switch (outcomes.count(name) ? outcomes.at(name) : Outcome::done) {
        case Outcome::hang:
          return hang();
        case Outcome::fail:
          return async::makeErrorFuture<void>(std::make_exception_ptr(std::runtime_error(name + " broke")));
        case Outcome::done:
          break;
      }
      return async::makeReadyFuture();
    };
  }

  // Steps that never answer: their completers are kept, so they stay pending.
  Future<void> hang() {
    // Every call adds its own completer, so several hanging steps can be pending side by side and
    // release() reaches each of them.
    hangingSteps_.emplace_back();
    return hangingSteps_.back().future();
  }
  Future<PermissionStatus> hangPermission() {
    hangingRequests_.emplace_back();
    return hangingRequests_.back().future();
  }
  // A deque grows at its end without moving the completers it already holds.
  std::deque<async::Completer<void>> hangingSteps_;
  std::deque<async::Completer<PermissionStatus>> hangingRequests_;
};

class StartupTest : public ::testing::Test {
 protected:
  // Declared first and therefore destroyed last, so the scheduler still exists while the log and
  // the script are torn down.
  async::VirtualScheduler loop;
  testing::LogCapture log;
  ScriptedStartup script;

  // The hanging steps are answered first and the loop is drained afterwards, so whatever was
  // waiting on them runs while the script and the log are still alive.
  void TearDown() override {
    script.release();
    loop.runUntilIdle();
  }

  // Runs the sequence; the virtual time it took.
  async::Duration run() {
    const auto start = loop.now();
    loop.run(initializeApp(script.services()));
    return loop.now() - start;
  }
};

TEST_F(StartupTest, RunsEveryStepInOrderAndSaysWhenItIsDone) {
  // Steps that answer at once add no waiting of their own, so the whole sequence takes no virtual
  // time.
  EXPECT_EQ(run(), 0s);
  const std::vector<std::string> expected{"configuration", "identity", "ads sdk", "restore domain", "api service",
                                          "api client", "probe", "vpn service", "admob service",
                                          "vpn notification service", "notification service", "update service"};
  EXPECT_EQ(script.ran, expected);
  // The whole log is compared, so an extra line from any step would fail the test as well.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"✅ Mobile Ads initialized", "✅ App initialization completed"}));
}

// Each bounded step that never answers gives its own line when its bound
// runs out, and the step after it still runs.
TEST_F(StartupTest, AHangingStepLogsItsTimeOutAndTheNextStepRuns) {
  // One step hangs per row while the others answer at once, so the run lasts exactly that step's
  // bound: 3 s for "configuration", 5 s for "identity", 4 s for "probe". An empty `next` marks the
  // last step of the sequence.
  const struct {
    const char* step;
    const char* next;
    async::Duration bound;
    const char* line;
  } cases[] = {
      {"configuration", "identity", 3s, "⚠️ Environment variables loading timed out"},
      {"identity", "ads sdk", 5s, "Firebase initialization error: Firebase init timed out"},
      {"ads sdk", "restore domain", 3s, "⚠️ Mobile Ads initialization timed out - continuing without ads"},
      {"probe", "vpn service", 4s, "⚠️ API domain probe timed out"},
      {"vpn service", "admob service", 3s, "⚠️ VPN service initialization timed out"},
      {"admob service", "vpn notification service", 3s, "⚠️ AdMob service initialization timed out"},
      {"vpn notification service", "notification service", 3s,
       "⚠️ VPN notification service initialization timed out"},
      {"notification service", "update service", 3s, "⚠️ Notification service initialization timed out"},
      {"update service", "", 3s, "⚠️ Update service initialization timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // The previous row's pending step is answered and the loop drained before the script is
    // replaced below, since replacing it destroys the completers. The log is cleared only after
    // that, so late lines do not count for the new row.
    script.release();
    loop.runUntilIdle();
    // Assignment resets the fields but keeps the object in place, so `this` in callbacks made
    // earlier still points to a live script.
    script = {};
    script.outcomes[c.step] = ScriptedStartup::Outcome::hang;
    log.clear();
    EXPECT_EQ(run(), c.bound);
    EXPECT_TRUE(log.contains(c.line)) << log.text();
    EXPECT_EQ(log.lines().back(), "✅ App initialization completed");
    // For the last row `next` is the empty string, so its first character is the terminating zero
    // and the check is skipped.
    if (*c.next) {
      EXPECT_NE(std::find(script.ran.begin(), script.ran.end(), c.next), script.ran.end());
    }
    // Continuing without ads must not be reported as success too.
    if (std::string(c.step) == "ads sdk") {
      EXPECT_FALSE(log.contains("✅ Mobile Ads initialized"));
    }
  }
}

TEST_F(StartupTest, AFailingStepLogsItsErrorAndTheNextStepRuns) {
  // Each expected line holds the scripted error text, the step's name and " broke". The
  // configuration step has no row because its failure ends the sequence; the next test covers it.
  const struct {
    const char* step;
    const char* line;
  } cases[] = {
      {"identity", "Firebase initialization error: identity broke"},
      {"ads sdk", "⚠️ Mobile Ads initialization failed: ads sdk broke - continuing without ads"},
      {"api client", "⚠️ ApiClient initialization failed: api client broke"},
      {"probe", "⚠️ API domain probe failed: probe broke"},
      {"vpn service", "⚠️ VPN service initialization failed: vpn service broke"},
      {"update service", "⚠️ Update service initialization failed: update service broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // No release is needed between rows, since a failing step leaves nothing pending.
    script = {};
    script.outcomes[c.step] = ScriptedStartup::Outcome::fail;
    log.clear();
    // A failure counts at once: the step's bound is not waited out.
    EXPECT_EQ(run(), 0s);
    EXPECT_TRUE(log.contains(c.line)) << log.text();
    EXPECT_EQ(script.ran.back(), "update service");
    EXPECT_EQ(log.lines().back(), "✅ App initialization completed");
  }
}

TEST_F(StartupTest, AFailedConfigurationLoadIsTheOneLineAndEndsTheSequence) {
  // A configuration load that times out lets the sequence go on to "identity", but one that fails
  // stops it, so neither a later step nor the completion line may appear.
  script.outcomes["configuration"] = ScriptedStartup::Outcome::fail;
  run();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"❌ App initialization error: configuration broke"});
  EXPECT_EQ(script.ran, std::vector<std::string>{"configuration"});
}

// The production step reads the file the host chose; a missing one is the
// single error line.
TEST_F(StartupTest, AMissingConfigurationFileChosenByTheHostGivesOneErrorLine) {
  testing::TempDir dir;
  // The loaded file and the chosen path are static state, so whatever was loaded before is dropped
  // here, and the file loaded below is dropped at the end.
  platform::ConfigFile::unload();
  platform::ConfigFile::usePath(dir / "missing.env");
  StartupServices services = productionStartupServices();
  StartupServices scripted = script.services();
  // Only the configuration step is the production one. The rest stay scripted, so no real service
  // starts and `ran` lists just the steps after the configuration.
  scripted.loadConfiguration = services.loadConfiguration;
  loop.run(initializeApp(scripted));
  ASSERT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_EQ(log.lines()[0].rfind("❌ App initialization error: ", 0), 0u) << log.text();
  EXPECT_TRUE(script.ran.empty());

  testing::writeFile(dir / "good.env", "API_BASE_URL=https://127.0.0.1:9\nAPI_TOKEN_MOBILE=secret-token\n");
  // The same step object runs again with another path, which works because the path is looked up
  // when the step runs and not when the services are built.
  platform::ConfigFile::usePath(dir / "good.env");
  log.clear();
  loop.run(initializeApp(scripted));
  EXPECT_TRUE(platform::ConfigFile::isLoaded());
  EXPECT_EQ(log.lines().back(), "✅ App initialization completed");
  // The token is read from the file but must not turn up in any log line.
  EXPECT_FALSE(log.contains("secret-token"));
  platform::ConfigFile::unload();
}

// Points XDG_CONFIG_HOME at a folder of the test's for one scope.
class ConfigHome {
 public:
  explicit ConfigHome(const std::filesystem::path& folder) {
    // The old value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable. A null pointer leaves `old_` empty.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  }
  // An empty `old_` means the variable did not exist, so it is removed; setting it to an empty
  // string would leave a different environment behind.
  ~ConfigHome() { old_ ? ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME"); }

 private:
  std::optional<std::string> old_;
};

// Without --config the step looks in the standard places. Only a file whose
// values pass the check is put in force: an unusable one is unloaded at once
// (nothing can be sent with its values) and the issue is kept for the window.
TEST_F(StartupTest, OnlyAUsableConfigurationFromTheStandardPlacesIsPutInForce) {
  testing::TempDir dir;
  // Declared after `dir`, so the variable is put back before the folder object is destroyed.
  const ConfigHome home(dir.path());
  const auto file = dir / "selvane-vpn" / "config.env";
  std::filesystem::create_directories(file.parent_path());
  // A path chosen earlier with usePath() would keep the step from searching the standard places.
  platform::ConfigFile::forgetPath();
  StartupServices scripted = script.services();
  scripted.loadConfiguration = productionStartupServices().loadConfiguration;
  // The log and `ran` are emptied before each run, so the counts below describe a single run; the
  // same services are used throughout.
  auto runStep = [&] {
    log.clear();
    script.ran.clear();
    loop.run(initializeApp(scripted));
  };

  // A real file in /etc on the test machine would be found by the search, and the missing case
  // could not arise, so this part is then left out.
  if (!std::filesystem::exists("/etc/selvane-vpn/config.env")) {
    runStep();
    ASSERT_TRUE(configurationIssue());
    EXPECT_EQ(configurationIssue()->kind, ConfigurationIssue::Kind::missing);
    // The issue lists every standard place, while an unusable file is later reported as the only
    // entry.
    EXPECT_EQ(configurationIssue()->files, platform::ConfigFile::standardLocations());
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("no configuration file found (looked in " + file.string())) << log.text();
    EXPECT_TRUE(script.ran.empty());
  }

  // Each `problem` is only a part of the expected text. The "empty" row writes a single line
  // break, so a file with no content but blank space still counts as empty.
  const struct {
    const char* name;
    std::string text;
    const char* problem;
  } unusable[] = {
      {"plain HTTP to another host", "API_BASE_URL=http://127.0.0.2:9\nAPI_TOKEN_MOBILE=secret-token\n",
       "API_BASE_URL must be an https: address (or http: to this machine)"},
      {"no token", "API_BASE_URL=https://127.0.0.1:9\n", "API_TOKEN_MOBILE is missing"},
      {"empty", "\n", "Configuration file is empty: "},
  };
  for (const auto& c : unusable) {
    testing::writeFile(file, c.text);
    runStep();
    EXPECT_FALSE(platform::ConfigFile::isLoaded()) << c.name;
    // With the file unloaded, reading a value throws, so no caller can pick up the key of a
    // refused configuration.
    EXPECT_THROW(AppConfig::apiKey(), platform::ConfigFileException) << c.name;
    ASSERT_TRUE(configurationIssue()) << c.name;
    EXPECT_EQ(configurationIssue()->kind, ConfigurationIssue::Kind::unusable) << c.name;
    EXPECT_EQ(configurationIssue()->files, std::vector<std::filesystem::path>{file}) << c.name;
    EXPECT_NE(configurationIssue()->problem.find(c.problem), std::string::npos) << c.name << ": " << configurationIssue()->problem;
    ASSERT_EQ(log.lines().size(), 1u) << c.name << log.text();
    EXPECT_EQ(log.lines()[0].rfind("❌ App initialization error: ", 0), 0u) << log.text();
    EXPECT_FALSE(log.contains("secret-token"));
    EXPECT_TRUE(script.ran.empty()) << c.name;
  }

  testing::writeFile(file, "API_BASE_URL=https://127.0.0.1:9\nAPI_TOKEN_MOBILE=secret-token\n");
  // The mode is set explicitly so that the outcome does not depend on the umask in force when the
  // file was written.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  runStep();
  EXPECT_TRUE(platform::ConfigFile::isLoaded());
  // The successful load also clears the issue left by the last unusable file.
  EXPECT_FALSE(configurationIssue());
  EXPECT_TRUE(log.contains("✅ Configuration loaded from " + file.string())) << log.text();
  EXPECT_FALSE(log.contains("can be read by other users"));
  // Mode 0644 adds read access for group and others. The content is unchanged, so the mode alone
  // accounts for the new warning.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  runStep();
  EXPECT_TRUE(log.contains("⚠️ Configuration file " + file.string() + " can be read by other users")) << log.text();
  platform::ConfigFile::unload();
}

TEST_F(StartupTest, TheProbeIsWaitedForOnlyWhenNoBaseUrlWasRestored) {
  // The probe hangs in both halves. With a restored address the run takes 0 s; without one the
  // same script costs the probe's full bound of 4 s.
  script.outcomes["probe"] = ScriptedStartup::Outcome::hang;
  script.restored = true;
  EXPECT_EQ(run(), 0s);
  EXPECT_FALSE(log.contains("API domain probe timed out"));
  EXPECT_EQ(script.ran.back(), "update service");

  script.ran.clear();
  script.restored = false;
  log.clear();
  EXPECT_EQ(run(), 4s);
  EXPECT_TRUE(log.contains("⚠️ API domain probe timed out"));
}

TEST_F(StartupTest, OnlyAPlainlyDeniedPermissionIsAskedFor) {
  using S = PermissionStatus;
  // `asked` is compared in order, battery before notification. Of the six statuses used here only
  // `denied` leads to a request; a permanently denied, restricted, limited or provisional one is
  // left alone.
  const struct {
    S battery, notification;
    std::vector<AppPermission> asked;
  } cases[] = {
      {S::granted, S::denied, {AppPermission::notification}},
      {S::denied, S::denied, {AppPermission::ignoreBatteryOptimizations, AppPermission::notification}},
      {S::granted, S::permanentlyDenied, {}},
      {S::restricted, S::provisional, {}},
      {S::limited, S::granted, {}},
  };
  for (const auto& c : cases) {
    // The script is kept from row to row, so the requests of the previous row have to be removed.
    script.requested.clear();
    script.statuses = {{AppPermission::ignoreBatteryOptimizations, c.battery}, {AppPermission::notification, c.notification}};
    log.clear();
    run();
    EXPECT_EQ(script.requested, c.asked);
    EXPECT_EQ(log.lines().back(), "✅ App initialization completed");
    // Requests that are answered leave no line of their own in the log.
    EXPECT_FALSE(log.contains("Permission"));
  }
}

TEST_F(StartupTest, APermissionPromptLeftOpenIsDroppedAfterTwoSeconds) {
  // One denied permission is enough to open a prompt, and hangRequests then leaves it unanswered.
  script.statuses[AppPermission::notification] = PermissionStatus::denied;
  script.hangRequests = true;
  EXPECT_EQ(run(), 2s);
  const auto& lines = log.lines();
  // The size is unsigned, so with fewer than two lines `size() - 2` would wrap to a huge index.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "⚠️ Permission requests timed out");
  EXPECT_EQ(lines.back(), "✅ App initialization completed");
}

// A step that throws while it starts (making its service) falls under its own guard.
TEST_F(StartupTest, AStepThatThrowsWhileStartingIsGuardedLikeAFailure) {
  StartupServices services = script.services();
  // The error leaves the call itself, before any future exists to carry it. The return type is
  // spelled out because a body that only throws would be deduced as void.
  services.initializeVpnService = []() -> Future<void> { throw std::runtime_error("no engine"); };
  loop.run(initializeApp(services));
  EXPECT_TRUE(log.contains("⚠️ VPN service initialization failed: no engine")) << log.text();
  EXPECT_EQ(log.lines().back(), "✅ App initialization completed");
}

}  // namespace
}  // namespace selvane::app
