/*
 * Answers which backend address and token the app uses, by combining configuration file values,
 * replaceable built-in settings and one active URL kept in memory. The mutable parts sit in a
 * single process-wide state object that the static methods read and change. An accepted active URL
 * takes precedence over the primary one until it is replaced or reset. The acceptance test guards
 * the active URL, while for the primary it only decides whether to log.
 */
#include "app/core/config/app_config.h"

#include <QString>
#include <QUrl>
#include <algorithm>

#include "platform/config/config_file.h"
#include "platform/logging/log.h"
#include "toolkit/core/text.h"

namespace selvane::app {

namespace {

struct ConfigState {
  std::optional<AppConfig::Settings> settings;
  std::optional<std::string> activeBaseUrl;
  bool warnedPrimary = false;
};

// Built on the first call and kept for the rest of the run, so every caller gets the same object.
ConfigState& state() {
  static ConfigState s;
  return s;
}

}  // namespace

const AppConfig::Settings& AppConfig::settings() {
  static const Settings kDefaults;
  // Both branches are lvalues, so the returned reference points at stored settings and not at a
  // temporary. A reference taken from an override must not be kept across overrideSettings, which
  // replaces or destroys that object.
  return state().settings ? *state().settings : kDefaults;
}

void AppConfig::overrideSettings(std::optional<Settings> settings) { state().settings = std::move(settings); }

std::string AppConfig::apiKey() { return platform::ConfigFile::get("API_TOKEN_MOBILE").value_or(""); }

std::string AppConfig::primaryApiBaseUrl() {
  auto configured = platform::ConfigFile::get("API_BASE_URL");
  // The built-in address is used only when the lookup yields nothing; an empty text that it does
  // yield is returned as it is.
  std::string url = configured ? *configured : settings().builtInPrimaryApiBaseUrl;
  if (!state().warnedPrimary && !isAcceptableApiUrl(url)) {
    // Set before logging and shared by all callers, so later reads stay quiet even if the
    // configured value changes to another unacceptable one.
    state().warnedPrimary = true;
    platform::logWarn("The configured API base URL is not an HTTPS address on a host; using it as configured: " + url);
  }
  return url;
}

std::string AppConfig::backupApiBaseUrl1() { return settings().backupApiBaseUrl1; }
std::string AppConfig::backupApiBaseUrl2() { return settings().backupApiBaseUrl2; }
std::string AppConfig::probePath() { return settings().probePath; }

const std::optional<std::string>& AppConfig::activeBaseUrl() { return state().activeBaseUrl; }

std::string AppConfig::apiBaseUrl() {
  // With an active URL set, the configuration file is not read at all, so this path cannot throw
  // for a file that is not loaded.
  if (state().activeBaseUrl) return *state().activeBaseUrl;
  return primaryApiBaseUrl();
}

std::vector<std::string> AppConfig::apiDomainPool() {
  std::vector<std::string> pool;
  // The loop variable is a copy because the elements of a braced list are const; the copy can then
  // be moved into the pool. Comparison is by exact text: if backup 1 equals the primary, the pool
  // holds two entries, primary first.
  for (std::string url : {primaryApiBaseUrl(), backupApiBaseUrl1(), backupApiBaseUrl2()}) {
    if (std::find(pool.begin(), pool.end(), url) == pool.end()) pool.push_back(std::move(url));
  }
  return pool;
}

void AppConfig::setActiveBaseUrl(std::string_view url) {
  std::string text = ascii::trim(url);
  // Blank input returns here, which also keeps back() below from being called on an empty string.
  if (text.empty()) return;
  // Only one slash goes: a text ending in "//" still ends in "/" afterwards.
  if (text.back() == '/') text.pop_back();
  if (isAcceptableApiUrl(text)) state().activeBaseUrl = std::move(text);
}

bool AppConfig::isAcceptableApiUrl(std::string_view url) {
  const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::TolerantMode);
  if (!parsed.isValid()) return false;
  const std::string scheme = parsed.scheme().toLower().toStdString();
  // QUrl gives an IPv6 host without its brackets, which is why the loopback test below compares
  // with a bare "::1".
  const std::string host = parsed.host().toLower().toStdString();
  // A bare host name typed without a scheme fails here, as does a scheme with no host after it.
  if (scheme.empty() || host.empty()) return false;
  if (scheme == "https") return true;
  if (scheme == "http") return host == "localhost" || host == "127.0.0.1" || host == "::1";
  return false;
}

// An override made through overrideSettings stays in force; it has to be undone separately by
// passing nothing.
void AppConfig::resetForTesting() {
  state().activeBaseUrl.reset();
  state().warnedPrimary = false;
}

}  // namespace selvane::app
