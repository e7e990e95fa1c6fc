// The wireguard channel pair: the method table, the stage words of the
// manager, the profile it writes and the traffic JSON of the extension.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/vpn_plugin/bridge_fixture.h"

namespace selvane::plexa::testing {
namespace {

using netext::Error;
using netext::NEVPNStatus;
using netext::Operation;

using WireGuardChannelTest = BridgeTest;

// Arguments for connect. A null tunnelName leaves the key out of the map altogether, which is how
// the name tests send an absent name; an empty string is still sent as a value.
EncodableMap wireguardConnect(EncodableValue tunnelName = "Node Tokyo") {
  EncodableMap arguments{{"config", kWireGuardConfig}};
  if (!tunnelName.isNull()) arguments["tunnelName"] = std::move(tunnelName);
  return arguments;
}

// One answer for three inputs: an empty config, one that is not a string, and no arguments at all.
const Answer kInvalidConfig = Answer::error("INVALID_CONFIG", "WireGuard config required");

// Without a manager: defaults, and the configuration is checked before the
// manager's existence.
TEST_F(WireGuardChannelTest, AnswersBeforeInitialize) {
  const auto& c = app->wireguard;
  EXPECT_EQ(call(c, "status"), Answer::ok(R"({"byte_in":"0","byte_out":"0","duration":"0","last_packet_receive":"0"})"));
  EXPECT_EQ(call(c, "stage"), Answer::ok("disconnected"));
  EXPECT_EQ(call(c, "disconnect"), Answer::ok());
  EXPECT_EQ(call(c, "connect", EncodableMap{{"config", ""}}), kInvalidConfig);
  EXPECT_EQ(call(c, "connect", EncodableMap{{"config", 5}}), kInvalidConfig);
  EXPECT_EQ(call(c, "connect"), kInvalidConfig);
  // A usable config passes the first check, so the missing manager is now what stops the call.
  EXPECT_EQ(call(c, "connect", wireguardConnect()), kWireGuardNotInitialized);
  // Method names are matched exactly, so "Stage" is as unknown as a method this channel does not
  // have.
  for (const char* unknown : {"dispose", "diagnostics", "Stage"}) {
    EXPECT_EQ(call(c, unknown), Answer::notImplemented()) << unknown;
  }
  // None of the calls above may reach the framework while there is no manager.
  EXPECT_TRUE(framework->calls().empty());
}

// The main road: listening first, then initialize and connect, the listener
// hears "preparing", "connecting", then the framework's words; the profile
// is the WireGuard extension's; traffic comes from the extension's JSON.
TEST_F(WireGuardChannelTest, ConnectSavesStartsReportsAndDisconnects) {
  auto heard = listen(app->wireguardStage);
  // A group identifier that is not a string is ignored rather than refused; the wg_config check
  // further down finds the configuration in the default group.
  EXPECT_EQ(call(app->wireguard, "initialize", EncodableMap{{"groupIdentifier", 7}}), Answer::ok());
  EXPECT_EQ(call(app->wireguard, "status"), Answer::ok(WireGuardManager::kDefaultTraffic)) << "a manager's own default";
  // Sent without waiting, so the test can look at the moment between the handler's return and the
  // framework's first answer.
  auto pending = send(app->wireguard, "connect", wireguardConnect());
  // Stops the loop as soon as connect has asked for the saved profiles. Running it any further
  // could deliver the first words and complete the answer, and the two checks below would fail.
  ASSERT_TRUE(loop.runUntil([&] { return framework->callCount(Operation::loadAll) == 1; }));
  EXPECT_FALSE(pending.isCompleted()) << "answered from the framework's completion";
  EXPECT_EQ(heard->words, std::vector<std::string>{}) << "words travel on the loop, after the handler";
  EXPECT_EQ(wait(pending), Answer::ok());
  ASSERT_TRUE(waitForWord(*heard, "connected")) << ::testing::PrintToString(heard->words);
  // A lower bound, as the framework may report a status more than once; only the first two words
  // and the last are fixed.
  ASSERT_GE(heard->words.size(), 3u);
  EXPECT_EQ(heard->words[0], "preparing");
  EXPECT_EQ(heard->words[1], "connecting");
  EXPECT_EQ(heard->words.back(), "connected");
  EXPECT_FALSE(heard->heard("disconnected")) << "saving the new profile is no stage of the tunnel";

  auto profile = savedProfile(netext::kWireGuardExtensionBundleId);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->localizedDescription, "Node Tokyo");
  EXPECT_TRUE(profile->isEnabled);
  EXPECT_EQ(protocolOf(*profile)->serverAddress, "WireGuard");
  EXPECT_EQ(protocolOf(*profile)->providerConfiguration,
            (netext::ProviderConfiguration{{"config", std::string(kWireGuardConfig)}}));
  EXPECT_EQ(stored(netext::kWireGuardAppGroup, "wg_config"), kWireGuardConfig) << "the default group";

