#pragma once

#include <optional>
#include <string>

namespace selvane::app {

// What the about screen states about the build that is not a text of the
// app's languages. The platform line is a setting: the configuration file
// may name it ("ABOUT_PLATFORMS"), else the built-in value stands.
class AboutDetails {
 public:
  struct Settings {
    std::string platformText = "Android & iOS";
    std::string developer = "Selvane Technologies";
  };
  static const Settings& settings();
  // Replaces the built-in values (nothing: back to the defaults).
  static void overrideSettings(std::optional<Settings> settings);

  static std::string platformText();
  static std::string developer();
  // "3.0.0 (12)": the version name, a blank and the build number in
  // parentheses; the version alone when there is no build number.
  static std::string versionLine(const std::string& version, const std::string& buildNumber);
};

}  // namespace selvane::app
