/*
 * Runs configurationProblem over a table of config values and compares its result with the exact
 * expected line, where nullopt means the values are acceptable.
 */
#include "app/core/config/configuration_check.h"

#include <gtest/gtest.h>

namespace selvane::app {
namespace {

TEST(ConfigurationCheck, NamesWhatIsMissingOrUnacceptableInOneLine) {
  const struct {
    const char* name;
    platform::ConfigFile::Values values;
    // Missing entries come before an unacceptable address, joined by "; ". With an ftp address and
    // no token, the token's complaint leads although API_BASE_URL is the first key in the
    // "nothing" case.
    std::optional<std::string> expected;
  } cases[] = {
      {"https with a token", {{"API_BASE_URL", "https://api.example.com"}, {"API_TOKEN_MOBILE", "t"}}, std::nullopt},
      {"http to loopback", {{"API_BASE_URL", "http://127.0.0.1:8080"}, {"API_TOKEN_MOBILE", "t"}}, std::nullopt},
      {"nothing", {}, "API_BASE_URL is missing; API_TOKEN_MOBILE is missing"},
      {"blank token", {{"API_BASE_URL", "https://api.example.com"}, {"API_TOKEN_MOBILE", "  "}},
       "API_TOKEN_MOBILE is missing"},
      {"http to a remote host", {{"API_BASE_URL", "http://api.example.com"}, {"API_TOKEN_MOBILE", "t"}},
       "API_BASE_URL must be an https: address (or http: to this machine)"},
      {"not a URL", {{"API_BASE_URL", "api.example.com"}, {"API_TOKEN_MOBILE", "t"}},
       "API_BASE_URL must be an https: address (or http: to this machine)"},
      {"another scheme", {{"API_BASE_URL", "ftp://api.example.com"}},
       "API_TOKEN_MOBILE is missing; API_BASE_URL must be an https: address (or http: to this machine)"},
  };
  for (const auto& c : cases) {
    // The rows share one expectation, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(configurationProblem(c.values), c.expected);
  }
}

}  // namespace
}  // namespace selvane::app
