#pragma once

// Small facilities the app asks of the system: the store's review prompt,
// the share sheet, opening a URL in another application, and the app's own
// package information. Each is an interface with the desktop's stand-in and
// a scripted one for tests.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/future.h"

namespace selvane::platform {

// ---- store review ---------------------------------------------------------------

class StoreReview {
 public:
  virtual ~StoreReview() = default;
  // Whether a review prompt can be shown here.
  virtual async::Future<bool> isAvailable() = 0;
  // Asks for the prompt; the system decides whether it appears.
  virtual async::Future<void> requestReview() = 0;

  static StoreReview& instance();
  static void overrideInstance(std::unique_ptr<StoreReview> review);
};

// No app store on this desktop: never available; a request is logged and does nothing.
class DesktopStoreReview final : public StoreReview {
 public:
  async::Future<bool> isAvailable() override;
  async::Future<void> requestReview() override;
};

class FakeStoreReview final : public StoreReview {
 public:
  async::Future<bool> isAvailable() override { return async::makeReadyFuture(available); }
  async::Future<void> requestReview() override;
  bool available = true;
  int requests = 0;
};

// ---- share ----------------------------------------------------------------------

enum class ShareStatus { shared, copiedToClipboard, unavailable };

struct ShareResult {
  ShareStatus status = ShareStatus::unavailable;
  // What to tell the user ("Copied to the clipboard" on the desktop).
  std::string message;
};

class ShareSheet {
 public:
  virtual ~ShareSheet() = default;
  virtual async::Future<ShareResult> share(std::string text, std::optional<std::string> subject = std::nullopt) = 0;

  static ShareSheet& instance();
  static void overrideInstance(std::unique_ptr<ShareSheet> sheet);
};

// No share sheet on this desktop: the text goes to the clipboard, and the
// result says so (unavailable when there is no clipboard).
class ClipboardShareSheet final : public ShareSheet {
 public:
  static constexpr const char* kCopiedMessage = "Copied to the clipboard";
  async::Future<ShareResult> share(std::string text, std::optional<std::string> subject) override;
};

class FakeShareSheet final : public ShareSheet {
 public:
  async::Future<ShareResult> share(std::string text, std::optional<std::string> subject) override;
  ShareResult answer{ShareStatus::shared, ""};
  std::vector<std::string> texts;
};

// ---- URL opening ----------------------------------------------------------------

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // Whether some application can open `url` (a well-formed absolute URL of a
  // scheme the desktop hands out: https, http, mailto).
  virtual async::Future<bool> canLaunch(std::string url) = 0;
  // Opens `url` in an external application; false when nothing opened it.
  virtual async::Future<bool> launch(std::string url) = 0;

  static UrlLauncher& instance();
  static void overrideInstance(std::unique_ptr<UrlLauncher> launcher);
};

// The desktop's handlers (QDesktopServices).
class DesktopUrlLauncher final : public UrlLauncher {
 public:
  async::Future<bool> canLaunch(std::string url) override;
  async::Future<bool> launch(std::string url) override;
};

class FakeUrlLauncher final : public UrlLauncher {
 public:
  async::Future<bool> canLaunch(std::string url) override;
  async::Future<bool> launch(std::string url) override;
  bool opens = true;
  std::vector<std::string> launched;
};

// The scheme test both launchers share.
bool isLaunchableUrl(const std::string& url);

// ---- package information ----------------------------------------------------------

struct PackageInfo {
  std::string appName;
  std::string packageName;
  std::string version;
  std::string buildNumber;

  // The build's own values (set by the build from the project version).
  static const PackageInfo& current();
  // Replaces the values (tests); nothing: back to the build's.
  static void overrideCurrent(std::optional<PackageInfo> info);
};

}  // namespace selvane::platform