  EXPECT_EQ(call(app->wireguard, "stage"), Answer::ok("connected"));
  // Moves the loop's clock forward, then lets the extension write its traffic, so the duration
  // read back must be at least 3.
  loop.advance(std::chrono::seconds(3));
  run(framework->tick());
  const auto traffic = call(app->wireguard, "status");
  ASSERT_TRUE(traffic.value.text());
  const auto json = nlohmann::json::parse(*traffic.value.text());
  // The counters are texts inside the JSON, so they are converted before they are compared.
  EXPECT_GE(std::stoi(json["duration"].get<std::string>()), 3);
  EXPECT_EQ(json["byte_in"], "14336");

  // Forget the words of the connect, so that front() below is the first word of the disconnect.
  heard->words.clear();
  EXPECT_EQ(call(app->wireguard, "disconnect"), Answer::ok());
  ASSERT_TRUE(waitForWord(*heard, "disconnected")) << ::testing::PrintToString(heard->words);
  EXPECT_EQ(heard->words.front(), "disconnecting");
  EXPECT_FALSE(framework->runningTunnel());
  // Once the tunnel is gone the status is the default again, not the last traffic read.
  EXPECT_EQ(call(app->wireguard, "status"), Answer::ok(WireGuardManager::kDefaultTraffic));
}

// Listening after initialize hooks the existing manager; a cancelled listen
// hears nothing; the newest listener hears what follows.
TEST_F(WireGuardChannelTest, StageWordsReachTheNewestListener) {
  EXPECT_EQ(call(app->wireguard, "initialize"), Answer::ok());
  auto first = listen(app->wireguardStage);
  framework->failNext(Operation::start, Error("test", 1, "start refused"));
  EXPECT_EQ(call(app->wireguard, "connect", wireguardConnect()), Answer::error("CONNECT_FAILED", "start refused"));
  // The last word before "error" shows how far connect came: a refused start comes after
  // "connecting", while the refused loadAll further down stops at "preparing".
  EXPECT_EQ(first->words, (std::vector<std::string>{"preparing", "connecting", "error"}));
  // The failed stage stays readable after the answer; it does not fall back to "disconnected" by
  // itself.
  EXPECT_EQ(call(app->wireguard, "stage"), Answer::ok("error"));

  first->subscription.cancel();
  // The cancellation travels on the loop too, so the stage sink is gone only after the loop has
  // run.
  loop.runUntilIdle(std::chrono::seconds(1));
  EXPECT_FALSE(NativeSelvaneVPNPlexaPlugin::wgStage());
  // Done while nobody listens: the first listener's count must still be 3 at the end, and the
  // second must not be given these words afterwards.
  EXPECT_EQ(call(app->wireguard, "disconnect"), Answer::ok());
  auto second = listen(app->wireguardStage);
  framework->failNext(Operation::loadAll, Error("test", 2, "load refused"));
  EXPECT_EQ(call(app->wireguard, "connect", wireguardConnect()), Answer::error("CONNECT_FAILED", "load refused"));
  EXPECT_EQ(first->words.size(), 3u);
  EXPECT_EQ(second->words, (std::vector<std::string>{"preparing", "error"}));
}

// A second initialize replaces the manager: the first one reports nothing
// more, and the new one takes over the tunnel that runs, so its stage is the
// tunnel's (as after an app restart) and it hears the tunnel go down.
TEST_F(WireGuardChannelTest, InitializeReplacesTheManager) {
  auto heard = listen(app->wireguardStage);
  call(app->wireguard, "initialize");
  EXPECT_EQ(call(app->wireguard, "connect", wireguardConnect()), Answer::ok());
  ASSERT_TRUE(waitForWord(*heard, "connected"));
  // Kept so that the replaced manager can still be examined after the second initialize.
  auto first = NativeSelvaneVPNPlexaPlugin::wgManager();
  // Another app group on purpose. The running extension goes on writing to the group it was
  // started with, so the new manager finds the tunnel's stage but none of its traffic.
  call(app->wireguard, "initialize", EncodableMap{{"groupIdentifier", "group.com.example.other"}});
  EXPECT_NE(NativeSelvaneVPNPlexaPlugin::wgManager(), first);
  EXPECT_FALSE(first->onStageChanged) << "the replaced manager reports to nobody";
  EXPECT_EQ(call(app->wireguard, "stage"), Answer::ok("connected"));
  EXPECT_EQ(call(app->wireguard, "status"), Answer::ok(WireGuardManager::kDefaultTraffic)) << "reads its own group";
  heard->words.clear();
  run(framework->dropTunnel());
  ASSERT_TRUE(waitFor([&] { return !framework->runningTunnel(); }));
  // Run until idle before comparing the whole list: if the replaced manager still reported, its
  // words would show up here as duplicates.
  loop.runUntilIdle(std::chrono::seconds(1));
  EXPECT_EQ(heard->words, (std::vector<std::string>{"disconnecting", "disconnected"}));
  EXPECT_EQ(call(app->wireguard, "stage"), Answer::ok("disconnected"));

  // With nothing running a new manager starts disconnected, and a disconnect
  // says so instead of hanging in "disconnecting".
  call(app->wireguard, "initialize");
  EXPECT_EQ(call(app->wireguard, "stage"), Answer::ok("disconnected"));
  heard->words.clear();
  EXPECT_EQ(call(app->wireguard, "disconnect"), Answer::ok());
  loop.runUntilIdle(std::chrono::seconds(1));
  EXPECT_EQ(heard->words, std::vector<std::string>{"disconnected"});
}

// One way for connect to fail. script sets the failure up, message is the description expected in
// the answer, and saved tells whether a WireGuard profile must exist afterwards.
struct WireGuardFailure {
  const char* name;
  std::function<void(netext::VpnFramework&)> script;
  std::string message;
  bool saved;
  // GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes
  // of the struct.
  friend void PrintTo(const WireGuardFailure& c, std::ostream* out) { *out << c.name; }
};

class WireGuardFailureTest : public BridgeTest, public ::testing::WithParamInterface<WireGuardFailure> {};

// Each failing step reports "error" and answers CONNECT_FAILED with the
// framework's description; the configuration is in the app group anyway.
TEST_P(WireGuardFailureTest, AnswersConnectFailed) {
  auto heard = listen(app->wireguardStage);
  call(app->wireguard, "initialize");
  // Set up after initialize, so that connect is the call that meets the failure.
  GetParam().script(*framework);
  EXPECT_EQ(call(app->wireguard, "connect", wireguardConnect()), Answer::error("CONNECT_FAILED", GetParam().message));
  // Let everything pending arrive first; "error" has to be the final word, with no later status
  // replacing it.
  loop.runUntilIdle(std::chrono::seconds(1));
  EXPECT_EQ(heard->words.back(), "error") << ::testing::PrintToString(heard->words);
  EXPECT_FALSE(framework->runningTunnel());
  EXPECT_EQ(stored(netext::kWireGuardAppGroup, "wg_config"), kWireGuardConfig);
  EXPECT_EQ(savedProfile(netext::kWireGuardExtensionBundleId) != nullptr, GetParam().saved);
}

// The rows follow the order of connect's steps, and saved changes where the save has succeeded: a
// refused permission or save leaves no profile, a failed reload or start leaves one behind. The
// row names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, WireGuardFailureTest,
    ::testing::Values(
        WireGuardFailure{"permissionRefused",
                         [](netext::VpnFramework& f) { f.setPermissionAnswer(netext::PermissionAnswer::deny); },
                         "The user did not allow adding VPN configurations", false},
        WireGuardFailure{"saveFails",
                         [](netext::VpnFramework& f) { f.failNext(Operation::save, Error("test", 3, "save refused")); },
                         "save refused", false},
        WireGuardFailure{"reloadFails",
                         [](netext::VpnFramework& f) { f.failNext(Operation::load, Error("test", 4, "load refused")); },
                         "load refused", true},
        WireGuardFailure{"startFails",
                         [](netext::VpnFramework& f) { f.failNext(Operation::start, Error("test", 5, "start refused")); },
                         "start refused", true}),
    [](const auto& info) { return std::string(info.param.name); });

