// The second WireGuard plug-in class on a registrar of its own: its dialect
// of the wireguard pair (three required initialize keys, numeric codes,
// dispose) over the same WireGuardManager.
#include <gtest/gtest.h>

#include "tests/vpn_plugin/bridge_fixture.h"

namespace selvane::plexa::testing {
namespace {

using netext::Error;
using netext::Operation;

class WireGuardPlexaPluginTest : public BridgeTest {
 protected:
  WireGuardPlexaPluginTest() {
    own = std::make_unique<channels::MessengerPair>();
    ownRegistrar = std::make_unique<channels::PluginRegistrar>(own->platform());
    WireGuardPlexaPlugin::registerWith(*ownRegistrar);
    control = std::make_unique<channels::MethodChannel>(own->app(), WireGuardPlexaPlugin::METHOD_CHANNEL_VPN_CONTROL);
    stage = std::make_unique<channels::EventChannel>(own->app(), WireGuardPlexaPlugin::EVENT_CHANNEL_VPN_STAGE);
  }
  ~WireGuardPlexaPluginTest() override { WireGuardPlexaPlugin::resetForTesting(); }

  Answer ask(const std::string& method, EncodableValue arguments = {}) { return call(*control, method, std::move(arguments)); }

  static EncodableMap initializeArguments() {
    return EncodableMap{{"providerBundleIdentifier", netext::kWireGuardExtensionBundleId},
                        {"localizedDescription", "WireGuard"},
                        {"groupIdentifier", netext::kWireGuardAppGroup}};
  }

  std::unique_ptr<channels::MessengerPair> own;
  std::unique_ptr<channels::PluginRegistrar> ownRegistrar;
  std::unique_ptr<channels::MethodChannel> control;
  std::unique_ptr<channels::EventChannel> stage;
};

TEST_F(WireGuardPlexaPluginTest, MethodTable) {
  // Before initialize.
  EXPECT_EQ(ask("status"), Answer::ok("{}"));
  EXPECT_EQ(ask("stage"), Answer::ok("disconnected"));
  EXPECT_EQ(ask("disconnect"), Answer::ok());
  EXPECT_EQ(ask("connect", EncodableMap{{"config", kWireGuardConfig}}), kWireGuardNotInitialized);
  EXPECT_EQ(ask("dispose"), Answer::ok());
  EXPECT_EQ(ask("diagnostics"), Answer::notImplemented());

  // Initialize: all three keys, in order.
  auto arguments = initializeArguments();
  const std::pair<const char*, Answer> required[] = {
      {"providerBundleIdentifier", Answer::error("-2", "providerBundleIdentifier content empty or null")},
      {"localizedDescription", Answer::error("-3", "localizedDescription content empty or null")},
      {"groupIdentifier", Answer::error("-4", "groupIdentifier content empty or null")}};
  for (const auto& [key, answer] : required) {
    auto missing = arguments;
    missing[EncodableValue(key)] = 1;
    EXPECT_EQ(ask("initialize", missing), answer) << key;
    EXPECT_EQ(ask("connect", EncodableMap{{"config", "x"}}), kWireGuardNotInitialized) << key;
  }
  auto heard = listen(*stage);
  EXPECT_EQ(ask("initialize", arguments), Answer::ok("disconnected"));

  // Disconnect before any connect: no profile to stop.
  EXPECT_EQ(ask("disconnect"), Answer::error("-5", "Disconnect failed", "No provider manager"));
  EXPECT_EQ(ask("stage"), Answer::ok("error"));
  EXPECT_EQ(heard->words, std::vector<std::string>{"error"});

  // Connect: config must be present but may be empty; tunnelName is taken as it comes.
  EXPECT_EQ(ask("connect", EncodableMap{{"tunnelName", "n"}}),
            Answer::error("-2", "Config is empty or null", "WireGuard config cannot be null"));
  framework->failNext(Operation::start, Error("test", 6, "start refused"));
  EXPECT_EQ(ask("connect", EncodableMap{{"config", ""}, {"tunnelName", ""}}),
            Answer::error("99", "Connection failed or permission denied", "start refused"));
  auto profile = savedProfile(netext::kWireGuardExtensionBundleId);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->localizedDescription, "");
  EXPECT_EQ(protocolOf(*profile)->providerConfiguration, (netext::ProviderConfiguration{{"config", std::string()}}));
  EXPECT_EQ(stored(netext::kWireGuardAppGroup, "wg_config"), "");
  EXPECT_EQ(heard->words, (std::vector<std::string>{"error", "preparing", "connecting", "error"}));

  framework->failNext(Operation::start);
  ask("connect", EncodableMap{{"config", kWireGuardConfig}});
  EXPECT_EQ(savedProfile(netext::kWireGuardExtensionBundleId)->localizedDescription,
            NativeSelvaneVPNPlexaPlugin::hostAppName());

  // The stored traffic text, as it is.
  store(netext::kWireGuardAppGroup, "wg_stats", R"({"duration":"9"})");
  EXPECT_EQ(ask("status"), Answer::ok(R"({"duration":"9"})"));

  // Dispose: connect refused, the manager still answers.
  EXPECT_EQ(ask("dispose"), Answer::ok());
  EXPECT_EQ(ask("connect", EncodableMap{{"config", kWireGuardConfig}}), kWireGuardNotInitialized);
  EXPECT_EQ(ask("stage"), Answer::ok("error"));
  EXPECT_EQ(ask("disconnect"), Answer::ok()) << "a known profile is stopped; nothing runs";
  EXPECT_EQ(ask("stage"), Answer::ok("disconnected"));
}

// A full tunnel through this class: stage words and a disconnect that stops it.
TEST_F(WireGuardPlexaPluginTest, ConnectsAndDisconnects) {
  auto heard = listen(*stage);
  ASSERT_EQ(ask("initialize", initializeArguments()), Answer::ok("disconnected"));
  EXPECT_EQ(ask("connect", EncodableMap{{"config", kWireGuardConfig}, {"tunnelName", "Node Tokyo"}}), Answer::ok());
  ASSERT_TRUE(waitForWord(*heard, "connected")) << ::testing::PrintToString(heard->words);
  EXPECT_EQ(heard->words.front(), "preparing");
  EXPECT_EQ(ask("disconnect"), Answer::ok());
  ASSERT_TRUE(waitForWord(*heard, "disconnected"));
  EXPECT_FALSE(framework->runningTunnel());
  // The bridge's own wireguard channel on the other messenger was not touched.
  EXPECT_FALSE(NativeSelvaneVPNPlexaPlugin::wgManager());
}

}  // namespace
}  // namespace selvane::plexa::testing
