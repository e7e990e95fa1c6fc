// Accounts end to end: e-mail sign-up, sign-in, reset, sync, sign-out and
// deletion against the devserver; Google and Apple through scripted stand-ins
// and the Linux ones, which are not available.
#include <gtest/gtest.h>

#include "app/core/api/api_exception.h"
#include "app/core/services/vpn_state_persistence_service.h"
#include "app/models/user_model.h"
#include "app/providers/auth_provider.h"
#include "app/repositories/api_repository.h"
#include "app/services/auth_service.h"
#include "app/services/notification_user_id.h"
#include "devserver/backend.h"
#include "platform/json/json_read.h"
#include "platform/storage/storage_notices.h"
#include "tests/app/core/api/backend_fixture.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;
namespace id = platform::identity;
using Json = nlohmann::ordered_json;

TEST(UserModelTest, ReadsWritesAndComparesById) {
  async::VirtualScheduler loop;
  const Json map{{"id", "17"},           {"email", "a@b.test"},
                 {"name", "A"},          {"created_at", "2025-03-04T05:06:07.000Z"},
                 {"last_login_at", "2026-01-01T10:00:00.123456"}};
  auto user = UserModel::fromMap(map);
  EXPECT_FALSE(user.isEmailVerified);
  EXPECT_EQ(user.provider, "email");
  EXPECT_FALSE(user.photoUrl);
  EXPECT_EQ(user.toString(), "UserModel(id: 17, email: a@b.test, name: A, provider: email)");
  auto back = UserModel::fromJson(user.toJson());
  EXPECT_EQ(back.lastLoginAt, user.lastLoginAt);
  EXPECT_EQ(back.createdAt.toIso8601String(), "2025-03-04T05:06:07.000Z");
  EXPECT_EQ(back.lastLoginAt.toIso8601String(), "2026-01-01T10:00:00.123456");
  EXPECT_EQ(user.toMap().begin().key(), "id");
  EXPECT_EQ(user.toMap()["photo_url"], nullptr);

  UserModel other = user;
  other.email = "else@b.test";
  EXPECT_EQ(other, user);
  other.id = "18";
  EXPECT_NE(other, user);

  for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
           {"id", 17}, {"is_email_verified", "true"}, {"created_at", "yesterday"}, {"email", nullptr}}) {
    SCOPED_TRACE(key);
    Json bad = map;
    bad[key] = value;
    EXPECT_ANY_THROW(UserModel::fromMap(bad));
  }
  EXPECT_ANY_THROW(UserModel::fromJson("[1]"));
}

class AuthTest : public testing::BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    auto googleFake = std::make_unique<id::FakeGoogleSignIn>();
    google = googleFake.get();
    id::GoogleSignInClient::overrideInstance(std::move(googleFake));
    auto appleFake = std::make_unique<id::FakeAppleSignIn>();
    apple = appleFake.get();
    id::AppleSignIn::overrideInstance(std::move(appleFake));
    NotificationUserId::set(std::nullopt);
    ApiService::instance().initialize();
    loop.run(ApiClient::instance().initialize());
  }
  void TearDown() override {
    container.reset();
    BackendFixture::TearDown();
    id::GoogleSignInClient::overrideInstance(nullptr);
    id::AppleSignIn::overrideInstance(nullptr);
  }

  state::ProviderContainer& providers() {
    if (!container) container = std::make_unique<state::ProviderContainer>();
    return *container;
  }
  AuthState state() { return providers().read(authStateProvider); }
  std::shared_ptr<AuthStateNotifier> auth() { return providers().read(authStateProvider.notifier()); }
  void settle() { loop.runUntilIdle(); }

  // A fresh account made through the app, signed out again.
  std::string email(const std::string& tag) {
    return tag + "-" + std::to_string(++counter_) + "-" + std::to_string(::getpid()) + "@selvane.test";
  }

  id::FakeGoogleSignIn* google = nullptr;
  id::FakeAppleSignIn* apple = nullptr;
  std::unique_ptr<state::ProviderContainer> container;

 private:
  static inline int counter_ = 0;
};

