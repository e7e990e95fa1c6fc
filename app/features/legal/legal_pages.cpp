/*
 * Builds the addresses of the legal pages from one web host and sorts a requested address into
 * load, open outside or refuse. The host is kServiceWebHost unless an override sits in a
 * function-local static, so an override changes addresses built later, not strings already handed
 * out. The sorting keeps no state and judges against the host its caller passes.
 */
#include "app/features/legal/legal_pages.h"

#include <QUrl>

#include "app/core/router/app_router.h"
#include "platform/desktop/desktop_services.h"

namespace selvane::app {

namespace {

std::optional<std::string>& webHostOverride() {
  static std::optional<std::string> host;
  return host;
}

QUrl strictUrl(std::string_view text) { return QUrl(QString::fromUtf8(text.data(), qsizetype(text.size())), QUrl::StrictMode); }

}  // namespace

std::string LegalPages::webHost() { return webHostOverride().value_or(std::string(kServiceWebHost)); }

void LegalPages::overrideWebHost(std::optional<std::string> host) { webHostOverride() = std::move(host); }

std::string LegalPages::privacyPolicyUrl() { return webHost() + "/privacy-policy"; }

std::string LegalPages::termsUrl() { return webHost() + "/terms-and-conditions"; }

LegalLinkAction legalLinkAction(std::string_view url, std::string_view webHost) {
  const QUrl target = strictUrl(url);
  const QUrl home = strictUrl(webHost);
  if (!target.isValid() || target.isRelative()) return LegalLinkAction::refuse;
  const QString scheme = target.scheme().toLower();
  // port(443) supplies the default, so an address without a port equals one that spells out 443,
  // while 8443 differs from both.
  if (scheme == "https" && home.isValid() && target.userInfo().isEmpty() && !target.host().isEmpty() &&
      target.host().compare(home.host(), Qt::CaseInsensitive) == 0 && target.port(443) == home.port(443)) {
    return LegalLinkAction::load;
  }
  if ((scheme == "https" || scheme == "http" || scheme == "mailto") && platform::isLaunchableUrl(std::string(url))) {
    return LegalLinkAction::openOutside;
  }
  return LegalLinkAction::refuse;
}

}  // namespace selvane::app
