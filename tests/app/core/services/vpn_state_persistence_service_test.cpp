// The saved connection: round trips through a real preferences file and a
// scripted secure store, migration of the older form, and that no credential
// ever reaches the preferences file.
#include "app/core/services/vpn_state_persistence_service.h"

#include <gtest/gtest.h>

#include "platform/storage/fake_secure_store.h"
#include "platform/storage/preferences.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

using namespace selvane::app;
using namespace std::chrono_literals;
using selvane::async::VirtualScheduler;
using selvane::platform::DateTime;
using selvane::platform::FakeSecureStore;
using selvane::platform::Preferences;
using selvane::testing::LogCapture;
using selvane::testing::readFile;
using selvane::testing::TempDir;
using Json = nlohmann::ordered_json;

namespace {

// Each entry is a value that a test looks for as plain text, so it must not occur in an ordinary
// field such as the name, country or relay host. nodeWithCredentials uses the entries by index, so
// their order matters too.
const char* kSecrets[] = {"alice-user", "s3cret-pass", "6f1c1b84-uuid", "oc-bob", "oc-hunter2", "embedded-ovpn"};

// Builds a node in which each kSecrets entry sits in one credential field, the last one nested
// inside provider_payload. The id is also the key under which the node's secrets are filed, so
// tests pass different ids to keep nodes apart.
VpnServer nodeWithCredentials(const std::string& id = "42") {
  return VpnServer::fromJson(Json{{"id", id},
                                  {"name", "Tokyo 3"},
                                  {"country", "Japan"},
                                  {"ip", "127.0.0.42"},
                                  {"vpn_username", kSecrets[0]},
                                  {"vpn_password", kSecrets[1]},
                                  {"v2ray_uuid", kSecrets[2]},
                                  {"oc_username", kSecrets[3]},
                                  {"oc_password", kSecrets[4]},
                                  {"provider_payload", {{"ovpnConfiguration", kSecrets[5]}}},
                                  {"relay", {{"host", "[2001:db8::2]"}, {"port", 443}}}});
}

// The service gets raw pointers to both stores, so it is declared after them and destroyed before
// them. The preferences are a real file in dir, which lets a test read the bytes on disk as well
// as ask the store.
class PersistenceTest : public ::testing::Test {
 protected:
  VirtualScheduler loop;
  TempDir dir;
  std::unique_ptr<Preferences> prefs = std::make_unique<Preferences>(dir / "preferences.json");
  FakeSecureStore secure;
  std::unique_ptr<VpnStatePersistenceService> service =
      std::make_unique<VpnStatePersistenceService>(prefs.get(), &secure);