TEST_F(AuthTest, SignUpSignsInStoresTheSessionAndSignOutWipesIt) {
  state();
  settle();
  EXPECT_EQ(state().status, AuthStatus::unauthenticated);  // nobody at the identity service
  std::vector<AuthStatus> seen;
  auto sub = providers().listen(authStateProvider,
                                [&](const std::optional<AuthState>&, const AuthState& next) { seen.push_back(next.status); });
  const std::string address = email("signup");
  loop.run(auth()->createAccount(address, "long-password-1", "New User"));
  EXPECT_EQ(seen.front(), AuthStatus::loading);
  ASSERT_EQ(state().status, AuthStatus::authenticated) << state().error.value_or("");
  ASSERT_TRUE(state().userModel);
  EXPECT_EQ(state().userModel->email, address);
  EXPECT_FALSE(state().identityUser);
  EXPECT_EQ(providers().read(currentUserProvider), state().userModel);
  EXPECT_EQ(NotificationUserId::current(), state().userModel->id);
  // The sign-in time is the device's, not the server's.
  EXPECT_EQ(state().userModel->lastLoginAt.toIso8601String().rfind("2026-01-01T", 0), 0u);
  EXPECT_TRUE(secureStore->contents().contains("auth_token"));
  auto stored = platform::Preferences::instance().getString(AuthService::kNativeUserKey);
  ASSERT_TRUE(stored);
  EXPECT_EQ(UserModel::fromJson(*stored), *state().userModel);

  // Connection material of a signed-in user comes from the user's path.
  loop.run(ApiClient::instance().getNodeConnection("5"));
  EXPECT_EQ(requestCount("/api/v1/servers/5/connection"), 1);

  secureStore->seed(VpnStatePersistenceService::kSecretsKey, R"({"5": {"vpn_password": "x"}})");
  loop.run(platform::Preferences::instance().setBool("onboarding_done", true));
  loop.run(auth()->signOut());
  EXPECT_EQ(state().status, AuthStatus::unauthenticated);
  EXPECT_EQ(state().lastAction, "signOut");
  EXPECT_FALSE(state().userModel);
  EXPECT_TRUE(platform::Preferences::instance().getKeys().empty());
  EXPECT_FALSE(secureStore->contents().contains("auth_token"));
  EXPECT_FALSE(secureStore->contents().contains(VpnStatePersistenceService::kSecretsKey));
  EXPECT_FALSE(NotificationUserId::current());
  EXPECT_FALSE(ApiClient::instance().token());

  // The same account signs in again; the wrong password is refused with the server's text.
  loop.run(auth()->signInWithEmailAndPassword(address, "wrong-password"));
  EXPECT_EQ(state().status, AuthStatus::error);
  EXPECT_EQ(state().error, "Exception: Invalid email or password.");
  EXPECT_FALSE(secureStore->contents().contains("auth_token"));
  EXPECT_FALSE(platform::Preferences::instance().containsKey(AuthService::kNativeUserKey));
  auth()->clearError();
  EXPECT_EQ(state().status, AuthStatus::unauthenticated);
  loop.run(auth()->signInWithEmailAndPassword(address, "long-password-1"));
  EXPECT_EQ(state().status, AuthStatus::authenticated);
  auth()->clearError();
  EXPECT_EQ(state().status, AuthStatus::authenticated);
}

TEST_F(AuthTest, SignUpFailuresCarryTheBackendsFirstEmailErrorOrAFixedText) {
  loop.run(auth()->createAccount("not-an-email", "long-password-1", "X"));
  EXPECT_EQ(state().error, "Exception: The email must be a valid email address.");
  loop.run(auth()->createAccount(devserver::Backend::kDemoEmail, "long-password-1", "X"));
  EXPECT_EQ(state().error, "Exception: The email has already been taken.");

  struct Case {
    Json fault;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{{"status", 422}, {"body", R"({"errors": {"email": []}, "message": "Invalid."})"}}, "Exception: Invalid."},
      {{{"status", 422}, {"body", R"({"errors": {"email": "taken"}})"}}, "Exception: Sign-up failed. Please try again."},
      {{{"status", 503}, {"body", ""}}, "Exception: Server error: the server failed to respond. Please try again later."},
      {{{"status", 201}, {"body", R"({"data": {"user": {}}})"}}, "Exception: Sign-up failed. Please try again."},
      {{{"drop", true}},
       "Exception: Network error: cannot reach the server. Check your connection or server address."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    server().clearFaults();
    Json fault = c.fault;
    fault["path"] = "/api/v1/auth/register";
    server().addFault(fault);
    loop.run(auth()->createAccount(email("fail"), "long-password-1", "X"));
    EXPECT_EQ(state().status, AuthStatus::error);
    EXPECT_EQ(state().error, c.error);
  }
}

