/*
 * Checks the two required configuration values and joins whatever is wrong with them into one
 * line, missing keys first, then an unacceptable base URL.
 */
#include "app/core/config/configuration_check.h"

#include <vector>

#include "app/core/config/app_config.h"

namespace selvane::app {
namespace {

// An empty text counts as blank too, since the search then finds no character.
bool isBlankText(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

std::optional<std::string> configurationProblem(const platform::ConfigFile::Values& values) {
  std::vector<std::string> problems;
  for (const char* key : {"API_BASE_URL", "API_TOKEN_MOBILE"}) {
    const auto it = values.find(key);
    if (it == values.end() || isBlankText(it->second)) problems.push_back(std::string(key) + " is missing");
  }
  // A blank URL was already reported as missing, so it is skipped here and the same key never
  // yields two problems.
  if (const auto it = values.find("API_BASE_URL"); it != values.end() && !isBlankText(it->second) &&
                                                    !AppConfig::isAcceptableApiUrl(it->second)) {
    problems.push_back("API_BASE_URL must be an https: address (or http: to this machine)");
  }
  if (problems.empty()) return std::nullopt;
  std::string line;
  // The separator goes only between entries: with both keys absent the line reads "API_BASE_URL is
  // missing; API_TOKEN_MOBILE is missing".
  for (const auto& problem : problems) line += (line.empty() ? "" : "; ") + problem;
  return line;
}

}  // namespace selvane::app
