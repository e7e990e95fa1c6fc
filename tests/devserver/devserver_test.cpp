// The local backend: its sample data, accounts and fault switches, reached
// through the project's own HTTP layer over loopback.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <set>

#include "devserver/account_store.h"
#include "devserver/backend.h"
#include "devserver/catalogue.h"
#include "devserver/testing/devserver_process.h"
#include "platform/http/http_client.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::devserver {
namespace {

using namespace std::chrono_literals;
using platform::http::Acceptance;
using platform::http::HttpClient;
using platform::http::HttpClientOptions;
using platform::http::HttpErrorKind;
using platform::http::HttpException;
using platform::http::HttpHeaders;
using platform::http::HttpResponse;
using testing::DevServerProcess;

class DevServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::DevServerOptions options;
    options.apiToken = "dev-api-token";
    server_ = new DevServerProcess(options);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server().clearFaults(); }
  void TearDown() override {
    server().clearFaults();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static DevServerProcess& server() { return *server_; }

  HttpClient client(std::string token = "dev-api-token") {
    HttpClientOptions options;
    options.baseUrl = server().httpsUrl();
    options.trustedCaFiles = {DevServerProcess::caFile()};
    options.acceptance = Acceptance::below400;
    options.connectTimeout = 10s;
    options.receiveTimeout = 30s;
    options.headers = HttpHeaders{{"Accept", "application/json"}};
    if (!token.empty()) options.headers.set("X-API-Token", token);
    return HttpClient(options);
  }

  HttpResponse answer(async::Future<HttpResponse> future) {
    EXPECT_TRUE(loop.runUntil([&] { return future.isCompleted(); }));
    try {
      return future.get();
    } catch (const HttpException& e) {
      if (e.response()) return *e.response();
      ADD_FAILURE() << e.what();
    }
    return {};
  }

  async::VirtualScheduler loop;

 private:
  static DevServerProcess* server_;
};

DevServerProcess* DevServerTest::server_ = nullptr;

bool isLoopbackAddress(const std::string& host) {
  QHostAddress address(QString::fromStdString(host));
  return !address.isNull() && address.isInSubnet(QHostAddress("127.0.0.0"), 8);
}

TEST_F(DevServerTest, CatalogueCoversEveryRegionAndFamilyOnLoopbackAddresses) {
  auto legacy = answer(client().get("/api/v1/list"));
  auto protocols = answer(client().get("/api/v1/servers/protocols"));
  ASSERT_EQ(legacy.statusCode, 200);
  ASSERT_TRUE(legacy.body.is_array());
  ASSERT_TRUE(protocols.body["data"].is_array());
  EXPECT_GE(legacy.body.size(), 60u);
  EXPECT_EQ(protocols.body["data"].size(), legacy.body.size());

  std::set<std::string> types;
  int relays = 0;
  for (const auto& row : legacy.body) {
    types.insert(row["vpn_protocol_type"].get<std::string>());
    EXPECT_TRUE(isLoopbackAddress(row["ip"].get<std::string>())) << row["ip"];
    if (row.contains("relay")) {
      ++relays;
      EXPECT_TRUE(isLoopbackAddress(row["relay"]["host"].get<std::string>()));
    }
    if (row.contains("relay_backups")) {
      for (const auto& backup : row["relay_backups"]) EXPECT_TRUE(isLoopbackAddress(backup["host"].get<std::string>()));
    }
  }
  for (const char* type : {"openvpn", "wireguard", "openconnect", "vless", "vmess", "trojan", "v2ray", "oneconnect"}) {
    EXPECT_TRUE(types.count(type)) << type;
  }
  EXPECT_GT(relays, 0);

  std::set<std::string> regions;
  const auto catalogue = Catalogue::generate(64);
  for (const auto& node : catalogue.nodes()) regions.insert(node.region);
  EXPECT_EQ(regions, (std::set<std::string>{"apac", "mea", "na", "oc", "eu", "sa", "other"}));

  // The protocol rows name what a node offers in all three ways.
  bool supported = false, listed = false, config = false;
  for (const auto& row : protocols.body["data"]) {
    supported |= row.contains("supported_protocols");
    listed |= row.contains("protocols");
    config |= row.contains("protocol_config");
    EXPECT_TRUE(row.contains("v2ray_share_url"));
  }
  EXPECT_TRUE(supported && listed && config);
}

