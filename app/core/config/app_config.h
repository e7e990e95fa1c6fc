#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selvane::app {

// The backend's addresses and the API token. The token and the primary base
// URL come from the configuration file ("API_TOKEN_MOBILE", "API_BASE_URL");
// reading either before the file was loaded throws
// platform::ConfigFileException. The one active base URL that every REST
// client starts from lives in memory only.
class AppConfig {
 public:
  // Values the app carries built in. Tests and local runs point them elsewhere.
  struct Settings {
    std::string builtInPrimaryApiBaseUrl = "https://api.selvanevpn.com";
    std::string backupApiBaseUrl1 = "https://api2.selvanevpn.com";
    std::string backupApiBaseUrl2 = "https://api3.selvanevpn.com";
    // A light GET endpoint under "/api/v1/" that answers without a token.
    std::string probePath = "/api/v1/ping";
    // The three public-IP lookup services, asked in this order.
    std::array<std::string, 3> publicIpServices = {"https://ipinfo.io", "https://ipwho.is", "https://ipapi.co"};
  };
  static const Settings& settings();
  // Replaces the built-in settings (nothing: back to the defaults).
  static void overrideSettings(std::optional<Settings> settings);

  // "API_TOKEN_MOBILE"; empty when the key is absent.
  static std::string apiKey();
  // "API_BASE_URL", else the built-in primary. Not tested for acceptability
  // here (an unacceptable one is logged once): the start-up sequence never
  // puts a file with one in force (app_startup.h, ConfigurationIssue).
  static std::string primaryApiBaseUrl();
  static std::string backupApiBaseUrl1();
  static std::string backupApiBaseUrl2();
  static std::string probePath();

  static const std::optional<std::string>& activeBaseUrl();
  // activeBaseUrl, else primaryApiBaseUrl.
  static std::string apiBaseUrl();
  // primary, backup 1, backup 2, each once (the first occurrence wins).
  static std::vector<std::string> apiDomainPool();

  // Trims `url`, drops one trailing "/", and makes the result the active base
  // URL when it is acceptable; otherwise leaves the active one as it was.
  static void setActiveBaseUrl(std::string_view url);

  // HTTPS with a host; plain HTTP only for "localhost", "127.0.0.1" and "::1".
  static bool isAcceptableApiUrl(std::string_view url);

  // Forgets the active base URL and the "logged once" mark (tests).
  static void resetForTesting();
};

}  // namespace selvane::app
