/*
 * Looks up each contact when asked, preferring the configuration file over the settings held in
 * memory, and checks and builds the addresses. The three getters differ only in the key, fallback
 * and test they pass to configured, which makes the choice. An override and the record of logged
 * keys share one process-wide state.
 */
#include "app/features/support/support_contacts.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <set>

#include "platform/config/config_file.h"
#include "platform/logging/log.h"

namespace selvane::app {

namespace {

struct ContactsState {
  std::optional<SupportContacts::Settings> settings;
  std::set<std::string, std::less<>> warned;
};

// The state is built on the first call, so it is ready even for code that runs during static
// initialisation.
ContactsState& state() {
  static ContactsState s;
  return s;
}

// The configured value of `key` when it passes `usable`, else `builtIn`.
std::string configured(std::string_view key, const std::string& builtIn, bool (*usable)(std::string_view)) {
  std::optional<std::string> value;
  // Before the file is loaded the value stays unset, so an early call gets the fallback and a
  // later one may get the configured value. Nothing is cached here.
  if (platform::ConfigFile::isLoaded()) value = platform::ConfigFile::get(key);
  // A missing or empty value counts as not configured and is passed over without a warning.
  if (!value || value->empty()) return builtIn;
  if (usable(*value)) return *value;
  // insert reports true only the first time a key is added. The mark belongs to the key, so a
  // different bad value for the same key is not logged again.
  if (state().warned.insert(std::string(key)).second) {
    platform::logWarn("The configured " + std::string(key) + " is not usable; using the built-in value " + builtIn);
  }
  return builtIn;
}

// The tests cover ASCII only, so any byte of an accented letter is refused. The characters "_",
// "%" and "+" pass in the local part but not in the domain.
bool mailChar(char c, bool domain) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '.' || c == '-') return true;
  return !domain && (c == '_' || c == '%' || c == '+');
}

}  // namespace

// While an override is set, the reference points into it, so do not hold it across a call to
// overrideSettings.
const SupportContacts::Settings& SupportContacts::settings() {
  static const Settings kDefaults;
  return state().settings ? *state().settings : kDefaults;
}

void SupportContacts::overrideSettings(std::optional<Settings> settings) { state().settings = std::move(settings); }

std::string SupportContacts::chatLink() { return configured("SUPPORT_CHAT_URL", settings().chatLink, isWebAddress); }

std::string SupportContacts::supportEmail() {
  return configured("SUPPORT_EMAIL", settings().supportEmail, isMailAddress);
}

std::string SupportContacts::speedTestUrl() {
  return configured("SPEED_TEST_URL", settings().speedTestUrl, isWebAddress);
}

std::string SupportContacts::mailLink(std::string_view address, std::optional<std::string_view> subject) {
  auto encode = [](std::string_view text, const QByteArray& keep) {
    return QUrl::toPercentEncoding(QString::fromUtf8(text.data(), qsizetype(text.size())), keep).toStdString();
  };
  // "@" is kept readable instead of becoming "%40". In the subject nothing extra is kept, so "Q&A"
  // becomes "Q%26A" and cannot begin another field.
  std::string link = "mailto:" + encode(address, "@");
  if (subject) link += "?subject=" + encode(*subject, {});
  return link;
}

bool SupportContacts::isWebAddress(std::string_view url) {
  // Strict mode rejects malformed text instead of repairing it. An address without a scheme counts
  // as relative and fails the next test.
  const QUrl parsed(QString::fromUtf8(url.data(), qsizetype(url.size())), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.isRelative()) return false;
  const QString scheme = parsed.scheme().toLower();
  return (scheme == "https" || scheme == "http") && !parsed.host().isEmpty();
}

bool SupportContacts::isMailAddress(std::string_view address) {
  const auto at = address.find('@');
  // Both sides of the "@" must be non-empty, which also makes front() and back() on the domain
  // valid below. The split is at the first "@"; a second one lands in the domain, where mailChar
  // refuses it.
  if (at == std::string_view::npos || at == 0 || at + 1 >= address.size()) return false;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  for (char c : local) {
    if (!mailChar(c, false)) return false;
  }
  for (char c : domain) {
    if (!mailChar(c, true)) return false;
  }
  return domain.find('.') != std::string_view::npos && domain.front() != '.' && domain.back() != '.';
}

// Only the warning marks are cleared; an override stays until overrideSettings is called with
// nothing.
void SupportContacts::resetForTesting() { state().warned.clear(); }

}  // namespace selvane::app