TEST_F(DevServerTest, GeneratorMakesLargeCataloguesOnStandardOutput) {
  const auto catalogue = Catalogue::generate(10000);
  ASSERT_EQ(catalogue.nodes().size(), 10000u);
  std::set<std::string> addresses;
  for (const auto& node : catalogue.nodes()) {
    EXPECT_TRUE(isLoopbackAddress(node.ip)) << node.ip;
    addresses.insert(node.ip);
  }
  EXPECT_EQ(addresses.size(), 10000u);
  EXPECT_EQ(Catalogue::generate(70).legacyRows(), Catalogue::generate(70).legacyRows());

  QProcess generator;
  generator.start(SELVANE_DEVSERVER_EXECUTABLE, {"--generate-catalogue", "120", "--form", "legacy"});
  ASSERT_TRUE(generator.waitForFinished(60000));
  auto rows = Json::parse(generator.readAllStandardOutput().toStdString());
  EXPECT_EQ(rows.size(), 120u);
  // A gateway's certificate pin is the running server's (this process may
  // have started one); the generator has none, so the pins are left out.
  auto expected = Catalogue::generate(120).legacyRows();
  for (auto* list : {&rows, &expected}) {
    for (auto& row : *list) row.erase("oc_servercert");
  }
  EXPECT_EQ(rows, expected);
}

TEST_F(DevServerTest, ApiTokenIsRequiredExceptOnTheProbePath) {
  EXPECT_EQ(answer(client("").get("/api/v1/list")).statusCode, 401);
  EXPECT_EQ(answer(client("wrong").get("/api/v1/list")).statusCode, 401);
  EXPECT_EQ(answer(client("").get("/api/v1/ping")).statusCode, 200);
}

TEST_F(DevServerTest, NodeConfigurationsAndConnectionMaterial) {
  auto c = client();
  const auto catalogue = Catalogue::generate(64);
  for (const auto& node : catalogue.nodes()) {
    if (node.id > 12) break;
    auto config = answer(c.get("/api/v1/get", {{"id", std::to_string(node.id)}}));
    ASSERT_EQ(config.statusCode, 200);
    const std::string text = config.body.is_string() ? config.body.get<std::string>()
                                                     : config.body.value("config", std::string());
    if (node.protocolType == "wireguard") {
      EXPECT_NE(text.find("[Interface]"), std::string::npos);
      EXPECT_NE(text.find("[Peer]"), std::string::npos);
    } else if (node.protocolType == "openvpn" || node.protocolType == "oneconnect") {
      EXPECT_NE(text.find("remote " + node.ip), std::string::npos);
    } else {
      EXPECT_TRUE(config.body.contains("error")) << node.protocolType;
    }
  }
  EXPECT_EQ(answer(c.get("/api/v1/get", {{"id", "99999"}})).statusCode, 404);

  // A REALITY node: the guest material carries its credentials; signed-in use needs a session.
  const Node* reality = nullptr;
  for (const auto& node : catalogue.nodes()) {
    if (node.family == "vless-reality" && node.relayHost) reality = &node;
  }
  ASSERT_NE(reality, nullptr);
  const std::string base = "/api/v1/servers/" + std::to_string(reality->id);
  auto guest = answer(c.get(base + "/guest-connection"));
  ASSERT_EQ(guest.statusCode, 200);
  EXPECT_EQ(guest.body["data"]["v2ray_security"], "reality");
  EXPECT_FALSE(guest.body["data"]["v2ray_uuid"].get<std::string>().empty());
  EXPECT_TRUE(guest.body["data"]["relay"].is_object());
  EXPECT_EQ(answer(c.get(base + "/connection")).statusCode, 401);

  auto login = answer(c.post("/api/v1/auth/login", Json{{"email", Backend::kDemoEmail}, {"password", demoPassword()}}));
  ASSERT_EQ(login.statusCode, 200);
  const std::string token = login.body["data"]["token"];
  auto signedIn = answer(c.get(base + "/connection", {}, HttpHeaders{{"Authorization", "Bearer " + token}}));
  ASSERT_EQ(signedIn.statusCode, 200);
  EXPECT_NE(signedIn.body["data"]["v2ray_uuid"], guest.body["data"]["v2ray_uuid"]);
}

