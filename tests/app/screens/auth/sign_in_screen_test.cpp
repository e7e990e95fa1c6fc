// The sign-in screen as a user drives it, against the devserver: sign-up,
// sign-in, a wrong password, a password reset, the guest path, Google and
// Apple (not available on this platform), the terms gate, the busy state and
// the password leaving with the screen. The form's rules are a table.
#include <QSizeF>

#include "app/core/config/app_config.h"
#include "app/screens/auth/sign_in_validation.h"
#include "devserver/backend.h"
#include "devserver/testing/devserver_process.h"
#include "platform/config/config_file.h"
#include "platform/http/http_client.h"
#include "tests/app/screens/auth/account_screens_fixture.h"
#include "tests/app/shared/components/app_backend.h"
#include "tests/support/window_sizes.h"
#include "toolkit/ui/text/text_field.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;

TEST(SignInValidationTest, TheFormsRulesGiveTheirMessagesInOrder) {
  struct Case {
    const char* email;
    std::optional<std::string> message;
  };
  const Case emails[] = {
      {"", "please_enter_email"},
      {"   ", "please_enter_email"},
      {"user@example.com", std::nullopt},
      {"first.last-name_x@mail-host.example.org", std::nullopt},
      {" user@example.com", "enter_valid_email"},  // checked as typed, submitted trimmed
      {"user@example.com ", "enter_valid_email"},
      {"user@example.c", "enter_valid_email"},  // last group of one character
      {"user@example", "enter_valid_email"},    // no dot after the at sign
      {"user@@example.com", "enter_valid_email"},
      {"@example.com", "enter_valid_email"},
      {"user@.example.com", "enter_valid_email"},
      {"user@example..com", "enter_valid_email"},
      {"usér@example.com", "enter_valid_email"},
      {"user+tag@example.com", "enter_valid_email"},
      {"user@exa mple.com", "enter_valid_email"},
      {"USER@EXAMPLE.COM", std::nullopt},
  };
  for (const Case& c : emails) EXPECT_EQ(validateEmail(c.email), c.message) << "'" << c.email << "'";

  EXPECT_EQ(validatePassword("", false), "please_enter_password");
  EXPECT_EQ(validatePassword("", true), "please_enter_password");
  EXPECT_EQ(validatePassword("   ", false), std::nullopt) << "a password of spaces is not trimmed";
  EXPECT_EQ(validatePassword("12345", false), std::nullopt);
  EXPECT_EQ(validatePassword("12345", true), "min_6_characters");
  EXPECT_EQ(validatePassword("123456", true), std::nullopt);
  EXPECT_EQ(validatePassword("пароль", true), std::nullopt) << "six characters, twelve bytes";
  EXPECT_EQ(validatePassword("ключ1", true), "min_6_characters");

  EXPECT_EQ(validateFullName(""), "please_enter_full_name");
  EXPECT_EQ(validateFullName(" \t "), "please_enter_full_name");
  EXPECT_EQ(validateFullName(" Ada "), std::nullopt);
}

class SignInScreenTest : public testing::AccountScreensTest {
 protected:
  static void SetUpTestSuite() { server_ = testing::startAppBackend("sign-in-token"); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    AccountScreensTest::SetUp();
    server_->clearFaults();
    testing::connectApp(*server_, "sign-in-token", dir.path());
  }
  void TearDown() override {
    AccountScreensTest::TearDown();
    server_->clearFaults();
    testing::disconnectApp();
  }

  // Until the account operation in flight has ended.
  void waitForAuth() {
    ASSERT_TRUE(tester->scheduler().runUntil([&] { return !auth().isLoading; }, 60s));
    tester->pump(100ms);
    tester->settle();
  }

  std::string freshEmail(const std::string& tag) {
    return tag + "-" + std::to_string(++counter_) + "-" + std::to_string(::getpid()) + "@selvane.test";
  }

  void fillIn(const std::string& email, const std::string& password) {
    type("Enter your email", email);
    type("Enter your password", password);
  }

  void tapTermsBox() {
    tester->tap(tester->centerOf(
        tester->one(tester->findBySemanticsLabel("I agree to the Terms & Conditions & Privacy Policy"))));
    tester->pump();
  }

  static inline std::unique_ptr<devserver::testing::DevServerProcess> server_;
  static inline int counter_ = 0;
};

