// The home controller's value rules: the toggle per connection state, the
// notice texts, the kill-switch condition, the usable original location, and
// the details sheet's flag, ping and load texts.
#include <gtest/gtest.h>

#include "app/features/home/home_rules.h"
#include "app/features/home/server_details_sheet.h"

namespace selvane::app {
namespace {

// A link on its way up can be cancelled by the toggle, so those states disconnect. While it is
// going down a press does nothing, and with no known state it connects.
TEST(HomeRules, TheToggleDisconnectsConnectsOrWaitsByState) {
  const struct {
    std::optional<VpnState> state;
    HomeToggleAction action;
  } table[] = {
      {VpnState::connected, HomeToggleAction::disconnect},
      {VpnState::waitConnection, HomeToggleAction::disconnect},
      {VpnState::connecting, HomeToggleAction::disconnect},
      {VpnState::reconnecting, HomeToggleAction::disconnect},
      {VpnState::preparing, HomeToggleAction::disconnect},
      {VpnState::authenticating, HomeToggleAction::disconnect},
      {VpnState::disconnected, HomeToggleAction::connect},
      {VpnState::error, HomeToggleAction::connect},
      {VpnState::denied, HomeToggleAction::connect},
      {std::nullopt, HomeToggleAction::connect},
      {VpnState::disconnecting, HomeToggleAction::none},
  };
  for (const auto& row : table) {
    // The row's state goes into the message, since the line alone would not tell which of the rows
    // failed.
    EXPECT_EQ(homeToggleActionFor(row.state), row.action) << (row.state ? name(*row.state) : "none");
  }
}

TEST(HomeRules, NoticeCodesBecomeTheirTexts) {
  EXPECT_EQ(relayNoticeTextKey("macos_xray_only"), "macos_xray_only_notice");
  EXPECT_EQ(relayNoticeTextKey("tun_component_missing"), "tun_component_missing_notice");
  EXPECT_EQ(relayNoticeTextKey("tun_fallback"), "tun_fallback_notice");
  EXPECT_EQ(relayNoticeTextKey("relay_switch"), "relay_switch_notice");
  // Any code without a text of its own, the empty one included, falls back to the relay switch
  // notice.
  EXPECT_EQ(relayNoticeTextKey(""), "relay_switch_notice");
  EXPECT_EQ(relayNoticeTextKey("TUN_FALLBACK"), "relay_switch_notice") << "codes are matched exactly";
}

// The arguments are the setting, whether the user disconnected, and the state before the drop.
// Connecting counts as a link that was up; the loop below shows that reconnecting does not.
TEST(HomeRules, TheKillSwitchSheetNeedsTheSettingNoUserDisconnectAndALinkThatWasUp) {
  EXPECT_TRUE(killSwitchSheetApplies(true, false, VpnState::connected));
  EXPECT_TRUE(killSwitchSheetApplies(true, false, VpnState::connecting));
  EXPECT_FALSE(killSwitchSheetApplies(false, false, VpnState::connected));
  EXPECT_FALSE(killSwitchSheetApplies(true, true, VpnState::connected));
  for (VpnState previous : {VpnState::disconnecting, VpnState::reconnecting, VpnState::error, VpnState::disconnected,
                            VpnState::preparing, VpnState::authenticating, VpnState::waitConnection}) {
    EXPECT_FALSE(killSwitchSheetApplies(true, false, previous)) << name(previous);
  }
  EXPECT_FALSE(killSwitchSheetApplies(true, false, std::nullopt));
}

TEST(HomeRules, OnlyAKnownAddressNamesThisDevice) {
  IpAddressInfo info;
  // A default info carries a placeholder address, so it must be refused just like an empty one.
  EXPECT_FALSE(usableOriginalLocation(info)) << "Unknown";
  info.ip = "";
  EXPECT_FALSE(usableOriginalLocation(info));
  info.ip = "203.0.113.7";
  EXPECT_TRUE(usableOriginalLocation(info));
}

TEST(ServerDetailsTexts, FlagsComeFromTwoAsciiLettersOnly) {
  EXPECT_EQ(countryEmoji("jp"), "🇯🇵");
  // UK is not the ISO code, but it is accepted as another name for GB.
  EXPECT_EQ(countryEmoji("UK"), "🇬🇧");
  EXPECT_EQ(countryEmoji("GB"), "🇬🇧");
  EXPECT_EQ(countryEmoji("BQ"), "🌍") << "not in the table";
  EXPECT_EQ(countryEmoji("XX"), "🌍");
  EXPECT_EQ(countryEmoji(""), "🌍");
  EXPECT_EQ(countryEmoji("GLOBAL"), "🌍");
  // This function builds the flag from the first two letters instead of looking it up, and gives
  // an empty string where countryEmoji gives the globe.
  EXPECT_EQ(countryFlagOf("de"), "🇩🇪");
  EXPECT_EQ(countryFlagOf("USA"), "🇺🇸") << "the first two letters";
  EXPECT_EQ(countryFlagOf("D"), "");
  EXPECT_EQ(countryFlagOf(""), "");
  EXPECT_EQ(countryFlagOf("1A"), "");
  // The first two bytes are one accented letter in UTF-8, so a byte-wise check for ASCII letters
  // has to reject them.
  EXPECT_EQ(countryFlagOf("\xC3\xA9X"), "") << "no flag from bytes that are not letters";
}

TEST(ServerDetailsTexts, PingAndLoad) {
  EXPECT_EQ(latencyText(42, "ms"), "42ms");
  EXPECT_EQ(latencyText(42, "毫秒"), "42毫秒");
  EXPECT_EQ(latencyText(std::nullopt, "ms"), "--ms");
  // The load is a fraction and is held between 0 and 1 before it becomes a percentage.
  EXPECT_EQ(loadText(1.37), "100%");
  // Rounded down, so 99.9 does not read as full. The next case needs a small allowance, or 0.29
  // would come out as 28%.
  EXPECT_EQ(loadText(0.999), "99%");
  EXPECT_EQ(loadText(0.29), "29%") << "0.29 x 100 is 28.999... in binary";
  EXPECT_EQ(loadText(-0.5), "0%");
  EXPECT_EQ(loadText(0.0), "0%");
}

}  // namespace
}  // namespace selvane::app