TEST_F(DevServerTest, AccountsSignUpSignInResetSyncAndDelete) {
  auto c = client();
  const std::string email = "new-user@selvane.test";
  auto created = answer(c.post("/api/v1/auth/register",
                               Json{{"name", "New User"}, {"email", email}, {"password", "long-enough-1"}}));
  ASSERT_EQ(created.statusCode, 201);
  const auto user = created.body["data"]["user"];
  EXPECT_TRUE(user["id"].is_string());
  EXPECT_EQ(user["provider"], "email");
  EXPECT_FALSE(created.body["data"]["token"].get<std::string>().empty());

  auto taken = answer(c.post("/api/v1/auth/register",
                             Json{{"name", "Again"}, {"email", email}, {"password", "long-enough-1"}}));
  EXPECT_EQ(taken.statusCode, 422);
  EXPECT_EQ(taken.body["errors"]["email"][0], "The email has already been taken.");
  auto weak = answer(c.post("/api/v1/auth/register", Json{{"name", "W"}, {"email", "w@selvane.test"}, {"password", "short"}}));
  EXPECT_EQ(weak.statusCode, 422);
  EXPECT_TRUE(weak.body["errors"].contains("password"));

  auto wrong = answer(c.post("/api/v1/auth/login", Json{{"email", email}, {"password", "not-it"}}));
  EXPECT_EQ(wrong.statusCode, 401);
  EXPECT_EQ(wrong.body["message"], "Invalid email or password.");
  auto signedIn = answer(c.post("/api/v1/auth/login", Json{{"email", email}, {"password", "long-enough-1"}}));
  ASSERT_EQ(signedIn.statusCode, 200);
  const std::string token = signedIn.body["data"]["token"];

  auto reset = answer(c.post("/api/v1/auth/password-reset", Json{{"email", email}}));
  EXPECT_EQ(reset.body["success"], true);
  EXPECT_EQ(answer(c.post("/api/v1/auth/password-reset", Json{{"email", "nobody@selvane.test"}})).body["message"],
            reset.body["message"]);

  auto synced = answer(c.post("/api/v1/auth/sync", Json{{"id", "uid-google-1"},
                                                        {"email", "g@selvane.test"},
                                                        {"name", "G"},
                                                        {"provider", "google"}}));
  EXPECT_EQ(synced.body["data"]["user"]["id"], "uid-google-1");

  const std::string path = "/api/v1/user/account/" + user["id"].get<std::string>();
  const Json confirm{{"confirm", "YES"}};
  EXPECT_EQ(answer(c.del(path, confirm)).statusCode, 401);
  EXPECT_EQ(answer(c.del(path, confirm, HttpHeaders{{"Authorization", "Bearer idtoken-uid-google-1"}})).statusCode, 403);
  EXPECT_EQ(answer(c.del(path, Json{{"confirm", "no"}}, HttpHeaders{{"Authorization", "Bearer " + token}})).statusCode,
            422);
  auto deleted = answer(c.del(path, confirm, HttpHeaders{{"Authorization", "Bearer " + token}}));
  EXPECT_EQ(deleted.statusCode, 200);
  EXPECT_EQ(deleted.body["success"], true);
  // Deleting it again with the token it had: not found, as a real backend answers.
  auto again = answer(c.del(path, confirm, HttpHeaders{{"Authorization", "Bearer " + token}}));
  EXPECT_EQ(again.statusCode, 404);
  EXPECT_EQ(again.body["message"], "User not found");
  // Its sessions went with it: they open nothing else.
  EXPECT_EQ(answer(c.get("/api/v1/servers/1/connection", {},
                         HttpHeaders{{"Authorization", "Bearer " + token}}))
                .statusCode,
            401);
  EXPECT_EQ(answer(c.post("/api/v1/auth/login", Json{{"email", email}, {"password", "long-enough-1"}})).statusCode, 401);
  EXPECT_EQ(answer(c.del(path, confirm)).statusCode, 401);
  EXPECT_EQ(answer(c.del(path, confirm, HttpHeaders{{"Authorization", "Bearer never-issued"}})).statusCode, 401);
  const std::string googlePath = "/api/v1/user/account/uid-google-1";
  const HttpHeaders google{{"Authorization", "Bearer idtoken-uid-google-1"}};
  EXPECT_EQ(answer(c.del(googlePath, confirm, google)).statusCode, 200);
  EXPECT_EQ(answer(c.del(googlePath, confirm, google)).statusCode, 404);
}

TEST(AccountStoreTest, PasswordsAreStoredOnlyAsSaltedHashes) {
  selvane::testing::TempDir dir;
  const auto file = (dir / "accounts.sqlite").string();
  {
    AccountStore store(file, 1000);
    store.createUser("a@selvane.test", "same-password-1", "A");
    store.createUser("b@selvane.test", "same-password-1", "B");
    EXPECT_TRUE(store.checkPassword("a@selvane.test", "same-password-1"));
    EXPECT_FALSE(store.checkPassword("a@selvane.test", "same-password-2"));
    EXPECT_FALSE(store.checkPassword("nobody@selvane.test", "same-password-1"));
    const auto token = store.issueToken(store.findByEmail("a@selvane.test")->id);
    EXPECT_EQ(store.userForBearer(token)->email, "a@selvane.test");
    EXPECT_FALSE(store.userForBearer(token + "x"));
  }
  const std::string raw = selvane::testing::readFile(file);
  EXPECT_EQ(raw.find("same-password-1"), std::string::npos);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT password_salt, password_hash FROM users ORDER BY id", -1, &stmt, nullptr);
  std::vector<std::pair<std::string, std::string>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                      reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].first, rows[1].first);
  EXPECT_NE(rows[0].second, rows[1].second);
}