TEST_F(SignInScreenTest, SignUpCreatesTheAccountClosesTheScreenAndGreetsTheUser) {
  openSignIn(kPhone);
  EXPECT_FALSE(tester->findByText("Sign in to continue").empty());
  press("Sign Up");  // the mode switch word
  tester->settle();
  EXPECT_FALSE(tester->findByText("Create your account").empty());
  EXPECT_FALSE(tester->findByText("Already have an account?  ").empty());
  EXPECT_TRUE(tester->findByText("Forgot Password?").empty());

  const std::string email = freshEmail("screen-signup");
  type("Enter your full name", "  Ada Lovelace ");
  fillIn(email, "secret-6");
  press("Sign Up");
  EXPECT_TRUE(auth().isLoading);
  waitForAuth();
  ASSERT_EQ(auth().status, AuthStatus::authenticated) << auth().error.value_or("");
  EXPECT_EQ(auth().userModel->email, email);
  EXPECT_EQ(auth().userModel->name, "Ada Lovelace") << "the name is trimmed";
  EXPECT_FALSE(signInShown()) << "the screen closes itself";
  EXPECT_FALSE(tester->findByType("MainShell").empty());
  EXPECT_EQ(snackBar(), "Welcome, Ada Lovelace!");
  // Nothing of the password reached the log.
  EXPECT_EQ(log.text().find("secret-6"), std::string::npos);
}

// The banner's close button is named in the page's language.
TEST_F(SignInScreenTest, TheErrorBannersCloseButtonSpeaksThePagesLanguage) {
  storeString("language_code", "de");
  openSignIn(kPhone);
  type("E-Mail-Adresse eingeben", devserver::Backend::kDemoEmail);
  type("Passwort eingeben", "not-the-password");
  press("Anmelden");
  waitForAuth();
  ASSERT_EQ(auth().status, AuthStatus::error);
  EXPECT_TRUE(buttons("close").empty());
  press("Schließen");
  tester->settle();
  EXPECT_EQ(auth().status, AuthStatus::unauthenticated);
}

TEST_F(SignInScreenTest, AWrongPasswordShowsTheBackendsTextUntilClosedAndTheRightOneSignsIn) {
  openSignIn(kPhone);
  fillIn(devserver::Backend::kDemoEmail, "not-the-password");
  press("Sign In");
  waitForAuth();
  EXPECT_EQ(auth().status, AuthStatus::error);
  EXPECT_TRUE(signInShown());
  EXPECT_FALSE(tester->findByText("Exception: Invalid email or password.").empty());

  press("Close");
  tester->settle();
  EXPECT_TRUE(tester->findByText("Exception: Invalid email or password.").empty());
  EXPECT_EQ(auth().status, AuthStatus::unauthenticated);

  type("Enter your password", devserver::demoPassword());
  press("Sign In");
  waitForAuth();
  ASSERT_EQ(auth().status, AuthStatus::authenticated);
  EXPECT_FALSE(signInShown());
  ASSERT_TRUE(snackBar());
  EXPECT_EQ(snackBar()->rfind("Welcome, ", 0), 0u);
  EXPECT_EQ(log.text().find(devserver::demoPassword()), std::string::npos);
}

TEST_F(SignInScreenTest, BackendTextsAreShownAsTheyCameAsPlainText) {
  server_->addFault({{"path", "/api/v1/auth/login"},
                     {"status", 401},
                     {"body", R"({"message": "<b>Locked</b> <a href='https://evil.test'>here</a>"})"}});
  openSignIn(kPhone);
  fillIn(devserver::Backend::kDemoEmail, "whatever");
  press("Sign In");
  waitForAuth();
  EXPECT_FALSE(tester->findByText("Exception: <b>Locked</b> <a href='https://evil.test'>here</a>").empty());
}

TEST_F(SignInScreenTest, PasswordResetReportsItsOutcomeAndNeedsAnAddressFirst) {
  openSignIn(kPhone);
  server_->clearRequests();
  press("Forgot Password?");
  EXPECT_EQ(snackBar(), "Please enter your email address first");
  EXPECT_TRUE(server_->requests().empty());
  dismissSnackBars();

  type("Enter your email", "  " + std::string(devserver::Backend::kDemoEmail) + " ");
  press("Forgot Password?");
  waitForAuth();
  EXPECT_EQ(snackBar(), "Password reset email sent! Check your inbox.");
  bool sent = false;
  for (const auto& r : server_->requests()) {
    if (r["path"] == "/api/v1/auth/password-reset") {
      sent = r["body"].get<std::string>().find(R"("demo@selvane.test")") != std::string::npos;
    }
  }
  EXPECT_TRUE(sent) << "the trimmed address is sent";

  // A refusal: the red bar with the backend's text, and the banner.
  dismissSnackBars();
  server_->addFault({{"path", "/api/v1/auth/password-reset"}, {"body", R"({"success": false, "message": "Slow down."})"}});
  press("Forgot Password?");
  waitForAuth();
  EXPECT_EQ(snackBar(), "Exception: Slow down.");
  EXPECT_FALSE(tester->findByText("Exception: Slow down.").empty());
}