  // The app starts again: new stores read what the old ones left.
  void restart() {
    // The service goes first because it holds a pointer to the preferences object that the next
    // line destroys. The secure store is kept as it is, so its contents outlive the restart.
    service.reset();
    prefs = std::make_unique<Preferences>(dir / "preferences.json");
    service = std::make_unique<VpnStatePersistenceService>(prefs.get(), &secure);
  }
  // All secrets live under one key as a JSON object whose members are node ids. A missing entry
  // reads as an empty object, so a test can call contains() without a check first. The result is a
  // copy: indexing an id that is not there changes nothing in the store.
  Json secretsObject() {
    auto it = secure.contents().find(VpnStatePersistenceService::kSecretsKey);
    return it == secure.contents().end() ? Json::object() : Json::parse(it->second);
  }
  // Searches for the values, not the member names, so a credential is found wherever it turns up
  // in the text, even in a field nobody thought of.
  void expectNoCredentialIn(const std::string& text) {
    for (const char* secret : kSecrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
};

}  // namespace

TEST_F(PersistenceTest, ASavedConnectionSurvivesARestartWithItsCredentials) {
  // The start lies 90 seconds back and the duration is given as 90000 ms. They are separate
  // values, and each must come back by itself.
  const DateTime started = DateTime::now().subtract(90s);
  loop.run(service->saveVpnState(true, nodeWithCredentials(), started, 90000ms));
  restart();
  const SavedVpnState saved = loop.run(service->loadVpnState());
  EXPECT_TRUE(saved.isConnected);
  ASSERT_TRUE(saved.server);
  // Comparing the whole JSON covers the ordinary fields and the credentials together, so it holds
  // only if the load joins the secrets back into the node read from the preferences.
  EXPECT_EQ(saved.server->toJson(), nodeWithCredentials().toJson());
  EXPECT_EQ(saved.server->relay->host, "[2001:db8::2]");
  ASSERT_TRUE(saved.startTime);
  EXPECT_EQ(saved.startTime->millisecondsSinceEpoch(), started.millisecondsSinceEpoch());
  EXPECT_FALSE(saved.startTime->isUtc());
  EXPECT_EQ(saved.connectionDuration, 90000ms);

  const std::string file = readFile(dir / "preferences.json");
  expectNoCredentialIn(file);
  // The member names must be gone as well as the values: an empty vpn_password left in the stored
  // node would pass the text search above but fail here.
  const Json stored = Json::parse(*prefs->getString(VpnStatePersistenceService::kServerKey));
  for (const char* member : {"vpn_username", "vpn_password", "v2ray_uuid", "oc_username", "oc_password",
                             "provider_payload"}) {
    EXPECT_FALSE(stored.contains(member)) << member;
  }
  EXPECT_EQ(secretsObject()["42"]["vpn_password"], kSecrets[1]);
  EXPECT_EQ(secretsObject()["42"]["provider_payload"]["ovpnConfiguration"], kSecrets[5]);
}

TEST_F(PersistenceTest, TheConfigUrlShareLinkIsKeptInTheSecureStoreOnly) {
  // The link has the uuid inside it, so it is a credential as a whole and belongs with the node's
  // other secrets.
  const std::string link = "vless://6f1c1b84-uuid@127.0.0.42:443?security=reality#Tokyo";
  Json row = nodeWithCredentials().toJson();
  row["config_url"] = link;
  loop.run(service->saveVpnState(true, VpnServer::fromJson(row), DateTime::now(), 0ms));
  EXPECT_EQ(readFile(dir / "preferences.json").find("vless://"), std::string::npos);
  EXPECT_EQ(secretsObject()["42"]["config_url"], link);
  restart();
  const SavedVpnState saved = loop.run(service->loadVpnState());
  ASSERT_TRUE(saved.server);
  EXPECT_EQ(saved.server->configUrl, link);

  // A record saved before keeps the link in the preferences: the next load moves it.
  Json old = Json::parse(*prefs->getString(VpnStatePersistenceService::kServerKey));
  old["config_url"] = link;
  loop.run(prefs->setString(VpnStatePersistenceService::kServerKey, old.dump()));
  Json secrets = secretsObject();
  // Only the link is taken out of the secure entry. The other secrets stay, which gives the mixed
  // state where one credential is still in the preferences and the rest have already moved.
  secrets["42"].erase("config_url");
  loop.run(secure.write(VpnStatePersistenceService::kSecretsKey, secrets.dump()));
  restart();
  // Loading also writes here: it returns the link to the caller, removes it from the preferences
  // file and adds it to the secure entry.
  const SavedVpnState again = loop.run(service->loadVpnState());
  ASSERT_TRUE(again.server);
  EXPECT_EQ(again.server->configUrl, link);
  EXPECT_EQ(readFile(dir / "preferences.json").find("vless://"), std::string::npos);
  EXPECT_EQ(secretsObject()["42"]["config_url"], link);
  // The move has to merge into the entry for node 42. Replacing the entry with the link alone
  // would lose the password stored there earlier.
  EXPECT_EQ(secretsObject()["42"]["vpn_password"], kSecrets[1]);
}

TEST_F(PersistenceTest, NothingStoredLoadsAsDisconnected) {
  const SavedVpnState saved = loop.run(service->loadVpnState());
  EXPECT_FALSE(saved.isConnected);
  EXPECT_FALSE(saved.server);
  EXPECT_FALSE(saved.startTime);
  EXPECT_FALSE(saved.connectionDuration);
}

TEST_F(PersistenceTest, ARealityNodeStoresNoSecretsAndDropsAnOlderEntry) {
  loop.run(service->saveVpnState(true, nodeWithCredentials()));
  ASSERT_TRUE(secretsObject().contains("42"));
  // The account name and password are not reset below, so the reality setting must be enough to
  // keep them from being stored. Only the optional credentials are taken away by hand.
  VpnServer reality = nodeWithCredentials();
  reality.v2raySecurity = "reality";
  reality.ocUsername.reset();
  reality.ocPassword.reset();
  reality.providerPayload.reset();
  // Same id as the first save, so it is not enough to write no secrets: the entry left under 42
  // has to be removed.
  loop.run(service->saveVpnState(false, reality));
  EXPECT_FALSE(secretsObject().contains("42"));
  const Json stored = Json::parse(*prefs->getString(VpnStatePersistenceService::kServerKey));
  EXPECT_FALSE(stored.contains("vpn_username"));  // even the empty ones go
  const auto saved = loop.run(service->loadVpnState());
  EXPECT_FALSE(saved.isConnected);
  EXPECT_EQ(saved.server->vpnUsername, "");
}

TEST_F(PersistenceTest, AnOlderFormIsMigratedOnTheFirstLoad) {
  // The older form is written straight into the preferences, past the service: the flag and the
  // complete node, credentials included. Nothing is in the secure store yet.
  loop.run(prefs->setBool(VpnStatePersistenceService::kConnectedKey, true));
  loop.run(prefs->setString(VpnStatePersistenceService::kServerKey, nodeWithCredentials("7").toJson().dump()));
  const auto first = loop.run(service->loadVpnState());
  ASSERT_TRUE(first.server);
  EXPECT_EQ(first.server->vpnPassword, kSecrets[1]);
  expectNoCredentialIn(readFile(dir / "preferences.json"));
  EXPECT_EQ(secretsObject()["7"]["vpn_username"], kSecrets[0]);

  // The second load finds only the new form, the stripped node and its secrets, and must give the
  // same node as the load that migrated it.
  restart();
  const auto second = loop.run(service->loadVpnState());
  EXPECT_EQ(second.server->toJson(), first.server->toJson());
}

TEST_F(PersistenceTest, ClearingRemovesOnlyTheClearedNodesSecrets) {
  loop.run(service->saveVpnState(true, nodeWithCredentials("1")));
  // Saving node 2 replaces node 1 as the saved connection but leaves node 1's secrets alone. The
  // clear then drops the secrets of the node saved at that moment, which is node 2.
  loop.run(service->saveVpnState(true, nodeWithCredentials("2")));
  loop.run(service->clearVpnState());
  EXPECT_TRUE(secretsObject().contains("1"));
  EXPECT_FALSE(secretsObject().contains("2"));
  for (const char* key : {VpnStatePersistenceService::kConnectedKey, VpnStatePersistenceService::kServerKey,
                          VpnStatePersistenceService::kStartTimeKey, VpnStatePersistenceService::kDurationKey}) {
    EXPECT_FALSE(prefs->containsKey(key)) << key;
  }
  // A broken secure store does not stop the clear.
  loop.run(service->saveVpnState(true, nodeWithCredentials("3"), DateTime::now()));
  secure.failAll("keyring locked");
  loop.run(service->clearVpnState());
  EXPECT_FALSE(prefs->containsKey(VpnStatePersistenceService::kServerKey));
}

TEST_F(PersistenceTest, ASecureStoreThatFailsKeepsCredentialsOutOfThePreferences) {
  secure.failAll("no keyring");
  // The capture starts before the save, so whatever the failing store causes to be logged is
  // searched for credentials too.
  LogCapture log;
  loop.run(service->saveVpnState(true, nodeWithCredentials()));
  expectNoCredentialIn(readFile(dir / "preferences.json"));
  expectNoCredentialIn(log.text());
  // The store works again before the load. The empty password therefore shows that the secret was
  // not written, not that it could not be read.
  secure.failAll(std::nullopt);
  const auto saved = loop.run(service->loadVpnState());
  ASSERT_TRUE(saved.server);
  EXPECT_EQ(saved.server->vpnPassword, "");  // gone with the session, never on disk
}

TEST_F(PersistenceTest, MalformedStoredValuesGiveNoNodeButTheRest) {
  secure.seed(VpnStatePersistenceService::kSecretsKey, "[not an object");
  // The first text does not parse, the next two parse but are not objects, and the last is an
  // object whose id and ip are numbers. The secrets entry is malformed in each pass as well.
  const std::vector<std::string> bad = {"{oops", "[1, 2]", "\"text\"", R"({"id": 1, "ip": 5})"};
  for (const auto& text : bad) {
    loop.run(prefs->setBool(VpnStatePersistenceService::kConnectedKey, true));
    loop.run(prefs->setString(VpnStatePersistenceService::kServerKey, text));
    loop.run(prefs->setInt(VpnStatePersistenceService::kStartTimeKey, INT64_MAX));
    // Each stored value is judged by itself: a bad node or start time comes back empty, while the
    // connected flag is still reported as true.
    const auto saved = loop.run(service->loadVpnState());
    EXPECT_TRUE(saved.isConnected) << text;
    EXPECT_FALSE(saved.server) << text;
    EXPECT_FALSE(saved.startTime) << text;  // beyond any clock
  }
}

TEST_F(PersistenceTest, SavesAndClearsRunInTheOrderTheyWereCalled) {
  // The delay keeps the first save waiting on the secure store while the other two calls are
  // already made. Without it the calls might come out in order by luck.
  secure.setLatency(200ms);  // every secure-store answer comes late
  auto save = service->saveVpnState(true, nodeWithCredentials("9"), DateTime::now());
  auto clear = service->clearVpnState();
  auto saveAgain = service->saveVpnState(false, nodeWithCredentials("10"));
  // Only the last call is waited for. The two before it must be complete by then, because calls
  // are queued.
  loop.run(saveAgain);
  EXPECT_TRUE(save.isCompleted());
  EXPECT_TRUE(clear.isCompleted());
  // The clear ran after the first save had finished, so node 9's secrets are
  // gone and node 10's are the only ones left.
  EXPECT_EQ(secretsObject().size(), 1u);
  EXPECT_TRUE(secretsObject().contains("10"));
  // The first save stored a start time and the last one gave none, so a key found here would be
  // left over from the first.
  EXPECT_FALSE(prefs->containsKey(VpnStatePersistenceService::kStartTimeKey));
  EXPECT_EQ(prefs->getBool(VpnStatePersistenceService::kConnectedKey), false);
}

TEST_F(PersistenceTest, APreferenceFailureReachesTheCallerAndTheQueueGoesOn) {
  prefs->refuseWrites("disk full");
  auto refused = service->saveVpnState(true, nodeWithCredentials());
  // The refusal stays on until the save has completed, since lifting it earlier could let the
  // write succeed. The failure is kept in the result and thrown by get() below.
  loop.runUntil([&] { return refused.isCompleted(); });
  prefs->refuseWrites(std::nullopt);
  EXPECT_ANY_THROW(refused.get());
  // One failed call must not block those queued behind it, so the same save now goes through.
  loop.run(service->saveVpnState(true, nodeWithCredentials()));
  EXPECT_EQ(prefs->getBool(VpnStatePersistenceService::kConnectedKey), true);
}
