/*
 * Drives the settings page against a devserver process that is started once per suite, while the
 * secure store and identity service are replaced by new fakes for each test. A test opens the page
 * first, since the sign-in helpers read their notifier from the running app's container. They pass
 * the resulting futures to run(), which turns the tester's scheduler until the answer is in, and
 * then check the auth state. The server outlives the single test, so accounts made by one test may
 * still be there for the next.
 */
#pragma once

// The app on the headless tester, opened on its settings page, with the
// devserver as its backend: the sample account signs in for real, the
// secure store and the identity service are the scripted ones.
#include <QCoreApplication>
#include <QImage>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/api/api_client.h"
#include "app/core/api/api_service.h"
#include "app/core/config/app_config.h"
#include "app/core/localization/language_notifier.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/providers/auth_provider.h"
#include "app/shared/providers/theme_provider.h"
#include "devserver/backend.h"
#include "devserver/testing/devserver_process.h"
#include "platform/config/config_file.h"
#include "platform/http/http_client.h"
#include "platform/identity/fake_identity.h"
#include "platform/storage/fake_secure_store.h"
#include "tests/app/shared/components/app_backend.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "tests/support/window_sizes.h"
#include "toolkit/ui/navigation/snack_bar.h"

namespace selvane::app::testing {

class SettingsTest : public ShellTest {
 protected:
  // The server is started with this token and connectApp() receives the same one; the two must
  // stay equal.
  static constexpr const char* kToken = "settings-token";

  static void SetUpTestSuite() { server_ = startAppBackend(kToken); }
  static void TearDownTestSuite() { server_.reset(); }

  // The raw pointer is taken before the store is moved away, as the unique_ptr is null afterwards.
  // connectApp() comes last and uses the directory of the base fixture.
  void SetUp() override {
    ShellTest::SetUp();
    storeString("language_code", "en");
    auto store = std::make_unique<platform::FakeSecureStore>();
    secureStore = store.get();
    platform::SecureStore::overrideInstance(std::move(store));
    platform::identity::IdentityService::overrideInstance(std::make_unique<platform::identity::FakeIdentityService>());
    connectApp(*server_, kToken, dir.path());
  }

  // The base teardown runs while the fakes are still installed, so whatever it does last cannot
  // reach another store or identity service. secureStore must not be used after this.
  void TearDown() override {
    ShellTest::TearDown();
    disconnectApp();
    platform::SecureStore::overrideInstance(nullptr);
    platform::identity::IdentityService::overrideInstance(nullptr);
  }

  // The settings page at `size`, animations still (spinners stand, so the
  // tester can settle).
  void openSettings(QSizeF size, bool still = true) {
    startOn(size, "/settings");
    if (still) {
      ui::MediaData media = tester->media();
      media.disableAnimations = true;
      tester->setMedia(media);
    }
    tester->settle();
  }

  // Settles before handing out the result, so the widgets have already been rebuilt when the
  // caller looks at them. Waiting is bounded at two minutes, and the captured log is printed when
  // that passes.
  template <class T>
  T run(async::Future<T> future) {
    EXPECT_TRUE(tester->scheduler().runUntil([&] { return future.isCompleted(); }, std::chrono::minutes(2)))
        << log.text();
    tester->settle();
    return future.get();
  }

  std::shared_ptr<AuthStateNotifier> auth() { return container->read(authStateProvider.notifier()); }

  // ASSERT_ returns from this helper alone, not from the test that called it. It also needs a void
  // function, which is why signUpFresh() uses EXPECT_.
  void signInDemo() {
    run(auth()->signInWithEmailAndPassword(devserver::Backend::kDemoEmail, devserver::demoPassword()));
    ASSERT_TRUE(container->read(authStateProvider).userModel) << container->read(authStateProvider).error.value_or("");
  }

  // A fresh account, signed in.
  std::string signUpFresh(const std::string& tag) {
    const std::string email = tag + "-" + std::to_string(++counter_) + "-" + std::to_string(::getpid()) + "@selvane.test";
    run(auth()->createAccount(email, "long-password-1", "Fresh " + tag));
    EXPECT_TRUE(container->read(authStateProvider).userModel) << container->read(authStateProvider).error.value_or("");
    return email;
  }

  // Lets a sequence that waits on the backend run until `done`.
  bool until(const std::function<bool()>& done) {
    // Pumps a frame before each check, so work started by a rebuild moves on too. A timeout
    // returns false without failing the test, so callers must check the result.
    const bool reached = tester->scheduler().runUntil(
        [&] {
          tester->pump();
          return done();
        },
        std::chrono::minutes(2));
    tester->settle();
    return reached;
  }

  // Asks the first messenger found. Empty means that there is no messenger or that it shows
  // nothing.
  std::optional<std::string> snackText() {
    for (ui::Element* e : tester->findByType("MessengerView")) {
      if (auto* messenger = dynamic_cast<ui::MessengerState*>(e->state())) return messenger->currentSnackBarText();
    }
    return std::nullopt;
  }

  std::string currentRouteName() {
    ui::Route* route = navigator().currentRoute();
    return route ? route->settings().name : "";
  }

  platform::Preferences& prefs() { return platform::Preferences::instance(); }

  static devserver::testing::DevServerProcess& server() { return *server_; }
  platform::FakeSecureStore* secureStore = nullptr;

 private:
  static inline std::unique_ptr<devserver::testing::DevServerProcess> server_;
  static inline int counter_ = 0;
};

}  // namespace selvane::app::testing
