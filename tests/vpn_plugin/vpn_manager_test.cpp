// The IKEv2 profile manager: the personal-VPN profile it writes, the password
// it keeps in the keychain, and its status texts.
#include "vpn_plugin/vpn_manager.h"

#include <gtest/gtest.h>

#include "netext/keychain.h"
#include "netext/ne_vpn_protocol.h"
#include "tests/vpn_plugin/bridge_fixture.h"

namespace selvane::plexa::testing {
namespace {

using netext::Error;
using netext::NEVPNStatus;

// Turns the manager's completion-style calls into plain values: a helper starts the operation,
// runs the loop until it answers and returns the result. The profile and the keychain item are
// then read through netext, not through VPNManager's own fields.
class VPNManagerTest : public BridgeTest {
 protected:
  // Returns the operation's error, or nullopt when there was none, so EXPECT_FALSE(complete(...))
  // reads as "succeeded". The completion writes to this call's locals by reference, so the wait
  // has to end before the return. A completion that does not come in time fails the expectation on
  // waitFor; the nullopt returned then would by itself look like success.
  std::optional<Error> complete(const std::function<void(netext::Completion)>& operation) {
    bool done = false;
    std::optional<Error> result;
    operation([&](const std::optional<Error>& error) {
      EXPECT_FALSE(done) << "completion called twice";
      result = error;
      done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return result;
  }

  // The saved personal profile, read back as a fresh load.
  std::shared_ptr<netext::NEVPNProtocolIKEv2> savedProtocol() {
    auto manager = netext::NEVPNManager::shared();
    // Clear the shared manager's copy first, so that what the cast below sees comes from the load
    // and not from what configure left in memory.
    manager->protocolConfiguration = nullptr;
    EXPECT_FALSE(complete([&](auto c) { manager->loadFromPreferences(c); }));
    return std::dynamic_pointer_cast<netext::NEVPNProtocolIKEv2>(manager->protocolConfiguration);
  }

  std::vector<netext::KeychainItem> passwordItems() {
    auto items = netext::Keychain::standard().copyAllMatching(
        netext::KeychainQuery{netext::SecClass::genericPassword, std::nullopt, "vpn_password"}, true);
    // The query is answered through the loop, so its result is read after it has completed. A
    // failed query gives an empty list.
    loop.runUntil([&] { return items.isCompleted(); });
    return items.hasError() ? std::vector<netext::KeychainItem>{} : items.get();
  }
};

TEST_F(VPNManagerTest, ConfigureWritesTheIkev2ProfileAndKeepsThePasswordInTheKeychain) {
  VPNManager manager;
  EXPECT_FALSE(complete([&](auto c) {
    // The address is the piece after "remote ", without the port: "remote ike.example.test 500"
    // gives "ike.example.test", used both as server address and as remote identifier.
    manager.configure("client\nremote ike.example.test 500\n", "user-Ibex", "pass-Quokka-1", c);
  }));
  auto protocol = savedProtocol();
  ASSERT_TRUE(protocol);
  EXPECT_EQ(protocol->serverAddress, "ike.example.test");
  EXPECT_EQ(protocol->remoteIdentifier, "ike.example.test");
  EXPECT_EQ(protocol->localIdentifier, "OpenVPN");
  EXPECT_EQ(protocol->authenticationMethod, netext::NEVPNIKEAuthenticationMethod::none);
  EXPECT_FALSE(protocol->useExtendedAuthentication);
  EXPECT_FALSE(protocol->disconnectOnSleep);
  EXPECT_EQ(protocol->username, "user-Ibex");
  EXPECT_EQ(netext::NEVPNManager::shared()->localizedDescription, "SELVANE VPN");
  EXPECT_TRUE(netext::NEVPNManager::shared()->isEnabled);

  auto items = passwordItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].data, netext::utf8Data("pass-Quokka-1"));
  EXPECT_EQ(items[0].attributes.accessible, netext::SecAccessible::afterFirstUnlock);
  // The profile refers to the password by the item's persistent reference, so the two must match
  // for the password to be found.
  EXPECT_EQ(protocol->passwordReference, items[0].persistentReference);

  // A new password replaces the item: one item, the new data, a new reference.
  EXPECT_FALSE(complete([&](auto c) { manager.configure("remote ike.example.test", "user-Ibex", "pass-Quokka-2", c); }));
  items = passwordItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].data, netext::utf8Data("pass-Quokka-2"));
  EXPECT_EQ(savedProtocol()->passwordReference, items[0].persistentReference);
}

