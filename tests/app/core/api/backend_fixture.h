/*
 * One devserver process serves a whole test suite through a static pointer, while SetUp rebuilds
 * the process-wide state around it before each test. It installs the folder, the fakes and the
 * settings first, loads the configuration file next and resets the API services last, so a test
 * starts them against its own setup. A test then runs futures on the shared loop and asks the
 * server which requests it recorded. TearDown lets leftover work finish before it takes the
 * configuration and the fakes away.
 */
#pragma once

// What the backend-client tests share: the devserver on loopback (HTTP and
// HTTPS with the test CA trusted), a virtual-time loop, a private data folder,
// a scripted secure store and identity service, a loaded configuration file
// pointing at the devserver, and fresh process-wide services.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <string>

#include "app/core/api/api_client.h"
#include "app/core/api/api_service.h"
#include "app/core/config/app_config.h"
#include "app/core/services/api_domain_service.h"
#include "devserver/testing/devserver_process.h"
#include "platform/config/config_file.h"
#include "platform/http/http_client.h"
#include "platform/identity/fake_identity.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/fake_secure_store.h"
#include "platform/storage/preferences.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::app::testing {

inline constexpr const char* kApiToken = "backend-test-token-7f3a";

class BackendFixture : public ::testing::Test {
 protected:
  using Json = nlohmann::ordered_json;

  static void SetUpTestSuite() {
    devserver::testing::DevServerOptions options;
    options.apiToken = kApiToken;
    server_ = new devserver::testing::DevServerProcess(options);
    // A function-local static is initialized once per process, so a second suite built on this
    // fixture starts its own server without registering the CA again.
    static const bool trusted = [] {
      platform::http::trustCaCertificates(devserver::testing::DevServerProcess::caFile());
      return true;
    }();
    (void)trusted;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    server().clearFaults();
    server().clearRequests();
    platform::DataFolder::use(dataDir.path() / "data");
    platform::Preferences::resetInstance();
    auto store = std::make_unique<platform::FakeSecureStore>();
    // The raw pointer is taken before the move hands over ownership. Tests may script the fake
    // through it until TearDown replaces the instance; the same holds for `identity`.
    secureStore = store.get();
    platform::SecureStore::overrideInstance(std::move(store));
    auto identityService = std::make_unique<platform::identity::FakeIdentityService>();
    identity = identityService.get();
    platform::identity::IdentityService::overrideInstance(std::move(identityService));
    AppConfig::resetForTesting();
    AppConfig::Settings settings;
    // Nothing of these tests may leave the machine.
    settings.builtInPrimaryApiBaseUrl = server().httpsUrl();
    settings.backupApiBaseUrl1 = server().httpsUrl();
    settings.backupApiBaseUrl2 = server().httpsUrl();
    settings.publicIpServices = {server().httpUrl() + "/ip/first", server().httpUrl() + "/ip/second",
                                 server().httpUrl() + "/ip/third"};
    AppConfig::overrideSettings(settings);
    loadConfig(server().httpsUrl(), kApiToken);
    ApiService::resetInstance();
    ApiClient::resetInstance();
    ApiDomainService::resetInstance();
  }

  void TearDown() override {
    // Work a test left pending still needs the fakes and the configuration, so it gets up to five
    // minutes of loop time before they go.
    loop.runUntilIdle(std::chrono::minutes(5));
    server().clearFaults();
    AppConfig::overrideSettings(std::nullopt);
    AppConfig::resetForTesting();
    platform::ConfigFile::unload();
    platform::SecureStore::overrideInstance(nullptr);
    platform::identity::IdentityService::overrideInstance(nullptr);
    platform::Preferences::resetInstance();
    // Objects released with deleteLater wait for an event loop to return; a null receiver delivers
    // their deletion here, for whichever object it was posted to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Writes and loads a configuration file; an empty value leaves its key out.
  void loadConfig(const std::string& baseUrl, const std::string& token) {
    std::string text;
    if (!baseUrl.empty()) text += "API_BASE_URL=" + baseUrl + "\n";
    if (!token.empty()) text += "API_TOKEN_MOBILE=" + token + "\n";
    text += "# backend tests\n";
    const auto file = dataDir.path() / ".env";
    selvane::testing::writeFile(file, text);
    loop.run(platform::ConfigFile::load(file));
  }


 public:
  static devserver::testing::DevServerProcess& server() { return *server_; }

 protected:

  // The last request the devserver received on `path`.
  Json lastRequest(const std::string& path) {
    // Later matches overwrite earlier ones. Without a match the result stays a null Json, for
    // which headerOf gives nullopt.
    Json found;
    for (const auto& r : server().requests()) {
      if (r["path"] == path) found = r;
    }
    return found;
  }
  int requestCount(const std::string& path) {
    int n = 0;
    for (const auto& r : server().requests()) n += r["path"] == path ? 1 : 0;
    return n;
  }
  static std::optional<std::string> headerOf(const Json& request, const std::string& name) {
    if (!request.is_object()) return std::nullopt;
    for (const auto& pair : request["headers"]) {
      if (platform::http::sameHeaderName(pair[0].get<std::string>(), name)) return pair[1].get<std::string>();
    }
    return std::nullopt;
  }

  // The failure of `future` (it must fail) as the given exception type.
  template <class E, class T>
  E failureOf(const async::Future<T>& future) {
    // A fatal ASSERT needs a function returning void, so this only records the failure, and the
    // throws below end the test when there is no E to return.
    EXPECT_TRUE(loop.runUntil([&] { return future.isCompleted(); }, std::chrono::hours(1)));
    try {
      future.get();
    } catch (const E& e) {
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "failed otherwise: " << e.what();
      throw;
    }
    ADD_FAILURE() << "did not fail";
    throw std::runtime_error("did not fail");
  }

  // Members are destroyed in reverse order, so the folder outlives the loop.
  selvane::testing::TempDir dataDir;
  async::VirtualScheduler loop;
  platform::FakeSecureStore* secureStore = nullptr;
  platform::identity::FakeIdentityService* identity = nullptr;

 private:
  static inline devserver::testing::DevServerProcess* server_ = nullptr;
};

}  // namespace selvane::app::testing
