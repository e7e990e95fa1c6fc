/*
 * Serves the app's desktop facilities through one pattern: instance() returns the override in
 * instanceSlot if there is one, otherwise a static object made at first use. The desktop versions
 * do their work within the call and answer with futures that are already complete. Shared text
 * goes to Qt's clipboard, and a URL must pass isLaunchableUrl before QDesktopServices gets it. The
 * fakes record accepted calls and answer from fields a test sets. Package information follows the
 * same rule, with an optional value in place of the pointer.
 */
#include "platform/desktop/desktop_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include "platform/instance_slot.h"
#include "toolkit/core/debug_print.h"

#if !defined(SELVANE_APP_VERSION) || !defined(SELVANE_BUILD_NUMBER)
#error "the build passes the project's version and build number"
#endif

namespace selvane::platform {

// ---- store review ---------------------------------------------------------------

StoreReview& StoreReview::instance() {
  if (instanceSlot<StoreReview>()) return *instanceSlot<StoreReview>();
  static DesktopStoreReview desktop;
  return desktop;
}
void StoreReview::overrideInstance(std::unique_ptr<StoreReview> review) {
  // A null argument empties the slot, so the next instance() call falls back to the static desktop
  // object.
  instanceSlot<StoreReview>() = std::move(review);
}

async::Future<bool> DesktopStoreReview::isAvailable() { return async::makeReadyFuture(false); }

async::Future<void> DesktopStoreReview::requestReview() {
  debugPrint("⚠️ No app store on this desktop: review prompt not shown");
  return async::makeReadyFuture();
}

async::Future<void> FakeStoreReview::requestReview() {
  ++requests;
  return async::makeReadyFuture();
}

// ---- share ----------------------------------------------------------------------

ShareSheet& ShareSheet::instance() {
  if (instanceSlot<ShareSheet>()) return *instanceSlot<ShareSheet>();
  static ClipboardShareSheet desktop;
  return desktop;
}
void ShareSheet::overrideInstance(std::unique_ptr<ShareSheet> sheet) {
  instanceSlot<ShareSheet>() = std::move(sheet);
}

async::Future<ShareResult> ClipboardShareSheet::share(std::string text, std::optional<std::string>) {
  // The cast gives null both without an application object and with a plain QCoreApplication.
  // QGuiApplication::clipboard() needs a GUI application, so a process without one gets
  // `unavailable` instead of a call Qt does not support.
  QClipboard* clipboard = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                              ? QGuiApplication::clipboard()
                              : nullptr;
  if (!clipboard) return async::makeReadyFuture(ShareResult{ShareStatus::unavailable, ""});
  clipboard->setText(QString::fromStdString(text));
  return async::makeReadyFuture(ShareResult{ShareStatus::copiedToClipboard, kCopiedMessage});
}

async::Future<ShareResult> FakeShareSheet::share(std::string text, std::optional<std::string>) {
  texts.push_back(std::move(text));
  return async::makeReadyFuture(answer);
}

// ---- URL opening ----------------------------------------------------------------

bool isLaunchableUrl(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  // Text without a scheme, such as "example.com/page", parses as a relative URL and is refused
  // here.
  if (!url.isValid() || url.isRelative()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == "https" || scheme == "http") return !url.host().isEmpty();
  return scheme == "mailto" && !url.path().isEmpty();
}

UrlLauncher& UrlLauncher::instance() {
  if (instanceSlot<UrlLauncher>()) return *instanceSlot<UrlLauncher>();
  static DesktopUrlLauncher desktop;
  return desktop;
}
void UrlLauncher::overrideInstance(std::unique_ptr<UrlLauncher> launcher) {
  instanceSlot<UrlLauncher>() = std::move(launcher);
}

async::Future<bool> DesktopUrlLauncher::canLaunch(std::string url) {
  return async::makeReadyFuture(isLaunchableUrl(url));
}

async::Future<bool> DesktopUrlLauncher::launch(std::string url) {
  // The test is repeated here because callers may skip canLaunch; without it a file: URL would
  // reach the desktop's handlers.
  if (!isLaunchableUrl(url)) return async::makeReadyFuture(false);
  return async::makeReadyFuture(QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode)));
}

async::Future<bool> FakeUrlLauncher::canLaunch(std::string url) {
  return async::makeReadyFuture(opens && isLaunchableUrl(url));
}

async::Future<bool> FakeUrlLauncher::launch(std::string url) {
  if (!opens || !isLaunchableUrl(url)) return async::makeReadyFuture(false);
  // Refused URLs are not recorded, so `launched` matches the calls that answered true.
  launched.push_back(std::move(url));
  return async::makeReadyFuture(true);
}

// ---- package information ----------------------------------------------------------

namespace {
std::optional<PackageInfo>& packageOverride() {
  static std::optional<PackageInfo> info;
  return info;
}
}  // namespace

const PackageInfo& PackageInfo::current() {
  // The reference points into the override itself, so a later overrideCurrent changes or ends what
  // it refers to. Callers that need the values for longer should copy them.
  if (packageOverride()) return *packageOverride();
  static const PackageInfo built{"SELVANE VPN", "com.selvanevpn.desktop", SELVANE_APP_VERSION, SELVANE_BUILD_NUMBER};
  return built;
}

void PackageInfo::overrideCurrent(std::optional<PackageInfo> info) { packageOverride() = std::move(info); }

}  // namespace selvane::platform
