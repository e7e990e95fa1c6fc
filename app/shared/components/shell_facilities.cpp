/*
 * Holds one process-wide set of desktop services in a function-local slot and creates it when
 * first asked for. Requests return futures that are already settled, so a refused link or a
 * missing store reaches the caller as a failed future. Link opening runs through the same scheme
 * check that callers can ask beforehand.
 */
#include "app/shared/components/shell_facilities.h"

#include <QDesktopServices>
#include <QUrl>
#include <stdexcept>

#include "toolkit/ui/clipboard.h"

namespace selvane::app {
namespace {

std::unique_ptr<ShellFacilities>& slot() {
  static std::unique_ptr<ShellFacilities> facilities;
  return facilities;
}

}  // namespace

ShellFacilities& ShellFacilities::instance() {
  // An empty slot is refilled here, both on first use and after an override with nullptr.
  if (!slot()) slot() = std::make_unique<DesktopShellFacilities>();
  return *slot();
}

void ShellFacilities::overrideInstance(std::unique_ptr<ShellFacilities> facilities) {
  // Assigning destroys the previous set, so a reference obtained earlier from instance() must not
  // be used afterwards.
  slot() = std::move(facilities);
}

async::Future<bool> DesktopShellFacilities::isReviewAvailable() { return async::makeReadyFuture(false); }

async::Future<void> DesktopShellFacilities::requestReview() {
  return async::makeErrorFuture<void>(std::make_exception_ptr(std::runtime_error("no app store on this desktop")));
}

async::Future<void> DesktopShellFacilities::openStoreListing() {
  return async::makeErrorFuture<void>(std::make_exception_ptr(std::runtime_error("no app store on this desktop")));
}

async::Future<void> DesktopShellFacilities::share(std::string text, std::string /*subject*/) {
  try {
    ui::setClipboardText(text);
    return async::makeReadyFuture();
  } catch (...) {
    return async::makeErrorFuture<void>(std::current_exception());
  }
}

bool DesktopShellFacilities::canOpenUrl(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  // QUrl lower-cases the scheme while parsing, so "HTTPS" passes too; plain http is refused.
  return parsed.isValid() && (parsed.scheme() == QLatin1String("https") || parsed.scheme() == QLatin1String("mailto"));
}

async::Future<void> DesktopShellFacilities::openUrl(std::string url) {
  // The check comes first, so a refused scheme never reaches the desktop.
  if (!canOpenUrl(url) || !QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode))) {
    return async::makeErrorFuture<void>(std::make_exception_ptr(std::runtime_error("cannot open " + url)));
  }
  return async::makeReadyFuture();
}

}  // namespace selvane::app