TEST_F(DevServerTest, FaultSwitchesChangeAnswersForAGivenNumberOfRequests) {
  auto c = client();
  server().addFault({{"path", "/api/v1/list"}, {"status", 503}, {"times", 2}});
  EXPECT_EQ(answer(c.get("/api/v1/list")).statusCode, 503);
  EXPECT_EQ(answer(c.get("/api/v1/list")).statusCode, 503);
  EXPECT_EQ(answer(c.get("/api/v1/list")).statusCode, 200);

  server().addFault({{"path", "/api/v1/get-ad-ids"}, {"retry_after", "7"}, {"times", 1}});
  auto limited = answer(c.get("/api/v1/get-ad-ids"));
  EXPECT_EQ(limited.statusCode, 429);
  EXPECT_EQ(limited.headers.get("Retry-After"), "7");

  server().addFault({{"path", "/api/v1/servers/*"}, {"malformed", true}, {"times", 1}});
  auto malformed = c.get("/api/v1/servers/protocols");
  loop.runUntil([&] { return malformed.isCompleted(); });
  try {
    malformed.get();
    ADD_FAILURE() << "a malformed body was decoded";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.cause()->typeName(), "FormatException");
  }

  server().addFault({{"path", "/api/v1/ping"}, {"delay_ms", 1200}, {"times", 1}});
  const auto started = loop.now();
  EXPECT_EQ(answer(c.get("/api/v1/ping")).statusCode, 200);
  // Virtual time follows the real clock while the answer is awaited.
  EXPECT_GE(loop.now() - started, 1000ms);

  server().addFault({{"path", "/api/v1/ping"}, {"drop", true}});
  auto dropped = c.get("/api/v1/ping");
  loop.runUntil([&] { return dropped.isCompleted(); });
  try {
    dropped.get();
    ADD_FAILURE() << "a dropped connection answered";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::connectionError);
  }

  EXPECT_EQ(server().call("POST", "/__admin/faults", R"({"status": 503})").status, 400);
}

TEST_F(DevServerTest, AppSettingsEndpointsAnswerWhatTheAppReads) {
  auto c = client();
  auto ids = answer(c.get("/api/v1/get-ad-ids"));
  for (const char* key : {"abi", "ibi", "aii", "iii", "ani", "ini", "aai", "iai"}) EXPECT_TRUE(ids.body[key].is_string());
  EXPECT_TRUE(answer(c.get("/api/v1/get-ad-settings")).body["ads_enabled"].is_boolean());
  EXPECT_TRUE(answer(c.get("/api/v1/get-notification-settings")).body["notifications_enabled"].is_boolean());
  auto older = answer(c.get("/api/v1/app/update-info", {{"platform", "ios"}, {"version", "3.0.0"}}));
  EXPECT_EQ(older.body["data"]["update_available"], true);
  auto newest = answer(c.get("/api/v1/app/update-info", {{"platform", "ios"}, {"version", "3.1.0"}}));
  EXPECT_EQ(newest.body["data"]["update_available"], false);
  EXPECT_EQ(answer(c.get("/api/v1/request-ip")).body["value"], "127.0.0.1");
  EXPECT_EQ(answer(c.post("/api/v1/register-fcm", Json{{"token", "t"}, {"device_id", "d"}, {"platform", "ios"}})).statusCode,
            200);
  auto inbox = answer(c.get("/api/v1/notifications/user/1"));
  EXPECT_EQ(inbox.body["success"], true);
  EXPECT_TRUE(inbox.body["data"]["notifications"].is_array());
  // The three public-IP lookups, each in its own shape.
  EXPECT_EQ(answer(c.get("/ip/first/json")).body["country"], "SG");
  EXPECT_TRUE(answer(c.get("/ip/second/")).body["connection"].is_object());
  EXPECT_EQ(answer(c.get("/ip/third/json/")).body["countryCode"], "SG");
}

}  // namespace
}  // namespace selvane::devserver
