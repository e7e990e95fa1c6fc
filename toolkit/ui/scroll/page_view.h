#pragma once

#include <functional>
#include <vector>

#include "toolkit/ui/core/view.h"
#include "toolkit/ui/scroll/scroll_view.h"

namespace selvane::ui {

// Moves a page view and tells where it is. Owned by a state; the page view
// holds it by pointer.
class PageController {
 public:
  explicit PageController(int initialPage = 0) : initialPage(initialPage), scroll_(initialPage) {}

  // Whether a page view shows this controller now (exactly one).
  bool hasClients() const { return scroll_.hasClients(); }
  int positionCount() const { return hasClients() ? 1 : 0; }
  // The page shown, fractional while moving; the initial page when detached.
  double page() const;
  async::Future<void> animateToPage(int page, async::Duration duration, Curve curve = curves::easeInOut);
  void jumpToPage(int page);

  const int initialPage;
  ScrollController& scrollController() { return scroll_; }

 private:
  ScrollController scroll_;
};

struct PageViewOptions {
  PageController* controller = nullptr;
  // Called when the view comes to rest on another page (after a swipe, an
  // animation or a jump).
  std::function<void(int page)> onPageChanged;
  ScrollAxis axis = ScrollAxis::horizontal;
  ScrollPhysics physics = ScrollPhysics::clamping;
};

// Full-size pages side by side; a swipe moves to the neighbouring page (the
// wheel does not: it scrolls the page under it). The pages keep their state
// while out of sight.
ViewPtr pageView(std::vector<ViewPtr> pages, PageViewOptions options = {});

}  // namespace selvane::ui
