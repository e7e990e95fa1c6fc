/*
 * Checks a VPN framework that stores profiles in a file and runs them as connections with a
 * status, and, in one separate test, the typed values of a bundle's info dictionary. Most tests
 * save a profile through the fixture, act on a manager or its connection, then load the list again
 * to see what was really stored. Preferences calls report through a completion that needs the
 * event loop to run, while a refused start throws at the call. The fixture's framework is shared
 * state within a test: restart() puts a new instance in its place, and objects made before that
 * stay tied to the old one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "netext/bundle.h"
#include "netext/ne_vpn_manager.h"
#include "netext/notification_center.h"
#include "tests/netext/netext_fixture.h"
#include "tests/support/log_capture.h"

namespace selvane::netext {
namespace {

using testing::NetextTest;

// Both values go in as Data, not as text. The value type is part of what is stored, so a reader
// must ask for the same one: std::get<Data> works on this "config", while std::get<std::string>
// would throw.
ProviderConfiguration openVpnConfiguration(const std::string& config) {
  return {{"config", utf8Data(config)}, {"groupIdentifier", utf8Data(kOpenVpnAppGroup)}};
}

// Records every status notification of the VPN framework with the status it
// read when it ran.
class StatusRecorder {
 public:
  explicit StatusRecorder(OperationQueue* queue = nullptr) {
    // The null object means no filter by sender, so one recorder hears several connections at
    // once. The callback holds this, so the recorder must stay at its address for as long as it is
    // registered.
    token_ = NotificationCenter::defaultCenter().addObserver(
        kNEVPNStatusDidChange, nullptr, queue, [this](const Notification& n) {
          const auto* connection = dynamic_cast<const NEVPNConnection*>(n.object.get());
          // A failed ASSERT returns from this callback only, not from the test. That is enough to
          // keep the next line from using a null pointer.
          ASSERT_NE(connection, nullptr);
          // The status is asked of the connection here and not taken from the notification. A
          // callback that ran late would record a newer status, and sequences such as connecting,
          // connected would no longer match.
          seen.push_back({connection->profileIdentifier(), connection->status()});
        });
  }
  // Without this, a later status change would call back into a destroyed recorder.
  ~StatusRecorder() { NotificationCenter::defaultCenter().removeObserver(token_); }
  std::vector<std::pair<std::string, NEVPNStatus>> seen;

 private:
  ObserverToken token_;
};

class VpnFrameworkTest : public NetextTest {};

// Every load gives fresh objects carrying the saved fields; local changes
// stay local until saved; the order of the list is under the test's control.
TEST_F(VpnFrameworkTest, LoadAllGivesFreshObjectsInTheChosenOrder) {
  EXPECT_TRUE(loadAll().empty());
  auto first = saveProfile("Selvane VPN Connection", kOpenVpnExtensionBundleId, openVpnConfiguration("remote a 1194"));
  // This "config" is text where the other profile's is Data, so the two together show that the
  // value type survives saving and loading.
  auto second = saveProfile("Node Tokyo", kWireGuardExtensionBundleId, {{"config", std::string("[Interface]")}});

  auto loaded = loadAll();
  // An ASSERT, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0]->profileIdentifier(), first->profileIdentifier());
  EXPECT_EQ(loaded[0]->localizedDescription, "Selvane VPN Connection");
  EXPECT_TRUE(loaded[0]->isEnabled);
  auto protocol = std::dynamic_pointer_cast<NETunnelProviderProtocol>(loaded[0]->protocolConfiguration);
  ASSERT_TRUE(protocol);
  EXPECT_EQ(protocol->providerBundleIdentifier, kOpenVpnExtensionBundleId);
  EXPECT_EQ(std::get<Data>(protocol->providerConfiguration->at("config")), utf8Data("remote a 1194"));
  auto wg = std::dynamic_pointer_cast<NETunnelProviderProtocol>(loaded[1]->protocolConfiguration);
  EXPECT_EQ(std::get<std::string>(wg->providerConfiguration->at("config")), "[Interface]") << "texts stay texts";

  // Fresh objects: not the saved ones, not the previous load's, and a change
  // to one does not show in another until it is saved.
  auto again = loadAll();
  // These compare pointers, so they test for separate objects even though the fields inside are
  // equal.
  EXPECT_NE(again[0], loaded[0]);
  EXPECT_NE(again[0]->protocolConfiguration, loaded[0]->protocolConfiguration);
  EXPECT_NE(again[0]->connection(), loaded[0]->connection());
  loaded[0]->localizedDescription = "changed locally";
  EXPECT_EQ(loadAll()[0]->localizedDescription, "Selvane VPN Connection");
  // complete() hands back the operation's error, if there was one, so EXPECT_FALSE here means that
  // the load succeeded.
  EXPECT_FALSE(complete([&](Completion c) { loaded[0]->loadFromPreferences(c); }));
  EXPECT_EQ(loaded[0]->localizedDescription, "Selvane VPN Connection") << "load replaces local changes";

  framework->setLoadAllOrder(LoadAllOrder::newestFirst);
  auto reversed = loadAll();
  EXPECT_EQ(reversed[0]->profileIdentifier(), second->profileIdentifier());
  EXPECT_EQ(reversed[1]->profileIdentifier(), first->profileIdentifier());

  // Saving again keeps the profile's place.
  framework->setLoadAllOrder(LoadAllOrder::oldestFirst);
  // With oldestFirst, index 0 is the first profile saved. Had the second save moved it to the end,
  // "Node Tokyo" would be found there instead.
  first->localizedDescription = "renamed";
  EXPECT_FALSE(complete([&](Completion c) { first->saveToPreferences(c); }));
  EXPECT_EQ(loadAll()[0]->localizedDescription, "renamed");
}

// Profiles live in a private file, so a new framework instance on the same
// data folder (an app restart) finds them; removal is persisted too.
TEST_F(VpnFrameworkTest, ProfilesSurviveARestart) {
  auto openvpn = saveProfile("Selvane VPN Connection", kOpenVpnExtensionBundleId, openVpnConfiguration("remote a"));
  saveProfile("Node", kWireGuardExtensionBundleId, {{"config", std::string("[Interface]")}});
  // The struct keyword is needed because stat is also the name of the function called below.
  struct stat st {};
  ASSERT_EQ(::stat(framework->profileFile().c_str(), &st), 0);
  // The mask drops the file type bits, so a regular file's mode 0100600 compares as 0600: read and
  // write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  restart();
  auto loaded = loadAll();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0]->profileIdentifier(), openvpn->profileIdentifier());
  // A stored profile that is not running reads as disconnected. Once removed it reads as invalid,
  // the same status a never saved profile has.
  EXPECT_EQ(loaded[0]->connection()->status(), NEVPNStatus::disconnected);
  EXPECT_FALSE(complete([&](Completion c) { loaded[0]->removeFromPreferences(c); }));
  EXPECT_EQ(loaded[0]->connection()->status(), NEVPNStatus::invalid);

  // Loading from another new instance shows that the removal reached the file and not just memory:
  // two profiles less one leaves one.
  restart();
  ASSERT_EQ(loadAll().size(), 1u);
  EXPECT_EQ(framework->permissionPromptCount(), 0) << "permission was given before the restart";
}

// An object made before the restart belongs to the old instance: it fails
// cleanly instead of reaching into the new one.
TEST_F(VpnFrameworkTest, ObjectsOfAGoneInstanceFailCleanly) {
  auto manager = saveProfile("x", kOpenVpnExtensionBundleId, openVpnConfiguration("remote a"));
  restart();
  // The old instance's absence shows in three ways: preferences calls pass an error to their
  // completion, a start throws, and a stop quietly does nothing.
  auto error = complete([&](Completion c) { manager->saveToPreferences(c); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(VpnErrorCode::systemUnavailable));
  EXPECT_EQ(manager->connection()->status(), NEVPNStatus::invalid);
  EXPECT_THROW(manager->connection()->startVPNTunnel(), Error);
  EXPECT_NO_THROW(manager->connection()->stopVPNTunnel());
}

// The first save asks for permission; a refusal fails that save and saves
// nothing, and the next save asks again. Once given, nobody asks again.
TEST_F(VpnFrameworkTest, PermissionPromptOnFirstSave) {
  framework->setPermissionAnswer(PermissionAnswer::deny);
  auto manager = NETunnelProviderManager::create();
  auto protocol = std::make_shared<NETunnelProviderProtocol>();
  protocol->providerBundleIdentifier = kOpenVpnExtensionBundleId;
  manager->protocolConfiguration = protocol;
  auto error = complete([&](Completion c) { manager->saveToPreferences(c); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(VpnErrorCode::permissionDenied));
  EXPECT_EQ(error->domain(), kVpnErrorDomain);
  EXPECT_FALSE(error->localizedDescription().empty());
  EXPECT_TRUE(loadAll().empty());
  EXPECT_FALSE(std::filesystem::exists(framework->profileFile()));

  framework->setPermissionAnswer(PermissionAnswer::allow);
  // The manager whose save was refused can be saved again as it is; its fields need not be set a
  // second time.
  EXPECT_FALSE(complete([&](Completion c) { manager->saveToPreferences(c); }));
  EXPECT_FALSE(complete([&](Completion c) { manager->saveToPreferences(c); }));
  // The refused save asked once, the first allowed save asked again, and the third save did not
  // ask: 1 + 1 + 0 = 2.
  EXPECT_EQ(framework->permissionPromptCount(), 2);
  EXPECT_TRUE(framework->permissionGranted());
}

// Every operation can be made to fail on demand, once or until told
// otherwise; a failed operation changes nothing.
TEST_F(VpnFrameworkTest, EveryOperationFailsOnDemand) {
  auto manager = saveProfile("x", kOpenVpnExtensionBundleId, openVpnConfiguration("remote a"));
  const Error custom = Error::vpn(VpnErrorCode::storageFailed, "disk full");

  framework->failNext(Operation::save, custom);
  manager->localizedDescription = "not saved";
  auto saveError = complete([&](Completion c) { manager->saveToPreferences(c); });
  ASSERT_TRUE(saveError);
  EXPECT_EQ(saveError->localizedDescription(), "disk full");
  EXPECT_EQ(loadAll()[0]->localizedDescription, "x");

  // With no error given, the failure carries the code injected; the save above got the custom
  // error it was handed.
  framework->failNext(Operation::load);
  EXPECT_TRUE(complete([&](Completion c) { manager->loadFromPreferences(c); })->is(VpnErrorCode::injected));
  EXPECT_EQ(manager->localizedDescription, "not saved") << "a failed load leaves the fields";

  framework->failNext(Operation::remove);
  EXPECT_TRUE(complete([&](Completion c) { manager->removeFromPreferences(c); }));
  EXPECT_EQ(loadAll().size(), 1u);

  framework->failAll(Operation::loadAll, custom);
  // Two rounds show that failAll stays in force after its first failure, unlike failNext. Passing
  // std::nullopt below ends it.
  for (int i = 0; i < 2; ++i) {
    bool done = false;
    NETunnelProviderManager::loadAllFromPreferences([&](const auto& list, const auto& error) {
      // A failed load gives no list at all, which a caller can tell apart from the empty list of a
      // store without profiles.
      EXPECT_FALSE(list.has_value());
      ASSERT_TRUE(error);
      EXPECT_EQ(error->localizedDescription(), "disk full");
      done = true;
    });
    // The callback writes to done, a local of this round, so the loop has to deliver it before the
    // round ends. If the ASSERT inside fails, done stays false and this check fails too.
    EXPECT_TRUE(loop.runUntil([&] { return done; }));
  }
  framework->failAll(Operation::loadAll, std::nullopt);
  EXPECT_EQ(loadAll().size(), 1u);

  framework->failNext(Operation::start);
  EXPECT_THROW(manager->connection()->startVPNTunnel(), Error);
  EXPECT_EQ(manager->connection()->status(), NEVPNStatus::disconnected);
  EXPECT_FALSE(framework->runningTunnel());

  EXPECT_THROW(manager->session()->sendProviderMessage(utf8Data("OPENVPN_STATS"), nullptr), Error)
      << "no tunnel runs";
  // Calls made to fail are counted as well: one save from saveProfile plus the failed one makes 2,
  // and the single start never succeeded.
  EXPECT_EQ(framework->callCount(Operation::save), 2);
  EXPECT_EQ(framework->callCount(Operation::start), 1);
}

// What a start refuses at once: unsaved, disabled, unknown extension.
TEST_F(VpnFrameworkTest, StartRefusesProfilesItCannotRun) {
  auto unsaved = NETunnelProviderManager::create();
  EXPECT_EQ(unsaved->connection()->status(), NEVPNStatus::invalid);
  // A plain try block, because EXPECT_THROW checks the type of the exception but not its error
  // code.
  try {
    unsaved->connection()->startVPNTunnel();
    ADD_FAILURE() << "started an unsaved profile";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(VpnErrorCode::invalidConfiguration));
  }

  auto disabled = saveProfile("x", kOpenVpnExtensionBundleId, openVpnConfiguration("remote a"));
  disabled->isEnabled = false;
  // Disabling is a local change until saved, so the save must come before the start that is
  // expected to be refused.
  EXPECT_FALSE(complete([&](Completion c) { disabled->saveToPreferences(c); }));
  EXPECT_THROW(disabled->connection()->startVPNTunnel(), Error);

  auto unknown = saveProfile("y", "com.example.nobody", {});
  EXPECT_THROW(unknown->connection()->startVPNTunnel(StartOptions{{"username", std::string("u")}}), Error);
  EXPECT_FALSE(framework->runningTunnel());

  // A profile without a protocol, or with the wrong kind, is not saved.
  auto empty = NETunnelProviderManager::create();
  EXPECT_TRUE(complete([&](Completion c) { empty->saveToPreferences(c); })->is(VpnErrorCode::invalidConfiguration));
  // The same protocol kind is accepted by the personal VPN manager; it is the tunnel provider
  // manager that refuses it.
  empty->protocolConfiguration = std::make_shared<NEVPNProtocolIKEv2>();
  EXPECT_TRUE(complete([&](Completion c) { empty->saveToPreferences(c); })->is(VpnErrorCode::invalidConfiguration));
}

// The personal VPN: one shared object, IKEv2 only, never in the
// tunnel-provider list, brought up by the system itself.
TEST_F(VpnFrameworkTest, PersonalVpnManager) {
  auto shared = NEVPNManager::shared();
  EXPECT_EQ(shared, NEVPNManager::shared());
  EXPECT_FALSE(complete([&](Completion c) { shared->loadFromPreferences(c); })) << "nothing saved yet loads fine";
  EXPECT_EQ(shared->protocolConfiguration, nullptr);

  auto ike = std::make_shared<NEVPNProtocolIKEv2>();
  ike->serverAddress = "ike.example.test";
  ike->remoteIdentifier = "ike.example.test";
  ike->localIdentifier = "OpenVPN";
  ike->username = "user";
  ike->passwordReference = Data{1, 2, 3};
  shared->protocolConfiguration = ike;
  shared->localizedDescription = "SELVANE VPN";
  shared->isEnabled = true;
  EXPECT_FALSE(complete([&](Completion c) { shared->saveToPreferences(c); }));
  EXPECT_TRUE(loadAll().empty());

  StatusRecorder recorder;
  shared->connection()->startVPNTunnel();
  // A start returns while still connecting. The status moves on to connected only when the loop
  // runs, and a stop likewise needs the loop to finish.
  EXPECT_EQ(shared->connection()->status(), NEVPNStatus::connecting);
  loop.runUntilIdle();
  EXPECT_EQ(shared->connection()->status(), NEVPNStatus::connected);
  shared->connection()->stopVPNTunnel();
  loop.runUntilIdle();
  EXPECT_EQ(shared->connection()->status(), NEVPNStatus::disconnected);
  std::vector<NEVPNStatus> statuses;
  for (const auto& [id, status] : recorder.seen) statuses.push_back(status);
  // The whole list is compared, so a repeated or missing post fails too. It is also the only check
  // that sees disconnecting, which has passed by the time the loop is idle.
  EXPECT_EQ(statuses, (std::vector<NEVPNStatus>{NEVPNStatus::connecting, NEVPNStatus::connected,
                                                NEVPNStatus::disconnecting, NEVPNStatus::disconnected}));

  restart();
  // The shared object is fetched again because the one above belongs to the instance before the
  // restart.
  auto reloaded = NEVPNManager::shared();
  EXPECT_FALSE(complete([&](Completion c) { reloaded->loadFromPreferences(c); }));
  auto saved = std::dynamic_pointer_cast<NEVPNProtocolIKEv2>(reloaded->protocolConfiguration);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->localIdentifier, "OpenVPN");
  EXPECT_EQ(saved->passwordReference, (Data{1, 2, 3}));
  EXPECT_EQ(reloaded->localizedDescription, "SELVANE VPN");
}

// A test can give a profile any status, even one outside the known six, and
// every connection object of that profile posts the change.
TEST_F(VpnFrameworkTest, ForcedStatusReachesEveryConnectionOfTheProfile) {
  auto manager = saveProfile("x", kOpenVpnExtensionBundleId, openVpnConfiguration("remote a"));
  auto other = loadAll()[0];
  StatusRecorder recorder;
  framework->forceStatus(*manager, static_cast<NEVPNStatus>(9));
  EXPECT_EQ(static_cast<int>(manager->connection()->status()), 9);
  EXPECT_EQ(static_cast<int>(other->connection()->status()), 9);
  // One post comes from each of the two connection objects, not one for the profile. No loop run
  // is needed before counting: with no queue given, the recorder has been called by the time
  // forceStatus returns.
  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(static_cast<int>(recorder.seen[0].second), 9);
}

// A profile file that cannot be understood is kept aside, never lost.
TEST_F(VpnFrameworkTest, CorruptProfileFileIsKeptAside) {
  saveProfile("x", kOpenVpnExtensionBundleId, openVpnConfiguration("remote a"));
  // The path is copied because the framework that supplies it is destroyed on the next line,
  // before the file is overwritten.
  const auto file = framework->profileFile();
  framework.reset();
  selvane::testing::writeFile(file, "{not json");
  // Capturing starts before the new instance exists, so a warning logged while it is being
  // constructed is caught as well.
  selvane::testing::LogCapture log;
  framework = std::make_unique<VpnFramework>(options());
  EXPECT_TRUE(loadAll().empty());
  EXPECT_TRUE(log.contains("⚠️")) << log.text();
  auto aside = file;
  // The suffix joins the file name with no separator: a file f becomes f.corrupt-1 in the same
  // folder.
  aside += ".corrupt-1";
  EXPECT_EQ(selvane::testing::readFile(aside), "{not json");
}

TEST(BundleTest, InfoDictionaryKeepsTypes) {
  // The main bundle is global and outlives this test, so a copy is kept here and put back at the
  // end for the tests that follow.
  const Bundle previous = Bundle::main();
  Bundle::setMain(Bundle({{"CFBundleDisplayName", std::string("Selvane")}, {"CFBundleName", std::int64_t{7}}}));
  EXPECT_EQ(std::get<std::string>(*Bundle::main().objectForInfoDictionaryKey("CFBundleDisplayName")), "Selvane");
  // The number 7 is stored under this key and stays a number; it is not turned into the text "7".
  EXPECT_FALSE(std::holds_alternative<std::string>(*Bundle::main().objectForInfoDictionaryKey("CFBundleName")));
  EXPECT_EQ(Bundle::main().objectForInfoDictionaryKey("missing"), std::nullopt);
  // The dictionary set above has no entry for an identifier, so the result is empty and not an
  // empty text.
  EXPECT_EQ(Bundle::main().bundleIdentifier(), std::nullopt);
  Bundle::setMain(previous);
  EXPECT_EQ(Bundle::main().bundleIdentifier(), "com.app.selvanevpnbh");
}

}  // namespace
}  // namespace selvane::netext
