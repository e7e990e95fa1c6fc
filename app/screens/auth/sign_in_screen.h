#pragma once

#include <memory>
#include <string>

#include "toolkit/ui/core/view.h"

namespace selvane::ui {
class Element;
class TextEditingController;
}  // namespace selvane::ui

namespace selvane::app {

// The one screen through which a user signs in or creates an account: with
// e-mail and password, Google or Apple, or goes on as a guest; it also asks
// for a password-reset e-mail. It holds no account logic: every operation is
// a call on the account state (authStateProvider), and the screen shows the
// resulting state and closes itself once the user is signed in. The
// password is never logged, and its field is emptied when the screen goes.
class SignInScreen final : public ui::StatefulView {
 public:
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "SignInScreen"; }
};

// The password field's content of the sign-in screen at `element` (tests
// watch it being emptied); null for another element.
ui::TextEditingController* signInPasswordController(ui::Element* element);

// Pushes the sign-in screen on a plain page route (the settings page does
// when nobody is signed in); completes when it is closed.
void pushSignInScreen(ui::BuildContext& context);

}  // namespace selvane::app
