#pragma once

// The devserver as the app's backend in tests of the app's pages: one process
// a suite, reached over HTTPS through its test CA; each test points the app's
// configuration at it and lets go of it afterwards.
#include <QCoreApplication>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/core/api/api_client.h"
#include "app/core/api/api_service.h"
#include "app/core/config/app_config.h"
#include "devserver/testing/devserver_process.h"
#include "platform/config/config_file.h"
#include "platform/http/http_client.h"
#include "tests/support/temp_dir.h"
#include "toolkit/host/tester.h"

namespace selvane::app::testing {

// A devserver that takes `token` as its API token. This build counts as the
// latest, so no update prompt stands over the pages under test.
inline std::unique_ptr<devserver::testing::DevServerProcess> startAppBackend(const std::string& token) {
  devserver::testing::DevServerOptions options;
  options.apiToken = token;
  options.extraArguments = {"--update-offer", "none"};
  auto server = std::make_unique<devserver::testing::DevServerProcess>(options);
  platform::http::trustCaCertificates(devserver::testing::DevServerProcess::caFile());
  return server;
}

// The app's configuration pointed at `server`: its built-in and backup
// addresses, the configuration file (written into `folder`) with `token`, and
// a fresh API service and client on them.
inline void connectApp(const devserver::testing::DevServerProcess& server, const std::string& token,
                       const std::filesystem::path& folder) {
  AppConfig::resetForTesting();
  AppConfig::Settings settings;
  settings.builtInPrimaryApiBaseUrl = server.httpsUrl();
  settings.backupApiBaseUrl1 = server.httpsUrl();
  settings.backupApiBaseUrl2 = server.httpsUrl();
  AppConfig::overrideSettings(settings);
  selvane::testing::writeFile(folder / "config.env",
                              "API_BASE_URL=" + server.httpsUrl() + "\nAPI_TOKEN_MOBILE=" + token + "\n");
  ui::Tester scratch;
  scratch.scheduler().run(platform::ConfigFile::load(folder / "config.env"));
  ApiService::resetInstance();
  ApiClient::resetInstance();
  ApiService::instance().initialize();
  scratch.scheduler().run(ApiClient::instance().initialize());
}

// Lets go of the backend after the app has gone.
inline void disconnectApp() {
  ApiService::resetInstance();
  ApiClient::resetInstance();
  platform::ConfigFile::unload();
  AppConfig::overrideSettings(std::nullopt);
  // The HTTP layer's network managers go with Qt's deferred deletes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace selvane::app::testing
