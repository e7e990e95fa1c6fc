#pragma once

// The account of a signed-in user in a sheet: who it is, whether the e-mail
// is verified, since when it exists, and the two ways out (delete the
// account, sign out). And the sheet that asks before an account is deleted.

#include <functional>
#include <string>

#include "toolkit/ui/core/view.h"

namespace selvane::app {

class AccountManagementSheet final : public ui::StatelessView {
 public:
  AccountManagementSheet(std::string email, std::string memberSince, bool isEmailVerified,
                         std::function<void()> onDeleteAccount, std::function<void()> onSignOut)
      : email(std::move(email)), memberSince(std::move(memberSince)), isEmailVerified(isEmailVerified),
        onDeleteAccount(std::move(onDeleteAccount)), onSignOut(std::move(onSignOut)) {}

  // Never empty: the caller shows the "unknown" text in place of an empty one.
  std::string email;
  // The creation date, year-month-day.
  std::string memberSince;
  bool isEmailVerified;
  std::function<void()> onDeleteAccount;
  std::function<void()> onSignOut;

  ui::ViewPtr build(ui::BuildContext& context) const override;
  std::string typeName() const override { return "AccountManagementSheet"; }
};

// The sheet that asks before an account is deleted, in its own fixed red and
// neutral colours (dark when the chosen theme mode is dark). "Delete
// Forever" closes it and then runs `onDelete`; "Cancel" only closes it.
void showDeleteAccountSheet(ui::BuildContext& context, bool dark, std::function<void()> onDelete);

}  // namespace selvane::app
