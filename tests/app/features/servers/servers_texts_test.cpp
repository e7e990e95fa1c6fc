// The servers page's texts: placeholders, the failure texts of a connect,
// the load report and the user's own place.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/api/server_load_diagnostic.h"
#include "app/core/localization/app_localizations.h"
#include "app/features/servers/server_details_sheet.h"
#include "app/features/servers/servers_texts.h"

namespace selvane::app::servers {
namespace {

// Shared by the tests below. Its language is English even where a test passes "zh" as the language
// argument.
const AppLocalizations kEn{Locale("en")};

TEST(ServersTextsTest, PlaceholdersAreFilledInOnePassOverTheTextOnly) {
  // A value holding another placeholder is shown as it stands.
  EXPECT_EQ(fill("%s, %c, latency %l", {{"%s", "Node %c"}, {"%c", "Japan"}, {"%l", "40 ms"}}),
            "Node %c, Japan, latency 40 ms");
  // Once "%s" has become 42, the "% " after it matches no placeholder and stays as a plain percent
  // sign: "42% load".
  EXPECT_EQ(fill("%s% load", {{"%s", "42"}}), "42% load");
  // A value whose placeholder does not occur in the text is ignored.
  EXPECT_EQ(fill("no placeholder", {{"%s", "x"}}), "no placeholder");
}

TEST(ServersTextsTest, ConnectFailuresMapToTheirTexts) {
  struct Case {
    std::string error;
    std::string shown;
  };
  // An error that matches none of the known failures is shown behind "Failed to connect: ".
  // Leading "Exception: " prefixes are dropped first, repeated ones too, so "Exception: Exception:
  // no route" ends as "no route". The last row checks that markup and a "%s" inside the error come
  // through unchanged.
  const std::vector<Case> cases{
      {"OpenVPN need to be initialized first", kEn.translate("vpn_engine_init_failed")},
      {"VPN permission denied by the user", kEn.translate("vpn_permission_required")},
      {"socket timeout", kEn.translate("connection_timeout_message")},
      // Permission wins over time-out: the first match counts.
      {"permission denied after timeout", kEn.translate("vpn_permission_required")},
      // Case-sensitive: "Timeout" is not "timeout".
      {"Timeout", "Failed to connect: Timeout"},
      {"Exception: Exception: no route", "Failed to connect: no route"},
      {"bad <b>bold</b> %s", "Failed to connect: bad <b>bold</b> %s"},
  };
  for (const Case& c : cases) EXPECT_EQ(connectErrorText(kEn, c.error), c.shown) << c.error;
}

TEST(ServersTextsTest, FullNodeTextNamesTheNodeAndItsUsers) {
  VpnServer node;
  node.name = "Tokyo 3";
  node.connectedDevices = 250;
  node.capacity = 250;
  EXPECT_EQ(fullCapacityText(kEn, node), "Tokyo 3 is at full capacity (250/250 users). Please select another node.");
}

TEST(ServersTextsTest, TheLoadReportIsTheFailuresOwnOrNamesTheUnexpectedType) {
  // A std::logic_error is not a ServerListLoadException, so the report falls back to UNCLASSIFIED
  // and the type's name. The whole text is compared, which also shows that the message "boom" is
  // left out.
  const std::string unclassified = serverLoadReport(std::make_exception_ptr(std::logic_error("boom")));
  EXPECT_EQ(unclassified,
            "节点加载诊断 / Node loading diagnostics\n诊断码: UNCLASSIFIED\n异常类型: std::logic_error\n"
            "现有信息不足以确定原因，请复制此报告并联系管理员。");
  const ServerListLoadException failure({}, "backend: https://example.test");
  EXPECT_EQ(serverLoadReport(std::make_exception_ptr(failure)), failure.report());
}

TEST(ServersTextsTest, SelfNameIsTheCityElseTheCountryElseUnknown) {
  IpAddressInfo located;
  located.city = "Lyon";
  located.countryCode = "FR";
  EXPECT_EQ(selfNameOf(located, kEn, "en"), "Lyon");
  // An empty city counts as no city, so the name comes from the country code.
  located.city = "";
  EXPECT_EQ(selfNameOf(located, kEn, "en"), "France");
  // The language argument picks the country name: kEn is still English here, yet the result is
  // Chinese.
  EXPECT_EQ(selfNameOf(located, kEn, "zh"), "法国");
  located.countryCode = "fr";  // the code is upper-cased before the lookup
  EXPECT_EQ(selfNameOf(located, kEn, "en"), "France");
  // Two ASCII letters, but no country name is found for them, so the text falls through to
  // "Unknown".
  located.countryCode = "ZZ";
  EXPECT_EQ(selfNameOf(located, kEn, "en"), "Unknown");
  located.countryCode = "ＦＲ";  // not two ASCII letters: no lookup
  EXPECT_EQ(selfNameOf(located, kEn, "en"), "Unknown");
  EXPECT_EQ(selfNameOf(std::nullopt, kEn, "en"), "Unknown");
}

TEST(ServersTextsTest, TheSheetSaysConnectedOnlyWhileConnectedToThatNode) {
  VpnServer tokyo;
  tokyo.id = "jp1";
  VpnServer paris;
  paris.id = "fr1";
  // The arguments are the current node, the connection state and the node the sheet is about.
  // Either of the first two may be missing, which counts as not connected.
  EXPECT_TRUE(detailsSheetShowsConnected(tokyo, VpnState::connected, tokyo));
  EXPECT_FALSE(detailsSheetShowsConnected(tokyo, VpnState::disconnected, tokyo));
  EXPECT_FALSE(detailsSheetShowsConnected(tokyo, VpnState::connecting, tokyo));
  EXPECT_FALSE(detailsSheetShowsConnected(tokyo, std::nullopt, tokyo));
  EXPECT_FALSE(detailsSheetShowsConnected(paris, VpnState::connected, tokyo));
  EXPECT_FALSE(detailsSheetShowsConnected(std::nullopt, VpnState::connected, tokyo));
}

}  // namespace
}  // namespace selvane::app::servers
