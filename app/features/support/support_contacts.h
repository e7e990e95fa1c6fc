#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace selvane::app {

// Where the support centre sends a user: the support chat, the support
// mailbox and a public speed-test site. Each is a setting: the configuration
// file may name it ("SUPPORT_CHAT_URL", "SUPPORT_EMAIL", "SPEED_TEST_URL"),
// else the built-in value stands. A configured value that is not usable (a
// chat or speed-test address that is not a web address on a host, a mailbox
// that is not a plain address) is logged once and the built-in value is used.
class SupportContacts {
 public:
  struct Settings {
    std::string chatLink = "https://selvanevpn.com/support";
    std::string supportEmail = "support@selvanevpn.com";
    std::string speedTestUrl = "https://fast.com";
  };
  static const Settings& settings();
  // Replaces the built-in values (nothing: back to the defaults).
  static void overrideSettings(std::optional<Settings> settings);

  static std::string chatLink();
  static std::string supportEmail();
  static std::string speedTestUrl();

  // A "mailto:" link to `address`, with "?subject=" and the subject when one
  // is given. Both parts are percent-encoded ("Bug Report" becomes
  // "Bug%20Report"), so the link is a valid URL whatever they hold.
  static std::string mailLink(std::string_view address, std::optional<std::string_view> subject = std::nullopt);

  // An http(s) address with a host.
  static bool isWebAddress(std::string_view url);
  // "local@domain" of letters, digits and ". _ % + -", the domain with a dot.
  static bool isMailAddress(std::string_view address);

  // Forgets the "logged once" marks (tests).
  static void resetForTesting();
};

}  // namespace selvane::app
