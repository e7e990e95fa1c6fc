#pragma once

#include <functional>

#include "toolkit/async/future.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

// Asking the user to review the app: at most once per process, whichever
// shell asks (and never again once "has_requested_review" is stored).
class ReviewPrompt {
 public:
  static constexpr const char* kLaunchCountKey = "app_launch_count";
  static constexpr const char* kFirstLaunchKey = "first_launch_date";
  static constexpr const char* kRequestedKey = "has_requested_review";

  // Whether the prompt was already triggered (this process, or stored).
  static bool hasRequested();
  // Reads the stored flag; a failed read leaves what is known.
  static async::Future<void> checkStatus();
  // Counts one more shell start; answers whether the prompt is due (at least
  // five starts counted before this one and three whole days since the
  // first). A store failure answers false.
  static async::Future<bool> countLaunch();
  // The prompt: the store's own when it has one, else `showOwnDialog`.
  // Marks the flag first, so two triggers close together prompt once.
  static void trigger(std::function<void()> showOwnDialog);
  // The own dialog's "Rate Now": stores the flag and opens the store listing.
  static void rateNow();

  static void resetForTesting();
};

// The own review dialog over `context`'s navigator.
void showCustomReviewDialog(ui::BuildContext& context);

}  // namespace selvane::app