TEST_F(AuthTest, LoginFailuresUseTheServersMessageOrTheStatusRule) {
  struct Case {
    Json fault;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{{"status", 401}, {"body", R"({"message": "Account locked."})"}}, "Exception: Account locked."},
      {{{"status", 401}, {"body", ""}}, "Exception: Incorrect email or password."},
      {{{"status", 503}, {"body", ""}}, "Exception: Server error: the server failed to respond. Please try again later."},
      {{{"status", 200}, {"body", R"({"data": {"user": {"id": "1"}}})"}}, "Exception: Incorrect email or password."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    server().clearFaults();
    Json fault = c.fault;
    fault["path"] = "/api/v1/auth/login";
    server().addFault(fault);
    loop.run(auth()->signInWithEmailAndPassword(devserver::Backend::kDemoEmail, devserver::demoPassword()));
    EXPECT_EQ(state().error, c.error);
  }
}

TEST_F(AuthTest, PasswordResetConfirmsOrFailsWithItsTexts) {
  ApiRepository repository;
  EXPECT_EQ(loop.run(repository.forgotPassword(devserver::Backend::kDemoEmail)),
            "If an account with this email exists, a password reset link has been sent.");
  loop.run(auth()->sendPasswordReset(devserver::Backend::kDemoEmail));
  EXPECT_EQ(state().status, AuthStatus::unauthenticated);

  struct Case {
    const char* body;
    std::optional<std::string> result;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {R"({"success": true})", "If an account with this email exists, a password reset link has been sent.", ""},
      {R"({"success": false, "message": "Slow down."})", std::nullopt, "Exception: Slow down."},
      {R"({"success": false})", std::nullopt, "Exception: Failed to send password reset email."},
      {R"({"success": "true", "message": "ok?"})", std::nullopt, "Exception: ok?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server().clearFaults();
    server().addFault({{"path", "/api/v1/auth/password-reset"}, {"body", c.body}});
    auto reset = repository.forgotPassword("a@b.test");
    if (c.result) {
      EXPECT_EQ(loop.run(reset), *c.result);
    } else {
      EXPECT_STREQ(failureOf<ApiException>(reset).what(), c.failure);
    }
  }
  server().clearFaults();
  loop.run(auth()->sendPasswordReset("not-an-email"));
  EXPECT_EQ(state().error, "Exception: The email must be a valid email address.");
}

TEST_F(AuthTest, AStoredNativeSessionIsRestoredAtStartAndTheIdentityNullLeavesIt) {
  // A session from an earlier run.
  ApiRepository repository;
  auto session = loop.run(repository.loginNative(devserver::Backend::kDemoEmail, devserver::demoPassword()));
  secureStore->seed("auth_token", session.token);
  loop.run(platform::Preferences::instance().setString(AuthService::kNativeUserKey, session.user.toJson()));
  loop.run(ApiClient::instance().initialize());
  state();
  settle();  // the restore and the identity stream's null both arrive
  EXPECT_EQ(state().status, AuthStatus::authenticated);
  EXPECT_EQ(state().userModel, session.user);
  EXPECT_EQ(providers().read(currentUserProvider), session.user);

  // Without a backend token the stored copy is not restored.
  container.reset();
  loop.run(ApiClient::instance().setAuthToken(std::nullopt));
  state();
  settle();
  EXPECT_EQ(state().status, AuthStatus::unauthenticated);
  EXPECT_FALSE(providers().read(currentUserProvider));
}

// Without a Secret Service the token lives in memory only: the person is told
// once, and the next start (token gone) drops the stored user, so the app is a
// guest through and through rather than a guest with somebody's profile.
TEST_F(AuthTest, ASignInThatCannotBeKeptIsSaidAndItsUserGoesWithItsToken) {
  platform::StorageNotices::resetForTesting();
  std::vector<platform::StorageNotice> heard;
  platform::StorageNotices::listen([&](platform::StorageNotice n) { heard.push_back(n); });
  secureStore->persistent = false;
  loop.run(auth()->signInWithEmailAndPassword(devserver::Backend::kDemoEmail, devserver::demoPassword()));
  ASSERT_EQ(state().status, AuthStatus::authenticated);
  EXPECT_EQ(heard, std::vector<platform::StorageNotice>{platform::StorageNotice::signInNotKept});
  ASSERT_TRUE(platform::Preferences::instance().containsKey(AuthService::kNativeUserKey));

  // The next start: the memory store came back empty.
  container.reset();
  loop.run(secureStore->remove("auth_token"));
  loop.run(ApiClient::instance().initialize());
  state();
  settle();
  EXPECT_EQ(state().status, AuthStatus::unauthenticated);
  EXPECT_FALSE(state().userModel);
  EXPECT_FALSE(platform::Preferences::instance().containsKey(AuthService::kNativeUserKey));
  platform::StorageNotices::resetForTesting();
}

TEST_F(AuthTest, ASecondSignInWithAnotherAccountEndsInTheMismatchErrorSignedOut) {
  loop.run(auth()->signInWithEmailAndPassword(devserver::Backend::kDemoEmail, devserver::demoPassword()));
  ASSERT_EQ(state().status, AuthStatus::authenticated);
  const std::string other = email("other");
  loop.run(auth()->createAccount(other, "long-password-1", "Other"));
  EXPECT_EQ(state().status, AuthStatus::error);
  EXPECT_EQ(state().error, "Account ID mismatch detected. Please sign in again.");
  EXPECT_FALSE(state().userModel);
  EXPECT_FALSE(state().identityUser);
  EXPECT_FALSE(secureStore->contents().contains("auth_token"));
  EXPECT_FALSE(NotificationUserId::current());
}

TEST_F(AuthTest, GuestsAreUnauthenticatedWithoutAnyCall) {
  settle();
  server().clearRequests();
  loop.run(auth()->signInAnonymously());
  EXPECT_EQ(state().status, AuthStatus::unauthenticated);
  EXPECT_EQ(state().lastAction, "guest");
  EXPECT_FALSE(providers().read(currentUserProvider));
  EXPECT_TRUE(server().requests().empty());
  loop.run(auth()->deleteAccount());  // a guest: nothing in the backend
  EXPECT_EQ(state().lastAction, "deleteAccount");
  EXPECT_TRUE(server().requests().empty());
  EXPECT_EQ(toString(AuthStatus::authenticated), "AuthStatus.authenticated");
}

TEST_F(AuthTest, DeletingANativeAccountTwiceStillSignsOutAndWipes) {
  const std::string address = email("delete");
  loop.run(auth()->createAccount(address, "long-password-1", "Gone Soon"));
  ASSERT_EQ(state().status, AuthStatus::authenticated);
  const std::string accountPath = "/api/v1/user/account/" + state().userModel->id;
  // The settings screen deletes through the main client first ...
  auto answer = loop.run(ApiService::instance().deleteAccount(state().userModel->id));
  EXPECT_EQ(answer["success"], true);
  // ... then through the account state; the backend answers "not found".
  server().clearRequests();
  loop.run(auth()->deleteAccount());
  EXPECT_EQ(lastRequest(accountPath)["method"], "DELETE");
  EXPECT_EQ(state().status, AuthStatus::unauthenticated) << state().error.value_or("");
  EXPECT_EQ(state().lastAction, "deleteAccount");
  EXPECT_TRUE(platform::Preferences::instance().getKeys().empty());
  EXPECT_FALSE(secureStore->contents().contains("auth_token"));
  ApiRepository repository;
  EXPECT_STREQ(failureOf<ApiException>(repository.loginNative(address, "long-password-1")).what(),
               "Exception: Invalid email or password.");

  // A backend refusal keeps everything in place and reports it.
  loop.run(auth()->signInWithEmailAndPassword(devserver::Backend::kDemoEmail, devserver::demoPassword()));
  server().addFault({{"path", "/api/v1/user/account/*"}, {"status", 500}});
  EXPECT_ANY_THROW(loop.run(auth()->deleteAccount()));
  EXPECT_EQ(state().error, "Exception: Failed to delete account: Exception: Server error (500): Injected fault");
  EXPECT_TRUE(secureStore->contents().contains("auth_token"));

  // A first deletion of an account answered "not found" is a failure too.
  server().clearFaults();
  server().addFault({{"path", "/api/v1/user/account/*"}, {"status", 404}, {"times", 1}});
  EXPECT_ANY_THROW(loop.run(auth()->deleteAccount()));
  EXPECT_NE(state().error.value_or("").find("Failed to delete account"), std::string::npos);
  EXPECT_TRUE(secureStore->contents().contains("auth_token"));
}

id::IdentityUser googleUser(std::string uid, std::optional<std::string> name, std::optional<std::string> mail) {
  id::IdentityUser user;
  user.uid = std::move(uid);
  user.displayName = std::move(name);
  user.email = std::move(mail);
  user.providerIds = {id::kGoogleProviderId};
  return user;
}

TEST_F(AuthTest, GoogleSignInArrivesThroughTheIdentityStreamAndIsSyncedIntoTheBackend) {
  settle();
  google->nextAccount(id::GoogleAccount{"g@selvane.test", std::nullopt, {"access", "id-token"}});
  identity->nextSignIn(googleUser("uid-google-1", std::nullopt, "g.user@selvane.test"));
  loop.run(auth()->signInWithGoogle());
  settle();
  ASSERT_EQ(state().status, AuthStatus::authenticated);
  EXPECT_EQ(state().identityUser->uid, "uid-google-1");
  EXPECT_EQ(state().userModel->provider, "google.com");
  EXPECT_EQ(NotificationUserId::current(), "uid-google-1");
  EXPECT_EQ(google->signOutCalls(), 1);  // the chooser is always shown
  EXPECT_EQ(identity->credentials.back().accessToken, "access");

  const auto sync = platform::json::decode(lastRequest("/api/v1/auth/sync")["body"].get<std::string>());
  EXPECT_EQ(sync["name"], "g.user");
  EXPECT_EQ(sync["provider"], "google");
  EXPECT_EQ(headerOf(lastRequest("/api/v1/auth/sync"), "Authorization"), "Bearer idtoken-uid-google-1");
  EXPECT_EQ(platform::Preferences::instance().getBool("user_synced_with_backend"), true);
  EXPECT_TRUE(platform::Preferences::instance().containsKey("last_sync_time"));

  // Signing out of an identity account: the stream's null keeps the last action.
  loop.run(auth()->signOut());
  settle();
  EXPECT_EQ(state().status, AuthStatus::unauthenticated);
  EXPECT_EQ(state().lastAction, "signOut");
}

TEST_F(AuthTest, AnIdentityAccountIsDeletedInTheBackendAndAtTheIdentityService) {
  identity->nextSignIn(googleUser("uid-google-del", "Del", "del@selvane.test"));
  google->nextAccount(id::GoogleAccount{"del@selvane.test", std::nullopt, {"access", "id-token"}});
  loop.run(auth()->signInWithGoogle());
  settle();
  ASSERT_EQ(state().status, AuthStatus::authenticated);
  loop.run(auth()->deleteAccount());
  settle();
  EXPECT_EQ(state().lastAction, "deleteAccount");
  EXPECT_EQ(headerOf(lastRequest("/api/v1/user/account/uid-google-del"), "Authorization"), "Bearer idtoken-uid-google-del");
  EXPECT_NE(std::find(identity->calls().begin(), identity->calls().end(), "deleteUser"), identity->calls().end());
  EXPECT_FALSE(identity->currentUser());
}

TEST_F(AuthTest, GoogleFailuresMapToTheirMessagesAndACancelIsNoFailure) {
  settle();
  loop.run(auth()->signInWithGoogle());  // nothing scripted: the chooser is cancelled
  EXPECT_EQ(state().status, AuthStatus::unauthenticated);
  EXPECT_FALSE(state().error);

  struct Case {
    std::function<void()> script;
    const char* error;
  };
  const std::vector<Case> cases = {
      {[&] { google->failNextSignIn("PlatformException(network_error, timeout)"); },
       "Exception: No internet connection. Please check your network and try again."},
      {[&] { google->failNextSignIn("PlatformException(sign_in_failed, ApiException: 10)"); },
       "Exception: Google Sign-In is not available on this device or build. Please use email & password to sign in, "
       "or contact support."},
      {[&] { google->nextAccount(id::GoogleAccount{"x@y.test", std::nullopt, {std::nullopt, "id"}}); },
       "Exception: Google Sign-In failed. Please try again or use email & password."},
      {[&] {
         google->nextAccount(id::GoogleAccount{"x@y.test", std::nullopt, {"a", "i"}});
         identity->failNextSignIn(std::make_exception_ptr(
             id::IdentityException("account-exists-with-different-credential", "exists")));
       },
       "Exception: An account already exists for this email. Please sign in with your password instead — or use "
       "\"Forgot Password\" if you don't remember it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    c.script();
    const int signOuts = google->signOutCalls();
    loop.run(auth()->signInWithGoogle());
    EXPECT_EQ(state().status, AuthStatus::error);
    EXPECT_EQ(state().error, c.error);
    EXPECT_EQ(google->signOutCalls(), signOuts + 2);  // before the chooser and after the failure
  }
}

TEST_F(AuthTest, AppleSignInSetsAMissingDisplayNameAndMapsItsFailures) {
  settle();
  apple->nextCredential(id::AppleIdCredential{"apple-id-token", "code", std::nullopt, std::nullopt, "Family"});
  id::IdentityUser user;
  user.uid = "uid-apple-1";
  user.providerIds = {id::kAppleProviderId};
  identity->nextSignIn(user);
  loop.run(auth()->signInWithApple());
  settle();
  EXPECT_EQ(state().status, AuthStatus::authenticated);
  EXPECT_EQ(identity->currentUser()->displayName, "Family");
  EXPECT_EQ(identity->credentials.back().providerId, id::kAppleProviderId);
  const auto sync = platform::json::decode(lastRequest("/api/v1/auth/sync")["body"].get<std::string>());
  EXPECT_EQ(sync["name"], "Family");
  EXPECT_EQ(sync["provider"], "apple.com");
  loop.run(auth()->signOut());
  settle();

  loop.run(auth()->signInWithApple());  // nothing scripted: cancelled
  EXPECT_EQ(state().status, AuthStatus::unauthenticated);
  apple->failNext(std::make_exception_ptr(
      id::AppleAuthorizationException(id::AppleAuthorizationException::Code::failed, "Authorization failed")));
  loop.run(auth()->signInWithApple());
  EXPECT_EQ(state().error, "Exception: Apple Sign-In failed: Authorization failed");
}

TEST_F(AuthTest, OnLinuxGoogleAndAppleAreNotAvailable) {
  id::GoogleSignInClient::overrideInstance(nullptr);
  id::AppleSignIn::overrideInstance(nullptr);
  id::IdentityService::overrideInstance(nullptr);
  container.reset();
  settle();
  loop.run(auth()->signInWithGoogle());
  EXPECT_EQ(state().error,
            "Exception: Google Sign-In is not available on this device or build. Please use email & password to sign "
            "in, or contact support.");
  loop.run(auth()->signInWithApple());
  EXPECT_EQ(state().error, "Exception: Apple Sign-In is not available on this device.");
}

}  // namespace
}  // namespace selvane::app
