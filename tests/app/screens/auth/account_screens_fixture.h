#pragma once

// The root app on the headless tester for the account and support screens:
// the shell fixture with a scripted secure store and identity service, the
// theme chosen by preference, and helpers to reach the sign-in screen.
#include "app/core/api/api_client.h"
#include "app/core/api/api_service.h"
#include "app/providers/auth_provider.h"
#include "app/screens/auth/sign_in_screen.h"
#include "platform/identity/fake_identity.h"
#include "platform/storage/fake_secure_store.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/navigation/snack_bar.h"

namespace selvane::app::testing {

class AccountScreensTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    storeString("language_code", "en");
    storeBool("onboarding_done", true);
    auto store = std::make_unique<platform::FakeSecureStore>();
    secureStore = store.get();
    platform::SecureStore::overrideInstance(std::move(store));
    platform::identity::IdentityService::overrideInstance(std::make_unique<platform::identity::FakeIdentityService>());
  }
  void TearDown() override {
    ShellTest::TearDown();
    platform::identity::IdentityService::overrideInstance(nullptr);
    platform::SecureStore::overrideInstance(nullptr);
  }

  // 1 light (mist), 2 dark (ink).
  void storeThemeMode(int mode) {
    ui::Tester scratch;
    scratch.scheduler().run(platform::Preferences::instance().setInt("theme_mode", mode));
  }

  // The sign-in screen over the settings page, as the settings page opens it.
  void openSignIn(QSizeF size) {
    startOn(size, "/settings");
    navigator().push(ui::pageRoute([](ui::BuildContext&) { return ui::make<SignInScreen>(); }));
    tester->pump(std::chrono::milliseconds(1200));  // the route and the entrance
    tester->settle();
  }

  ui::Element* signIn() { return tester->one(tester->findByType("SignInScreen")); }
  bool signInShown() { return !tester->findByType("SignInScreen").empty(); }

  // Types into the text field whose hint or label is `label`.
  void type(const std::string& label, const std::string& text) {
    const ui::SemanticsNode* node = fieldNode(label);
    ASSERT_TRUE(node) << "no field " << label;
    tester->tap(node->rect.center());
    tester->pump(std::chrono::milliseconds(400));  // past the double-tap window
    tester->pressKey(Qt::Key_End);
    for (int i = 0; i < 200 && fieldValue(label) && !fieldValue(label)->empty(); ++i) {
      tester->pressKey(Qt::Key_Backspace);
    }
    for (char c : text) tester->pressKey(0, 0, std::string(1, c));
    tester->pump();
  }
  const ui::SemanticsNode* fieldNode(const std::string& label) {
    found_ = tester->root().semantics();
    return findIn(found_, [&](const ui::SemanticsNode& n) { return n.data.role == "textField" && n.data.label == label; });
  }
  std::optional<std::string> fieldValue(const std::string& label) {
    const ui::SemanticsNode* node = fieldNode(label);
    if (!node) return std::nullopt;
    return node->data.value;
  }
  std::optional<std::string> fieldError(const std::string& label) {
    const ui::SemanticsNode* node = fieldNode(label);
    if (!node || node->data.hint.empty()) return std::nullopt;
    return node->data.hint;
  }

  // Takes the focus from whatever field holds it (no caret in a picture).
  void unfocus() {
    if (ui::FocusNode* node = tester->root().focusManager().primaryFocus()) node->unfocus();
    tester->settle();
  }

  // Taps the button announced as `label` (the last one when several are).
  void press(const std::string& label) {
    auto found = buttons(label);
    ASSERT_FALSE(found.empty()) << "no button " << label;
    tester->tap(found.back().rect.center());
    tester->pump();
  }

  std::optional<std::string> snackBar() {
    for (ui::Element* e : tester->findByType("MessengerView")) {
      if (auto* m = dynamic_cast<ui::MessengerState*>(e->state())) return m->currentSnackBarText();
    }
    return std::nullopt;
  }

  // Takes every snack bar away at once, so the next one shows.
  void dismissSnackBars() {
    for (ui::Element* e : tester->findByType("MessengerView")) {
      if (auto* m = dynamic_cast<ui::MessengerState*>(e->state())) {
        m->clearSnackBars();
        m->removeCurrentSnackBar();
      }
    }
    tester->settle();
  }

  AuthState auth() { return container->read(authStateProvider); }

  platform::FakeSecureStore* secureStore = nullptr;

 private:
  template <class Pred>
  const ui::SemanticsNode* findIn(const ui::SemanticsNode& node, Pred pred) {
    if (pred(node)) return &node;
    for (const auto& child : node.children) {
      if (const ui::SemanticsNode* hit = findIn(child, pred)) return hit;
    }
    return nullptr;
  }
  ui::SemanticsNode found_;
};

}  // namespace selvane::app::testing
