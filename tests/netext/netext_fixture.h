#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "netext/error.h"
#include "netext/ne_vpn_manager.h"
#include "netext/vpn_framework.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/fake_secure_store.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::netext::testing {

// A private data folder, the virtual loop, a scripted secure store and a
// framework instance on that folder. `restart()` stands for an app restart:
// a new framework instance on the same folder and secure store.
class NetextTest : public ::testing::Test {
 protected:
  NetextTest() {
    platform::DataFolder::use(dir.path());
    loop.setRealTimeLimit(std::chrono::seconds(30));
    framework = std::make_unique<VpnFramework>(options());
  }

  ~NetextTest() override {
    if (framework) {
      auto ended = framework->stopAllTunnels();
      loop.runUntil([&] { return ended.isCompleted(); }, std::chrono::seconds(30));
    }
    framework.reset();
  }

  VpnFramework::Options options() {
    VpnFramework::Options o;
    o.dataFolder = dir.path();
    o.secureStore = &secure;
    // The scripted extensions: these tests drive scenarios, not real engines.
    o.simulatedTunnels = true;
    return o;
  }

  void restart() {
    framework.reset();
    framework = std::make_unique<VpnFramework>(options());
    loop.run(framework->ready());
  }

  // Runs a completion-style call to its end; its error, if any.
  std::optional<Error> complete(const std::function<void(Completion)>& call) {
    bool done = false;
    std::optional<Error> result;
    call([&](const std::optional<Error>& error) {
      EXPECT_FALSE(done) << "completion called twice";
      result = error;
      done = true;
    });
    EXPECT_TRUE(loop.runUntil([&] { return done; })) << "completion never called";
    return result;
  }

  NETunnelProviderManager::ManagerList loadAll() {
    bool done = false;
    NETunnelProviderManager::ManagerList managers;
    NETunnelProviderManager::loadAllFromPreferences([&](const auto& list, const auto& error) {
      EXPECT_FALSE(error.has_value()) << (error ? error->localizedDescription() : "");
      if (list) managers = *list;
      done = true;
    });
    EXPECT_TRUE(loop.runUntil([&] { return done; }));
    return managers;
  }

  template <class T>
  T run(const async::Future<T>& future) {
    return loop.run(future, std::chrono::seconds(60));
  }

  // A saved tunnel-provider profile for `bundleId`.
  std::shared_ptr<NETunnelProviderManager> saveProfile(const std::string& description, const std::string& bundleId,
                                                       ProviderConfiguration configuration) {
    auto manager = NETunnelProviderManager::create();
    auto protocol = std::make_shared<NETunnelProviderProtocol>();
    protocol->providerBundleIdentifier = bundleId;
    protocol->serverAddress = "vpn.example.test";
    protocol->providerConfiguration = std::move(configuration);
    manager->protocolConfiguration = protocol;
    manager->localizedDescription = description;
    manager->isEnabled = true;
    auto error = complete([&](Completion c) { manager->saveToPreferences(c); });
    EXPECT_FALSE(error.has_value()) << (error ? error->localizedDescription() : "");
    return manager;
  }

  selvane::testing::TempDir dir;
  async::VirtualScheduler loop;
  platform::FakeSecureStore secure;
  std::unique_ptr<VpnFramework> framework;
};

}  // namespace selvane::netext::testing