// Without both credentials neither is written; a refused keychain leaves the
// profile without a password reference and the save still happens.
TEST_F(VPNManagerTest, CredentialsAndKeychainFailures) {
  VPNManager manager;
  // The line contains "remote" but does not begin with it, so no address is found and "unknown" is
  // written. The user name alone is dropped as well, because the password is missing.
  EXPECT_FALSE(complete([&](auto c) { manager.configure("no remote here", "user-only", std::nullopt, c); }));
  auto protocol = savedProtocol();
  EXPECT_EQ(protocol->serverAddress, "unknown");
  EXPECT_EQ(protocol->username, std::nullopt);
  EXPECT_EQ(protocol->passwordReference, std::nullopt);
  EXPECT_TRUE(passwordItems().empty());

  framework->failNext(netext::Operation::keychainAdd);
  // An empty address is still an address: "remote  h 1" splits at blanks into "remote", "", "h",
  // "1", and the empty second piece is saved instead of "unknown".
  EXPECT_FALSE(complete([&](auto c) { manager.configure("remote  h 1", "u", "p", c); }));
  protocol = savedProtocol();
  EXPECT_EQ(protocol->serverAddress, "") << "a second blank makes the piece empty";
  EXPECT_EQ(protocol->username, "u");
  EXPECT_EQ(protocol->passwordReference, std::nullopt);

  // Here the save itself fails, and configure must hand that error to its completion unchanged.
  framework->failNext(netext::Operation::save, Error("test", 1, "save refused"));
  const auto failed = complete([&](auto c) { manager.configure("remote h", std::nullopt, std::nullopt, c); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->localizedDescription(), "save refused");

  manager.vpnManager = nullptr;
  // Both calls run to their end while the list is built, before the loop body checks them. Even
  // without a manager the completion must be called, or complete() would wait in vain.
  for (const auto& error : {complete([&](auto c) { manager.configure("remote h", "u", "p", c); }),
                            complete([&](auto c) { manager.connect(c); })}) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "VPN Manager not initialized");
  }
  EXPECT_EQ(manager.getStatus(), NEVPNStatus::invalid);
}

TEST_F(VPNManagerTest, ConnectFollowsEveryStatusChange) {
  VPNManager manager;
  std::vector<NEVPNStatus> seen;
  manager.onStatusChanged = [&](NEVPNStatus status) { seen.push_back(status); };
  EXPECT_FALSE(complete([&](auto c) { manager.configure("remote ike.example.test", "u", "p", c); }));
  EXPECT_FALSE(complete([&](auto c) { manager.connect(c); }));
  // A connect that completes without error has started the tunnel, not finished it, so the
  // connected status is awaited separately.
  ASSERT_TRUE(waitFor([&] { return manager.getStatus() == NEVPNStatus::connected; }));
  EXPECT_EQ(manager.currentStatus, NEVPNStatus::connected);
  EXPECT_TRUE(log.contains("📱 VPN Status Changed: Connected")) << log.text();
  manager.disconnect();
  // disconnect takes no completion; its end shows only in the status that arrives later.
  ASSERT_TRUE(waitFor([&] { return manager.currentStatus == NEVPNStatus::disconnected; }));
  EXPECT_EQ(seen.back(), NEVPNStatus::disconnected);

  // Any connection's change, not only its own: it follows the app's other tunnels too.
  framework->failNext(netext::Operation::start);
  // The refused start leaves the WireGuard profile saved with no tunnel running, so the status
  // forced on it below is the last one reported.
  call(app->wireguard, "initialize");
  call(app->wireguard, "connect", EncodableMap{{"config", kWireGuardConfig}});
  framework->forceStatus(*savedProfile(netext::kWireGuardExtensionBundleId), NEVPNStatus(17));
  // 17 is no named status: the number is kept as it came, and only its text becomes "Unknown".
  EXPECT_EQ(manager.currentStatus, NEVPNStatus(17));
  EXPECT_TRUE(log.contains("📱 VPN Status Changed: Unknown"));
}

// Two texts per status. They are not one to one: invalid and disconnected share
// "vpn_disconnected", and 6 and -1, which match no named status, take the "unknown" texts.
TEST(VPNManagerText, StatusTexts) {
  const std::tuple<NEVPNStatus, const char*, const char*> cases[] = {
      {NEVPNStatus::invalid, "invalid", "vpn_disconnected"},
      {NEVPNStatus::disconnected, "disconnected", "vpn_disconnected"},
      {NEVPNStatus::connecting, "connecting", "vpn_connecting"},
      {NEVPNStatus::connected, "connected", "vpn_connected"},
      {NEVPNStatus::reasserting, "reasserting", "vpn_reconnecting"},
      {NEVPNStatus::disconnecting, "disconnecting", "vpn_disconnecting"},
      {NEVPNStatus(6), "unknown", "vpn_unknown"},
      {NEVPNStatus(-1), "unknown", "vpn_unknown"},
  };
  for (const auto& [status, word, plexa] : cases) {
    EXPECT_EQ(stringValue(status), word);
    EXPECT_EQ(plexaStatus(status), plexa);
  }
}

// Takes the first line that starts with exactly "remote " and returns its second blank-separated
// piece. An indented line is passed over for the next one, and a tab after "remote" does not
// count. Nullopt means that no line matched, while "" means that a line matched but the piece was
// empty, as with "remote " or two blanks.
TEST(VPNManagerText, ServerAddressOfTheFirstRemoteLine) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"remote host.example.test 1194", "host.example.test"},
      {"client\r\nremote  host.example.test\n", ""},
      {"remote ", ""},
      {" remote indented.example.test\nremote second.example.test", "second.example.test"},
      {"remote\ttab.example.test", std::nullopt},
      {"client\n", std::nullopt},
  };
  for (const auto& [config, address] : cases) EXPECT_EQ(VPNManager::extractServerAddress(config), address) << config;
}

}  // namespace
}  // namespace selvane::plexa::testing