// bundle stands for the host app's info dictionary, tunnelName is what connect receives (null
// leaves it out), and description is the name the saved profile must carry.
struct NameCase {
  const char* name;
  netext::InfoDictionary bundle;
  EncodableValue tunnelName;
  std::string description;
  friend void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }
};

class WireGuardTunnelNameTest : public BridgeTest, public ::testing::WithParamInterface<NameCase> {};

// An absent or empty tunnel name falls back to the host app's display name,
// else its bundle name, else "VPN".
TEST_P(WireGuardTunnelNameTest, NamesTheProfile) {
  // The main bundle is shared by the whole process, so it is set before the manager exists and
  // before connect needs a name.
  netext::Bundle::setMain(netext::Bundle(GetParam().bundle));
  call(app->wireguard, "initialize");
  // The profile is saved before the start, so a refused start still leaves the name to check and
  // no tunnel has to run.
  framework->failNext(Operation::start);
  call(app->wireguard, "connect", wireguardConnect(GetParam().tunnelName));
  auto profile = savedProfile(netext::kWireGuardExtensionBundleId);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->localizedDescription, GetParam().description);
}

const netext::InfoDictionary kBothNames{{"CFBundleDisplayName", std::string("SELVANE VPN")},
                                        {"CFBundleName", std::string("SelvaneVPN")}};
