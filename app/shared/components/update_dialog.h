#pragma once

// The update prompt the main shell shows for the update check: an optional
// offer closes by a tap outside or the back key and offers Skip, Later and
// Update Now; a forced offer closes only through its update button. A
// missing download link puts "update_url_missing" where the button stands.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/services/update_service.h"
#include "toolkit/async/future.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

// The dialog's panel; `onChoice` hears the button pressed.
ui::ViewPtr updateDialogPanel(const UpdateDialog& dialog, std::function<void(UpdateDialogAction)> onChoice);

// Shows the dialog over `context`'s navigator; completes with how it closed.
async::Future<UpdateDialogAction> showUpdateDialog(ui::BuildContext& context, UpdateDialog dialog);

// The update check's view of a screen: the dialog and the 3 s toast over
// `state`'s view, for as long as that view is shown.
class ViewUpdateDialogHost final : public UpdateDialogHost {
 public:
  explicit ViewUpdateDialogHost(ui::StateBase& state);
  bool mounted() const override;
  async::Future<UpdateDialogAction> showUpdateDialog(UpdateDialog dialog) override;
  void showToast(std::string textKey) override;
  void showAddressNotOpened(const std::string& address) override;
  // The view goes: a dialog still open counts as dismissed, so the check
  // waiting for it ends, and nothing more is shown.
  void detach();

  static constexpr std::chrono::seconds kToastDuration{3};

 private:
  ui::StateBase* state_;
  std::function<bool()> shown_;
  bool detached_ = false;
  std::optional<async::Completer<UpdateDialogAction>> open_;
};

}  // namespace selvane::app
