/*
 * Supplies the about screen's facts: the platform line comes from the configuration file, then
 * from an override, then from the defaults, while the developer name skips the file.
 */
#include "app/features/about/about_details.h"

#include "platform/config/config_file.h"

namespace selvane::app {

namespace {

// The function-local static is created on first use, so callers do not depend on the
// initialization order of globals.
std::optional<AboutDetails::Settings>& overridden() {
  static std::optional<AboutDetails::Settings> s;
  return s;
}

}  // namespace

const AboutDetails::Settings& AboutDetails::settings() {
  static const Settings kDefaults;
  // The reference may point into the override, so do not keep it across overrideSettings().
  return overridden() ? *overridden() : kDefaults;
}

void AboutDetails::overrideSettings(std::optional<Settings> settings) { overridden() = std::move(settings); }

std::string AboutDetails::platformText() {
  if (platform::ConfigFile::isLoaded()) {
    // A line of text shown as it is; a blank one leaves the built-in value.
    if (auto value = platform::ConfigFile::get("ABOUT_PLATFORMS"); value && !value->empty()) return *value;
  }
  return settings().platformText;
}

std::string AboutDetails::developer() { return settings().developer; }

std::string AboutDetails::versionLine(const std::string& version, const std::string& buildNumber) {
  if (buildNumber.empty()) return version;
  return version + " (" + buildNumber + ")";
}

}  // namespace selvane::app
