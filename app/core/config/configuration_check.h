#pragma once

#include <optional>
#include <string>

#include "platform/config/config_file.h"

namespace selvane::app {

// What is wrong with a configuration file's values for this app, in one line,
// or nothing when they will do: both "API_BASE_URL" and "API_TOKEN_MOBILE"
// present and not blank, and the base URL acceptable (AppConfig's rule:
// https:, or http: to this machine only).
std::optional<std::string> configurationProblem(const platform::ConfigFile::Values& values);

}  // namespace selvane::app