// The display name is there but is a number, so it counts as absent and the bundle name is used.
const netext::InfoDictionary kBundleNameOnly{{"CFBundleDisplayName", std::int64_t{3}},
                                             {"CFBundleName", std::string("SelvaneVPN")}};
const netext::InfoDictionary kNoNames{{"CFBundleIdentifier", std::string("com.app.selvanevpnbh")}};

// The rows use both forms of a missing name: null leaves the key out, and "" in "bundleName" sends
// an empty text. "given" shows that a name passed to connect is saved as it is.
INSTANTIATE_TEST_SUITE_P(Table, WireGuardTunnelNameTest,
                         ::testing::Values(NameCase{"displayName", kBothNames, EncodableValue(), "SELVANE VPN"},
                                           NameCase{"bundleName", kBundleNameOnly, "", "SelvaneVPN"},
                                           NameCase{"neither", kNoNames, EncodableValue(), "VPN"},
                                           NameCase{"given", kNoNames, "Node Osaka", "Node Osaka"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike an empty tunnel name, an empty display name does not fall back: it is a string, so it
// wins over "X". This test has no fixture, so it copies the main bundle first and puts it back
// itself for the tests that follow.
TEST(HostAppName, AnEmptyDisplayNameIsUsedAsItIs) {
  const auto saved = netext::Bundle::main();
  netext::Bundle::setMain(netext::Bundle({{"CFBundleDisplayName", std::string()}, {"CFBundleName", std::string("X")}}));
  EXPECT_EQ(NativeSelvaneVPNPlexaPlugin::hostAppName(), "");
  netext::Bundle::setMain(saved);
}

// The two pairs stay apart: a WireGuard tunnel coming and going says nothing
// on the openvpn stage channel, and its connect leaves the OpenVPN profile
// as the app saved it.
TEST_F(WireGuardChannelTest, LeavesTheOpenVpnSideAlone) {
  framework->failNext(Operation::start);
  call(app->openvpn, "initialize", openvpnInitialize());
  call(app->openvpn, "connect", openvpnConnect());  // saved, not running
  auto openvpnProfile = savedProfile(netext::kOpenVpnExtensionBundleId);
  ASSERT_TRUE(openvpnProfile);
  // Attached after the OpenVPN connect, so its own stage words are over and whatever is heard from
  // here on would come from the WireGuard side.
  auto openvpnHeard = listen(app->openvpnStage);
  auto wireguardHeard = listen(app->wireguardStage);
  // Puts the wrong profile in front: a connect that simply took the first one loaded would
  // overwrite the OpenVPN profile, and the checks below would show it.
  framework->setLoadAllOrder(netext::LoadAllOrder::oldestFirst);  // the OpenVPN profile comes first

  call(app->wireguard, "initialize");
  EXPECT_EQ(call(app->wireguard, "connect", wireguardConnect()), Answer::ok());
  ASSERT_TRUE(waitForWord(*wireguardHeard, "connected"));
  EXPECT_EQ(call(app->wireguard, "disconnect"), Answer::ok());
  ASSERT_TRUE(waitForWord(*wireguardHeard, "disconnected"));
  // An empty list proves something only after late words have had their chance to arrive.
  loop.runUntilIdle(std::chrono::seconds(1));
  EXPECT_EQ(openvpnHeard->words, std::vector<std::string>{});
  EXPECT_EQ(call(app->openvpn, "stage"), Answer::ok("disconnected"));

  const auto profiles = savedProfiles();
  ASSERT_EQ(profiles.size(), 2u);
  auto again = savedProfile(netext::kOpenVpnExtensionBundleId);
  // The same identifier shows that the profile was kept, not removed and saved anew with equal
  // contents.
  EXPECT_EQ(again->profileIdentifier(), openvpnProfile->profileIdentifier());
  EXPECT_EQ(again->localizedDescription, kOpenVpnDescription);
  EXPECT_EQ(protocolOf(*again)->providerConfiguration, protocolOf(*openvpnProfile)->providerConfiguration);
  // A later openvpn initialize still finds its own profile.
  EXPECT_EQ(call(app->openvpn, "initialize", openvpnInitialize()), Answer::ok("disconnected"));
  // With two profiles saved, the OpenVPN side must pick its own by what it contains and not by its
  // place in the list.
  EXPECT_EQ(NativeSelvaneVPNPlexaPlugin::utils().providerManager->profileIdentifier(),
            openvpnProfile->profileIdentifier());
}

}  // namespace
}  // namespace selvane::plexa::testing
