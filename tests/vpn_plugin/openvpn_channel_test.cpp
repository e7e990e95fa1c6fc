// The openvpn channel pair as the app meets it: every answer of the method
// table, the stage words, and the tunnel profile the plug-in writes into the
// VPN framework, with the extension as a real process.
#include <gtest/gtest.h>

#include <thread>

#include "netext/notification_center.h"
#include "tests/vpn_plugin/bridge_fixture.h"
#include "vpn_plugin/vpn_utils.h"

namespace selvane::plexa::testing {
namespace {

using netext::Error;
using netext::NEVPNStatus;
using netext::Operation;

using OpenVpnChannelTest = BridgeTest;

// The fourth field of a traffic text: bytes received.
long long bytesIn(const std::string& traffic) {
  std::size_t at = 0;
  // Each round moves past one more underscore. In "a_b_c_14336_512" the position goes 2, 4, 6, and
  // the text from 6 to the next underscore is "14336". The text needs at least three underscores,
  // since a failed search would wrap the position to 0.
  for (int i = 0; i < 3; ++i) at = traffic.find('_', at) + 1;
  return std::stoll(traffic.substr(at, traffic.find('_', at) - at));
}

// Before any initialize: nothing is known, nothing fails, nothing starts.
TEST_F(OpenVpnChannelTest, AnswersBeforeInitialize) {
  const auto& c = app->openvpn;
  EXPECT_EQ(call(c, "stage"), Answer::ok("disconnected"));
  EXPECT_EQ(call(c, "status"), Answer::ok()) << "no traffic text is nothing, not an empty text";
  // All five keys must be present with null values; a map that left out the unknown ones would not
  // compare equal.
  EXPECT_EQ(call(c, "diagnostics"), Answer::ok(EncodableMap{{"vpnStage", nullptr},
                                                             {"lastError", nullptr},
                                                             {"lastLog", nullptr},
                                                             {"connectedOn", nullptr},
                                                             {"connectionUpdate", nullptr}}));
  EXPECT_EQ(call(c, "clearDiagnostics"), Answer::ok());
  EXPECT_EQ(call(c, "disconnect"), Answer::ok());
  EXPECT_EQ(call(c, "connect", openvpnConnect()), Answer::error("-1", "VPNEngine need to be initialize"));
  EXPECT_EQ(call(c, "dispose"), Answer::ok());
  // Method names are matched exactly, so "Status" is as unknown as a name that does not exist.
  for (const char* unknown : {"Status", "reconnect", ""}) {
    EXPECT_EQ(call(c, unknown), Answer::notImplemented()) << unknown;
  }
  // The list would also show a step taken by disconnect, clearDiagnostics or dispose, which all
  // answered with success above.
  EXPECT_TRUE(framework->calls().empty()) << "no framework step was taken";
}

struct InitializeCase {
  // Also used as the suffix of the generated test name, so it must be unique in its table and hold
  // only letters, digits and underscores.
  const char* name;
  EncodableValue arguments;
  Answer answer;
  // googletest finds this by argument lookup and prints the short name for a failing row, not the
  // raw bytes of the struct. The other case structs below do the same.
  friend void PrintTo(const InitializeCase& c, std::ostream* out) { *out << c.name; }
};

// BridgeTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test base.
class OpenVpnInitializeTest : public BridgeTest, public ::testing::WithParamInterface<InitializeCase> {};

// The three arguments are checked for presence only, in order; the first
// absent one is answered and the plug-in stays uninitialized.
TEST_P(OpenVpnInitializeTest, RefusesAMissingArgument) {
  EXPECT_EQ(call(app->openvpn, "initialize", GetParam().arguments), GetParam().answer);
  // A later connect still gets the "-1" of a plug-in that was never initialized, so the refused
  // call left no half-made state behind.
  EXPECT_EQ(call(app->openvpn, "connect", openvpnConnect()), Answer::error("-1", "VPNEngine need to be initialize"));
  EXPECT_TRUE(framework->calls().empty());
}

// A null replacement means that the key is removed, so this helper cannot produce a key with a
// null value. The groupIsNull row writes its map out by hand for that reason.
EncodableMap without(const std::string& key, EncodableValue replacement = {}) {
  auto arguments = openvpnInitialize();
  if (replacement.isNull()) {
    arguments.erase(EncodableValue(key));
  } else {
    arguments[EncodableValue(key)] = std::move(replacement);
  }
  return arguments;
}

const Answer kNoBundle = Answer::error("-2", "providerBundleIdentifier content empty or null");
const Answer kNoDescription = Answer::error("-3", "localizedDescription content empty or null");
const Answer kNoGroup = Answer::error("-4", "groupIdentifier content empty or null");

// Arguments that are no map count as an empty one, and a value of the wrong type counts as absent:
// the number 7 as bundle gets the same "-2" as no bundle. Since the checks run in order, an empty
// map is answered for the bundle alone.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenVpnInitializeTest,
    ::testing::Values(InitializeCase{"noArguments", EncodableValue(), kNoBundle},
                      InitializeCase{"notAMap", EncodableValue("group.com.app.selvanevpnbh"), kNoBundle},
                      InitializeCase{"emptyMap", EncodableMap{}, kNoBundle},
                      InitializeCase{"noBundle", without("providerBundleIdentifier"), kNoBundle},
                      InitializeCase{"bundleIsANumber", without("providerBundleIdentifier", std::int32_t{7}), kNoBundle},
                      InitializeCase{"noDescription", without("localizedDescription"), kNoDescription},
                      InitializeCase{"descriptionIsAList", without("localizedDescription", channels::EncodableList{}),
                                     kNoDescription},
                      InitializeCase{"noGroup", without("groupIdentifier"), kNoGroup},
                      InitializeCase{"groupIsANumber", without("groupIdentifier", std::int64_t{4}), kNoGroup},
                      InitializeCase{"groupIsNull", EncodableMap{{"providerBundleIdentifier", "a"},
                                                                 {"localizedDescription", "b"},
                                                                 {"groupIdentifier", nullptr}},
                                     kNoGroup}),
    [](const auto& info) { return std::string(info.param.name); });

// Empty texts are present; the new, unsaved profile's connection is invalid.
// The answer comes from the framework's completion, after the handler returned.
TEST_F(OpenVpnChannelTest, InitializeAnswersOnceTheProfilesAreLoaded) {
  // Sent without waiting, so that the test can look at the call while it is still open. The extra
  // key "unused" must not disturb the answer.
  auto pending = send(app->openvpn, "initialize",
                      EncodableMap{{"providerBundleIdentifier", ""}, {"localizedDescription", ""},
                                   {"groupIdentifier", ""}, {"unused", 1}});
  // The loop stops as soon as the framework has been asked for the profiles, before its completion
  // has run; the next check depends on stopping there.
  ASSERT_TRUE(loop.runUntil([&] { return framework->callCount(Operation::loadAll) == 1; }));
  EXPECT_FALSE(pending.isCompleted()) << "the handler returned before the profiles were loaded";
  EXPECT_EQ(wait(pending), Answer::ok("invalid"));
  EXPECT_EQ(call(app->openvpn, "stage"), Answer::ok("invalid"));
}

// A failed load answers "-4" with the framework's description twice, yet the
// plug-in counts as initialized: a connect goes ahead with a new profile.
TEST_F(OpenVpnChannelTest, InitializeLoadFailureStillInitializes) {
  // The armed failure is used up by one load. savedProfile() below loads the profiles again and
  // expects no error.
  framework->failNext(Operation::loadAll,
                      Error(netext::kVpnErrorDomain, 4, "The VPN configurations could not be read"));
  EXPECT_EQ(call(app->openvpn, "initialize", openvpnInitialize()),
            Answer::error("-4", "The VPN configurations could not be read", "The VPN configurations could not be read"));
  // A successful load would give "invalid" from the new profile's connection. After a failed one
  // the stage is the same as before initialize.
  EXPECT_EQ(call(app->openvpn, "stage"), Answer::ok("disconnected"));
  // A failing start keeps the test free of an extension process. The code "99" then shows that the
  // connect got past the "-1" check and failed only at the start.
  framework->failNext(Operation::start);
  const auto connect = call(app->openvpn, "connect", openvpnConnect());
  EXPECT_EQ(connect.code, "99") << "accepted, then the start failed";
  EXPECT_TRUE(savedProfile(netext::kOpenVpnExtensionBundleId)) << "a new profile was made and saved";
}

struct ConnectRefusal {
  const char* name;
  EncodableValue arguments;
  Answer answer;
  friend void PrintTo(const ConnectRefusal& c, std::ostream* out) { *out << c.name; }
};

class OpenVpnConnectRefusalTest : public BridgeTest, public ::testing::WithParamInterface<ConnectRefusal> {};

TEST_P(OpenVpnConnectRefusalTest, AnswersWithoutSaving) {
  // Initialize has to succeed first, or each row would be refused with "-1" before its
  // configuration was looked at.
  ASSERT_EQ(call(app->openvpn, "initialize", openvpnInitialize()).kind, Answer::Kind::success);
  EXPECT_EQ(call(app->openvpn, "connect", GetParam().arguments), GetParam().answer);
  // The refusal comes before anything is written, so a bad configuration cannot replace a saved
  // profile.
  EXPECT_EQ(framework->callCount(Operation::save), 0);
  EXPECT_FALSE(framework->runningTunnel());
}

// The answer for a configuration that is absent, null or not text. A text of white space only is
// present, so it passes this check and fails later with "99" once trimming leaves nothing.
const Answer kNoConfig = Answer::error("-2", "Config is empty or nulled", "Config can't be nulled");

INSTANTIATE_TEST_SUITE_P(
    Table, OpenVpnConnectRefusalTest,
    ::testing::Values(
        ConnectRefusal{"noArguments", EncodableValue(), kNoConfig},
        ConnectRefusal{"noConfig", EncodableMap{{"username", "u"}, {"password", "p"}}, kNoConfig},
        ConnectRefusal{"nullConfig", EncodableMap{{"config", nullptr}}, kNoConfig},
        ConnectRefusal{"configIsBytes", EncodableMap{{"config", std::vector<std::uint8_t>{'a'}}}, kNoConfig},
        ConnectRefusal{"blankConfig", EncodableMap{{"config", " \n\t\r\n "}},
                       Answer::error("99", "permission denied", "Config is empty")}),
    [](const auto& info) { return std::string(info.param.name); });

// The main road: the profile carries the trimmed configuration, the app
// group and the credentials; the extension starts; stage words, traffic and
// diagnostics follow it; disconnect ends it.
TEST_F(OpenVpnChannelTest, ConnectSavesStartsReportsAndDisconnects) {
  // Listening starts before initialize, so the exact word lists below cover the whole life of the
  // tunnel.
  auto heard = listen(app->openvpnStage);
  EXPECT_EQ(call(app->openvpn, "initialize", openvpnInitialize()), Answer::ok("invalid"));
  auto arguments = openvpnConnect();
  // White space is added around the configuration, to be gone again from the saved profile.
  arguments[EncodableValue("config")] = std::string("\n  ") + kOpenVpnConfig + "  \n";
  auto pending = send(app->openvpn, "connect", arguments);
  // Stops at the first load of the profile, when the connect is under way but cannot have been
  // answered yet.
  ASSERT_TRUE(loop.runUntil([&] { return framework->callCount(Operation::load) == 1; }));
  EXPECT_FALSE(pending.isCompleted()) << "answered from the framework's completion, not in the handler";
  EXPECT_EQ(wait(pending), Answer::ok());
  ASSERT_TRUE(waitForWord(*heard, "connected")) << ::testing::PrintToString(heard->words);
  EXPECT_EQ(heard->words, (std::vector<std::string>{"connecting", "connected"}))
      << "saving the new profile is no stage of the tunnel";

  auto profile = savedProfile(netext::kOpenVpnExtensionBundleId);
  ASSERT_TRUE(profile);
  auto protocol = protocolOf(*profile);
  EXPECT_EQ(profile->localizedDescription, kOpenVpnDescription);
  EXPECT_TRUE(profile->isEnabled);
  // The address is the host of the remote line, which is written with two spaces on each side of
  // it.
  EXPECT_EQ(protocol->serverAddress, "vpn.example.test");
  EXPECT_FALSE(protocol->disconnectOnSleep);
  // Texts are stored as UTF-8 data, not as strings. The sample configuration ends in one newline,
  // which trimming also removes, so the expected text is one character shorter than the constant.
  const netext::ProviderConfiguration expected{
      {"config", netext::utf8Data(std::string(kOpenVpnConfig).substr(0, std::string(kOpenVpnConfig).size() - 1))},
      {"groupIdentifier", netext::utf8Data(netext::kOpenVpnAppGroup)},
      {"username", netext::utf8Data("test-user-Zebra")},
      {"password", netext::utf8Data("test-pass-Okapi-5521")}};
  EXPECT_EQ(protocol->providerConfiguration, expected);
  ASSERT_TRUE(framework->runningTunnel());
  // Ties the running process to the saved profile, so a tunnel started from some other profile
  // would not pass.
  EXPECT_EQ(framework->runningTunnel()->profileIdentifier, profile->profileIdentifier());

  EXPECT_EQ(call(app->openvpn, "stage"), Answer::ok("connected"));
  // Each status call asks the tunnel to refresh its counters and does not
  // wait for it: the text is the one stored at the moment of the call.
  const auto first = call(app->openvpn, "status");
  ASSERT_TRUE(first.value.text()) << ::testing::PrintToString(first);
  const auto connectedOn = *stored(netext::kOpenVpnAppGroup, "connected_on");
  EXPECT_TRUE(first.value.text()->starts_with(connectedOn + "_")) << *first.value.text();
  const auto storedBytes = [&] { return bytesIn(*stored(netext::kOpenVpnAppGroup, "connectionUpdate")); };
  // Each refresh adds 14336 bytes. Waiting for the first step before asking again makes sure that
  // the second call adds its own, and the stored count then reaches at least 28672 before the
  // third call reads it.
  ASSERT_TRUE(waitFor([&] { return storedBytes() >= 14336; })) << "one step per message";
  // Called only for the refresh it asks for; its answer may still hold the older count.
  call(app->openvpn, "status");
  ASSERT_TRUE(waitFor([&] { return storedBytes() >= 2 * 14336; }));
  const auto later = call(app->openvpn, "status");
  ASSERT_TRUE(later.value.text());
  EXPECT_GT(bytesIn(*later.value.text()), bytesIn(*first.value.text())) << *later.value.text();
  // A remainder would mean that a text was read half updated or that the wrong field was taken.
  EXPECT_EQ(bytesIn(*later.value.text()) % 14336, 0) << "whole steps of the extension's counters";

  const auto diagnostics = call(app->openvpn, "diagnostics").value;
  ASSERT_TRUE(diagnostics.map());
  // Diagnostics hand out the stored word as the extension wrote it, in capitals, while the stage
  // call answers "connected" for the same tunnel.
  EXPECT_EQ(channels::getText(diagnostics, "vpnStage"), "CONNECTED");
  EXPECT_EQ(channels::getText(diagnostics, "lastLog"), "Connected");
  EXPECT_EQ(diagnostics.map()->at(EncodableValue("lastError")), EncodableValue());
  EXPECT_EQ(channels::getText(diagnostics, "connectedOn"), connectedOn);

  // The process id is taken now because there is no running tunnel left to ask after the
  // disconnect.
  const auto pid = framework->runningTunnel()->pid;
  EXPECT_EQ(call(app->openvpn, "disconnect"), Answer::ok());
  ASSERT_TRUE(waitForWord(*heard, "disconnected"));
  EXPECT_EQ(heard->words,
            (std::vector<std::string>{"connecting", "connected", "disconnecting", "disconnected"}));
  EXPECT_FALSE(framework->runningTunnel());
  // The process may end a little after the tunnel is reported as gone, so its end is waited for
  // and not checked at once.
  EXPECT_TRUE(waitFor([&] { return !netext::processAlive(pid); }));
  EXPECT_EQ(call(app->openvpn, "stage"), Answer::ok("disconnected"));

  EXPECT_EQ(call(app->openvpn, "clearDiagnostics"), Answer::ok());
  // These are the names in the app group's store, read directly. One differs from the diagnostics
  // key: "connected_on" is reported as "connectedOn".
  for (const char* key : {"vpnStage", "lastError", "lastLog", "connected_on", "connectionUpdate"}) {
    EXPECT_EQ(stored(netext::kOpenVpnAppGroup, key), std::nullopt) << key;
  }
  EXPECT_EQ(call(app->openvpn, "status"), Answer::ok());
}

// A user name without a usable password: only the user name is kept and the
// tunnel starts without options; the same profile is used again.
TEST_F(OpenVpnChannelTest, CredentialsAreKeptOnlyWhenPresent) {
  ASSERT_EQ(call(app->openvpn, "initialize", openvpnInitialize()).kind, Answer::Kind::success);
  framework->failNext(Operation::start);  // no process needed to see the profile
  // Both credentials are trimmed: " someone " is kept as "someone", while " \n" trims to nothing
  // and its key is left out.
  call(app->openvpn, "connect", openvpnConnect(" someone ", " \n"));
  auto profile = savedProfile(netext::kOpenVpnExtensionBundleId);
  ASSERT_TRUE(profile);
  // The reference points into the protocol object that the profile holds, so it must not be used
  // once profile is assigned again below.
  auto& configuration = *protocolOf(*profile)->providerConfiguration;
  EXPECT_EQ(configuration.at("username"), netext::ProviderValue(netext::utf8Data("someone")));
  EXPECT_FALSE(configuration.contains("password"));

  framework->failNext(Operation::start);
  // This call brings no user name. The one from the first connect must be gone, which shows that
  // the provider configuration is built anew and not merged with the old one.
  call(app->openvpn, "connect", EncodableMap{{"config", "remote other.example.test 443"}, {"password", "x"}});
  ASSERT_EQ(savedProfiles().size(), 1u) << "the chosen profile is configured again";
  profile = savedProfile(netext::kOpenVpnExtensionBundleId);
  EXPECT_EQ(protocolOf(*profile)->serverAddress, "other.example.test");
  EXPECT_FALSE(protocolOf(*profile)->providerConfiguration->contains("username"));
}

struct Failure {
  const char* name;
  // Arms the failure on the framework after initialize has succeeded, so that it meets the
  // connect.
  std::function<void(netext::VpnFramework&)> script;
  std::string details;
  // Whether a profile exists afterwards. It also decides the expected stage: "disconnected" for a
  // saved profile, "invalid" for one that was never saved.
  bool saved;
  friend void PrintTo(const Failure& c, std::ostream* out) { *out << c.name; }
};

class OpenVpnFailureTest : public BridgeTest, public ::testing::WithParamInterface<Failure> {};

// Each failing step of the framework ends the connect with one "99" answer
// carrying its description; nothing runs afterwards.
TEST_P(OpenVpnFailureTest, AnswersPermissionDenied) {
  auto heard = listen(app->openvpnStage);
  ASSERT_EQ(call(app->openvpn, "initialize", openvpnInitialize()).kind, Answer::Kind::success);
  GetParam().script(*framework);
  EXPECT_EQ(call(app->openvpn, "connect", openvpnConnect()),
            Answer::error("99", "permission denied", GetParam().details));
  // Gives a late start or a late stage event five seconds of loop time to show up before the
  // checks that nothing ran.
  loop.runUntilIdle(std::chrono::seconds(5));
  EXPECT_FALSE(framework->runningTunnel());
  EXPECT_EQ(savedProfile(netext::kOpenVpnExtensionBundleId) != nullptr, GetParam().saved);
  EXPECT_EQ(heard->words, std::vector<std::string>{}) << "nothing ran";
  EXPECT_EQ(call(app->openvpn, "stage").value, EncodableValue(GetParam().saved ? "disconnected" : "invalid"));
}

// Only the start failure leaves a profile behind. The loadFails row expects none, so the load it
// breaks has to come before the save.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenVpnFailureTest,
    ::testing::Values(
        Failure{"permissionRefused",
                [](netext::VpnFramework& f) { f.setPermissionAnswer(netext::PermissionAnswer::deny); },
                "The user did not allow adding VPN configurations", false},
        Failure{"saveFails",
                [](netext::VpnFramework& f) {
                  f.failNext(Operation::save, Error(netext::kVpnErrorDomain, 4, "The VPN configuration could not be saved"));
                },
                "The VPN configuration could not be saved", false},
        Failure{"loadFails",
                [](netext::VpnFramework& f) { f.failNext(Operation::load, Error("test", 1, "load refused")); },
                "load refused", false},
        Failure{"startFails",
                [](netext::VpnFramework& f) { f.failNext(Operation::start, Error("test", 2, "start refused")); },
                "start refused", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A start failure after a successful save also asks for a stop, and the
// saved profile stays; refused permission is asked again at the next save.
TEST_F(OpenVpnChannelTest, FailedStartStopsAndPermissionIsAskedAgain) {
  ASSERT_EQ(call(app->openvpn, "initialize", openvpnInitialize()).kind, Answer::Kind::success);
  framework->setPermissionAnswer(netext::PermissionAnswer::deny);
  EXPECT_EQ(call(app->openvpn, "connect", openvpnConnect()).code, "99");
  framework->setPermissionAnswer(netext::PermissionAnswer::allow);
  framework->failNext(Operation::start);
  EXPECT_EQ(call(app->openvpn, "connect", openvpnConnect()).code, "99");
  // One prompt for each connect: the denial is not remembered, and the second save asks again.
  EXPECT_EQ(framework->permissionPromptCount(), 2);
  const auto& calls = framework->calls();
  // Guards the index below, as size() - 2 is unsigned and would wrap around on a shorter list.
  ASSERT_GE(calls.size(), 2u);
  // The stop must be the last step and come directly after the start that failed.
  EXPECT_EQ(calls.back(), Operation::stop);
  EXPECT_EQ(calls[calls.size() - 2], Operation::start);
}

// The extension refuses the credentials: the connect itself succeeded (the
// start was requested); the stage words and diagnostics tell the rest.
TEST_F(OpenVpnChannelTest, AuthenticationFailureInTheExtension) {
  framework->setScenario(netext::Scenario{netext::Scenario::Kind::failAuthentication, 0});
  auto heard = listen(app->openvpnStage);
  ASSERT_EQ(call(app->openvpn, "initialize", openvpnInitialize()).kind, Answer::Kind::success);
  EXPECT_EQ(call(app->openvpn, "connect", openvpnConnect()), Answer::ok());
  ASSERT_TRUE(waitForWord(*heard, "disconnected")) << ::testing::PrintToString(heard->words);
  // Only the first word is fixed, because the words between "connecting" and "disconnected" are
  // not the point here; "connected" must not be among them.
  EXPECT_EQ(heard->words.front(), "connecting");
  EXPECT_FALSE(heard->heard("connected"));
  EXPECT_EQ(call(app->openvpn, "stage"), Answer::ok("disconnected"));
  // The reason is read from what the extension stored, and it is still there after the tunnel has
  // ended.
  EXPECT_EQ(channels::getText(call(app->openvpn, "diagnostics").value, "lastError"),
            "AUTH_FAILED: the server refused the credentials");
}

// A stalled extension stays connecting until the system's own connect
// time-out (a minute; longer than any the app uses); meanwhile the app can
// still read the stage and stop it.
TEST_F(OpenVpnChannelTest, StalledExtensionStaysConnectingUntilStopped) {
  framework->setScenario(netext::Scenario{netext::Scenario::Kind::stall, 0});
  auto heard = listen(app->openvpnStage);
  ASSERT_EQ(call(app->openvpn, "initialize", openvpnInitialize()).kind, Answer::Kind::success);
  EXPECT_EQ(call(app->openvpn, "connect", openvpnConnect()), Answer::ok());
  // Waits until the extension process has written its first stage. Virtual time can jump ahead in
  // no real time, so the 45 seconds could otherwise pass before the process had even started.
  ASSERT_TRUE(waitFor([&] { return framework->runningTunnel() && stored(netext::kOpenVpnAppGroup, "vpnStage"); }));
  // Long, yet below the system's one-minute limit, so the tunnel must still be connecting.
  loop.advance(std::chrono::seconds(45));
  EXPECT_EQ(heard->words, std::vector<std::string>{"connecting"});
  EXPECT_EQ(call(app->openvpn, "stage"), Answer::ok("connecting"));
  EXPECT_EQ(call(app->openvpn, "status"), Answer::ok()) << "a tunnel that never came up has no traffic";
  EXPECT_EQ(call(app->openvpn, "disconnect"), Answer::ok());
  EXPECT_TRUE(waitForWord(*heard, "disconnected")) << ::testing::PrintToString(heard->words);
}

struct StoredStage {
  const char* name;
  // No value leaves the store as the failed connect left it, without a stage word.
  std::optional<std::string> stored;
  // No value keeps the saved profile's own status, which is disconnected because the start failed.
  std::optional<NEVPNStatus> forced;
  std::string stage;
  friend void PrintTo(const StoredStage& c, std::ostream* out) { *out << c.name; }
};

class OpenVpnStageTest : public BridgeTest, public ::testing::WithParamInterface<StoredStage> {};

// The stage answer: the framework's disconnected or invalid first, then the
// extension's stored word, then the connection's status word.
TEST_P(OpenVpnStageTest, CombinesTheStoreAndTheConnection) {
  const auto& c = GetParam();
  framework->failNext(Operation::start);
  ASSERT_EQ(call(app->openvpn, "initialize", openvpnInitialize()).kind, Answer::Kind::success);
  call(app->openvpn, "connect", openvpnConnect());  // saves the profile, starts nothing
  if (c.stored) store(netext::kOpenVpnAppGroup, "vpnStage", *c.stored);
  auto profile = savedProfile(netext::kOpenVpnExtensionBundleId);
  // The status is forced on a freshly loaded object, yet the plug-in's own manager sees it, since
  // the status belongs to the profile and not to one object.
  if (c.forced) framework->forceStatus(*profile, *c.forced);
  EXPECT_EQ(call(app->openvpn, "stage"), Answer::ok(c.stage));
}

// " connected \n" is trimmed and wins over the connecting status, and "Reconnecting" becomes
// "reasserting". A blank or absent word falls back to the status, where the unknown value 42 gives
// an empty text. A leftover "CONNECTED" loses to a connection that is disconnected, so a dead
// tunnel does not look alive.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenVpnStageTest,
    ::testing::Values(StoredStage{"trimmedWord", " connected \n", NEVPNStatus::connecting, "connected"},
                      StoredStage{"reconnecting", "Reconnecting", NEVPNStatus::connected, "reasserting"},
                      StoredStage{"otherWordLowerCased", "AUTH_WAIT", NEVPNStatus::connecting, "auth_wait"},
                      StoredStage{"blankWordIgnored", "  \n", NEVPNStatus::reasserting, "reasserting"},
                      StoredStage{"noWord", std::nullopt, NEVPNStatus::disconnecting, "disconnecting"},
                      StoredStage{"outOfRangeStatus", std::nullopt, NEVPNStatus(42), ""},
                      StoredStage{"leftoverWordOfADeadTunnel", "CONNECTED", std::nullopt, "disconnected"},
                      StoredStage{"leftoverWordOfAnInvalidProfile", "CONNECTING", NEVPNStatus::invalid, "invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

// Stage events are the words of the profile's own connection, any status
// value included; the first listen creates the process-wide manager.
TEST_F(OpenVpnChannelTest, StageEventsFollowTheProfilesOwnConnection) {
  auto heard = listen(app->openvpnStage);
  framework->failNext(Operation::start);
  ASSERT_EQ(call(app->openvpn, "initialize", openvpnInitialize()).kind, Answer::Kind::success);
  call(app->openvpn, "connect", openvpnConnect());
  auto profile = savedProfile(netext::kOpenVpnExtensionBundleId);
  // The value 9 is no known status. It still produces an event, with an empty word, so four
  // changes give exactly four words.
  for (auto status : {NEVPNStatus::reasserting, NEVPNStatus(9), NEVPNStatus::invalid, NEVPNStatus::connected}) {
    framework->forceStatus(*profile, status);
  }
  loop.runUntilIdle(std::chrono::seconds(1));
  EXPECT_EQ(heard->words, (std::vector<std::string>{"reasserting", "", "invalid", "connected"}));

  // Another profile changing says nothing on this channel.
  heard->words.clear();
  auto other = netext::NETunnelProviderManager::create();
  auto protocol = std::make_shared<netext::NETunnelProviderProtocol>();
  protocol->providerBundleIdentifier = "com.example.other";
  other->protocolConfiguration = protocol;
  bool saved = false;
  // The profile is saved so that it is a real second one in the framework; the next step then
  // changes the status of that profile alone.
  other->saveToPreferences([&](const auto&) { saved = true; });
  ASSERT_TRUE(waitFor([&] { return saved; }));
  framework->forceStatus(*other, NEVPNStatus::connected);
  loop.runUntilIdle(std::chrono::seconds(1));
  EXPECT_TRUE(heard->words.empty()) << ::testing::PrintToString(heard->words);

  // Cancelled: words are dropped.
  heard->subscription.cancel();
  // The cancellation reaches the plug-in only when the loop runs. After that its stage sink is
  // empty, so later words have no one to go to.
  loop.runUntilIdle(std::chrono::seconds(1));
  EXPECT_FALSE(NativeSelvaneVPNPlexaPlugin::utils().stage);
}

// A status notification posted on another thread is reported from the
// loop, like every other answer and event.
TEST_F(OpenVpnChannelTest, NotificationFromAnotherThreadIsReportedOnTheLoop) {
  auto heard = listen(app->openvpnStage);
  framework->failNext(Operation::start);
  ASSERT_EQ(call(app->openvpn, "initialize", openvpnInitialize()).kind, Answer::Kind::success);
  call(app->openvpn, "connect", openvpnConnect());
  auto& utils = NativeSelvaneVPNPlexaPlugin::utils();
  std::vector<std::thread::id> threads;
  // The present sink is copied into the lambda before the lambda replaces it, so each word is
  // noted with its thread and still goes on to the listener.
  utils.stage = [&threads, sink = utils.stage](const std::string& word) {
    threads.push_back(std::this_thread::get_id());
    sink(word);
  };
  auto connection = utils.providerManager->connection();
  // The thread is joined before threads is read, so the post is over by then, and an empty list
  // means that the event was queued and not delivered on the posting thread.
  std::thread([connection] { netext::NotificationCenter::defaultCenter().post(netext::kNEVPNStatusDidChange, connection); })
      .join();
  EXPECT_TRUE(threads.empty()) << "nothing ran on the posting thread";
  loop.runUntilIdle(std::chrono::seconds(1));
  EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
  // The status did not change, yet the notification alone makes the plug-in report the current
  // word of the saved, unstarted profile.
  EXPECT_EQ(heard->words, std::vector<std::string>{"disconnected"});
}

// Remote lines without a host are skipped, so the second row takes its third line. The keyword is
// case-sensitive and must be followed by a space, not a tab; with no usable line the answer is
// "OpenVPN". Leading spaces do not matter, and of two usable lines the first is taken.
TEST(VPNUtilsText, ServerAddressOfTheFirstUsableRemoteLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"client\nremote  vpn.example.test  1194\n", "vpn.example.test"},
      {"remote\nremote \r\n  remote next.example.test 443 udp\r\n", "next.example.test"},
      {"REMOTE upper.example.test\nremote\ttab.example.test\n", "OpenVPN"},
      {"client\ndev tun\n", "OpenVPN"},
      {"", "OpenVPN"},
      {"  remote host-a 1\nremote host-b 2", "host-a"},
  };
  for (const auto& [config, address] : cases) EXPECT_EQ(VPNUtils::extractServerAddress(config), address) << config;
}

// Absent and blank texts both give no value, so a caller needs only one check. Spaces inside the
// text stay as they are.
TEST(VPNUtilsText, NormalizedStringTrimsAndDropsEmptyTexts) {
  EXPECT_EQ(VPNUtils::normalizedString(std::nullopt), std::nullopt);
  EXPECT_EQ(VPNUtils::normalizedString(" \t\r\n"), std::nullopt);
  EXPECT_EQ(VPNUtils::normalizedString("\n a b \r\n"), "a b");
}

}  // namespace
}  // namespace selvane::plexa::testing
