#pragma once

#include <memory>
#include <string>

#include "toolkit/async/future.h"

namespace selvane::app {

// The desktop's stand-ins for what a phone offers the shell: the store's
// review prompt, the share sheet and opening links outside the app. One
// process-wide set, replaced by scripted ones in tests.
class ShellFacilities {
 public:
  virtual ~ShellFacilities() = default;

  // Whether the store's own review prompt can be shown here.
  virtual async::Future<bool> isReviewAvailable() = 0;
  virtual async::Future<void> requestReview() = 0;
  // Opens the app's page in the store; fails where there is no store.
  virtual async::Future<void> openStoreListing() = 0;

  // Shares `text`; on this desktop the text goes to the clipboard. Fails when
  // it cannot be handed on.
  virtual async::Future<void> share(std::string text, std::string subject) = 0;

  virtual bool canOpenUrl(const std::string& url) = 0;
  virtual async::Future<void> openUrl(std::string url) = 0;

  static ShellFacilities& instance();
  // Replaces the process-wide set (tests); nullptr goes back to the desktop's.
  static void overrideInstance(std::unique_ptr<ShellFacilities> facilities);
};

// The desktop's set: no store (review unavailable, listing fails), share to
// the clipboard, links through the desktop's browser (https and mailto only).
class DesktopShellFacilities final : public ShellFacilities {
 public:
  async::Future<bool> isReviewAvailable() override;
  async::Future<void> requestReview() override;
  async::Future<void> openStoreListing() override;
  async::Future<void> share(std::string text, std::string subject) override;
  bool canOpenUrl(const std::string& url) override;
  async::Future<void> openUrl(std::string url) override;
};

}  // namespace selvane::app
