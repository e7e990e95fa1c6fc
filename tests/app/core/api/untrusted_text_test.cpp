// Texts from the backend and push messages are cleaned once, where they enter
// the models: directional controls and invisible formatting go, controls show
// as U+FFFD, emoji sequences and joining scripts stay whole.
#include "app/core/models/untrusted_text.h"

#include <gtest/gtest.h>

#include "app/core/api/api_service.h"
#include "app/core/api/vpn_server.h"
#include "app/core/models/app_notification.h"

namespace selvane::app {
namespace {

using Json = nlohmann::ordered_json;

const std::string kRainbowFlag = "\U0001F3F3\uFE0F\u200D\U0001F308";
const std::string kEnglandFlag = "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F";

TEST(UntrustedText, CleansWhatCouldMisleadOrHide) {
  struct Case {
    std::string in;
    std::string out;
    bool multiline = false;
  };
  const Case cases[] = {
      {"Tokyo 3", "Tokyo 3"},
      // A right-to-left override would show this as "livE OpenVPN".
      {"\u202eNPVnepO Evil\u202c", "NPVnepO Evil"},
      {"a\u202ab\u202bc\u202dd\u2066e\u2067f\u2068g\u2069h\u200ei\u200fj\u061Ck", "abcdefghijk"},
      // Zero-width space, word joiner, BOM, invisible operators, soft hyphen.
      {"Par\u200Bis\u2060 \uFEFFEast\u2062\u00AD", "Paris East"},
      {std::string("nul\0here", 8), "nul\uFFFDhere"},
      {"bell\a esc\x1b[31m del\x7F c1\u0085x\u009B", "bell\uFFFD esc\uFFFD[31m del\uFFFD c1 x\uFFFD"},
      {"two\nlines\r\nand\rthree\ttab\u2028sep", "two lines and three tab sep"},
      {"two\nlines\r\nand\rthree", "two\nlines\nand\nthree", true},
      // Not UTF-8.
      {"caf\xE9 \xFF", "caf\uFFFD \uFFFD"},
      {"\xEF\xBF\xBE nonchar", "\uFFFD nonchar"},
      // What scripts and emoji need stays.
      {kRainbowFlag + kEnglandFlag, kRainbowFlag + kEnglandFlag},
      {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
      {"\u05EA\u05DC \u05D0\u05D1\u05D9\u05D1", "\u05EA\u05DC \u05D0\u05D1\u05D9\u05D1"},
      {"Z\u00FCrich \u6771\u4EAC \u00E9\u0301", "Z\u00FCrich \u6771\u4EAC \u00E9\u0301"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanUntrustedText(c.in, c.multiline), c.out) << c.in;
}

TEST(UntrustedText, CatalogueRowsAndNotificationsEnterClean) {
  const Json body = Json::array({
      Json{{"id", 1}, {"name", "\u202eNPVnepO Evil\u202c"}, {"country", "Test\u200Bland"}, {"ip", "127.0.0.1"}},
      Json{{"id", 2}, {"city", "\u2067Harbour\u2069\n"}, {"ip", "127.0.0.2"}},
  });
  for (bool withProtocols : {false, true}) {
    const auto servers = ApiService::readServers(body, withProtocols);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].name, "NPVnepO Evil");
    EXPECT_EQ(servers[0].country, "Testland");
    EXPECT_EQ(servers[1].name, "Harbour ");
    EXPECT_EQ(servers[1].country, "Harbour ");
  }
  // The full length stays: search and copy see all of it.
  const std::string longName(10000, 'n');
  EXPECT_EQ(ApiService::readServers(Json::array({Json{{"id", 3}, {"name", longName}}}), true).at(0).name, longName);

  const AppNotification n = AppNotification::fromJson(
      Json{{"id", 7}, {"title", "Pay\u202e.exe\u202c"}, {"message", "line one\r\nline\x01two"}});
  EXPECT_EQ(n.title, "Pay.exe");
  EXPECT_EQ(n.body, "line one\nline\uFFFDtwo");
}

}  // namespace
}  // namespace selvane::app
