#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/async/timer.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::ui {

class AnimationController;

// How long a snack bar stays when it names no duration.
inline constexpr async::Duration kDefaultSnackBarDuration{4000000};
// How long a toast stays when it names no duration.
inline constexpr async::Duration kDefaultToastDuration{2000000};

struct SnackBarAction {
  std::string label;
  std::function<void()> onPressed;
  std::optional<Color> textColor;
};

struct SnackBar {
  std::string text;
  // Replaces the text when set.
  ViewPtr content;
  std::optional<IconData> icon;
  // None: kDefaultSnackBarDuration. A bar with an action stays until the
  // action is used or the bar is dismissed, whatever its duration.
  std::optional<async::Duration> duration;
  std::optional<SnackBarAction> action;
  std::optional<Color> backgroundColor;
  std::optional<Color> textColor;
  bool showCloseIcon = false;
};

enum class SnackBarClosedReason { action, dismiss, swipe, hide, remove, timeout };

// The bar shown or queued; `closed` completes when it leaves.
struct SnackBarHandle {
  int id = 0;
  async::Future<SnackBarClosedReason> closed;
};

// Shows snack bars one at a time (the others wait in order) and toasts over
// the views below it. The app view places one above its navigator.
class MessengerState final : public State<class MessengerView> {
 public:
  MessengerState();
  ~MessengerState() override;
  static MessengerState* maybeOf(BuildContext& context);
  static MessengerState& of(BuildContext& context);

  SnackBarHandle showSnackBar(SnackBar bar);
  // Animates the current bar out; the next one follows.
  void hideCurrentSnackBar(SnackBarClosedReason reason = SnackBarClosedReason::hide);
  // Takes the current bar away at once.
  void removeCurrentSnackBar(SnackBarClosedReason reason = SnackBarClosedReason::remove);
  // Empties the queue and hides the current bar.
  void clearSnackBars();
  // The text of the bar on screen, if any (tests and accessibility).
  std::optional<std::string> currentSnackBarText() const;
  std::size_t queuedSnackBars() const;

  // One short text at a time; a newer toast replaces the one shown at once.
  void showToast(std::string text, std::optional<async::Duration> duration = std::nullopt);
  std::optional<std::string> currentToast() const { return toast_; }

  void initState() override;
  void dispose() override;
  ViewPtr build(BuildContext& context) override;

 private:
  struct Entry {
    int id;
    SnackBar bar;
    async::Completer<SnackBarClosedReason> closed;
  };
  void showNext();
  void shown();
  void finish();
  ViewPtr barView(BuildContext& context, const SnackBar& bar);

  std::deque<Entry> queue_;
  std::optional<Entry> current_;
  std::optional<SnackBarClosedReason> leaving_;
  std::unique_ptr<AnimationController> animation_;
  async::Timer timer_;
  int nextId_ = 1;
  std::optional<std::string> toast_;
  async::Timer toastTimer_;
  double swipe_ = 0;
};

class MessengerView final : public StatefulView {
 public:
  ViewPtr child;
  std::unique_ptr<StateBase> createState() const override { return std::make_unique<MessengerState>(); }
};

ViewPtr messenger(ViewPtr child);

}  // namespace selvane::ui