TEST_F(SignInScreenTest, TheTermsGateStopsEverythingButTheGuestPathAndTheReset) {
  openSignIn(kPhone);
  tapTermsBox();
  press("Sign In");
  EXPECT_EQ(snackBar(), "Please accept the Terms & Conditions and Privacy Policy to continue.");
  EXPECT_FALSE(fieldError("Enter your email")) << "the form is not validated behind the gate";
  EXPECT_FALSE(auth().isLoading);

  // Ticked again, the empty form is validated and shows its messages.
  tapTermsBox();
  tester->pump(4s);
  tester->settle();
  press("Sign In");
  tester->settle();
  EXPECT_EQ(fieldError("Enter your email"), "Please enter your email");
  EXPECT_EQ(fieldError("Enter your password"), "Please enter your password");
  EXPECT_FALSE(auth().isLoading);
}

TEST_F(SignInScreenTest, GoogleAndAppleSayTheyAreNotAvailableHere) {
  openSignIn(kPhone);
  press("Google");
  waitForAuth();
  EXPECT_FALSE(tester->findByText("Exception: Google Sign-In is not available on this device or build. Please use "
                                  "email & password to sign in, or contact support.")
                   .empty());
  press("Apple");
  waitForAuth();
  EXPECT_FALSE(tester->findByText("Exception: Apple Sign-In is not available on this device.").empty());
  EXPECT_TRUE(signInShown());
}

TEST_F(SignInScreenTest, WhileBusyTheControlsDoNothing) {
  server_->addFault({{"path", "/api/v1/auth/login"}, {"delay_ms", 1500}});
  openSignIn(kPhone);
  fillIn(devserver::Backend::kDemoEmail, devserver::demoPassword());
  press("Sign In");
  ASSERT_TRUE(auth().isLoading);
  server_->clearRequests();
  for (const char* control : {"Sign In", "Google", "Apple", "Forgot Password?", "Continue as Guest"}) {
    SCOPED_TRACE(control);
    auto found = buttons(control);
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(found.back().data.disabled);
    tester->tap(found.back().rect.center());
    tester->pump();
  }
  for (const auto& r : server_->requests()) {
    EXPECT_EQ(r["path"], "/api/v1/auth/login") << "nothing but the sign-in under way";
  }
  EXPECT_LE(server_->requests().size(), 1u);
  EXPECT_EQ(auth().lastAction, std::nullopt) << "no guest path either";
  waitForAuth();
  EXPECT_EQ(auth().status, AuthStatus::authenticated);
}

TEST_F(SignInScreenTest, TheGuestPathLeavesOnlyTheHomePage) {
  openSignIn(kPhone);
  press("Continue as Guest");
  tester->settle();
  EXPECT_EQ(auth().lastAction, "guest");
  EXPECT_EQ(auth().status, AuthStatus::unauthenticated);
  EXPECT_FALSE(signInShown());
  ASSERT_EQ(navigator().routes().size(), 1u);
  EXPECT_EQ(navigator().routes()[0]->settings().name, "/home");
  EXPECT_FALSE(navigator().canPop());
}

TEST_F(SignInScreenTest, ThePasswordIsEmptiedWhenTheScreenGoesAway) {
  openSignIn(kPhone);
  type("Enter your password", "hunter22");
  ui::TextEditingController* password = signInPasswordController(signIn());
  ASSERT_TRUE(password);
  EXPECT_EQ(password->text(), "hunter22");
  std::vector<std::string> seen;
  password->addListener([&seen, password] { seen.push_back(password->text()); });
  // The eye shows it in clear, then the back control closes the screen.
  press("Show password");
  EXPECT_EQ(fieldValue("Enter your password"), "hunter22");
  press("Back");
  tester->settle();
  EXPECT_FALSE(signInShown());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "");
}

}  // namespace
}  // namespace selvane::app
