// The providers over the process-wide services: the node list from the local
// backend, the public-IP lookup with its three tries, and the connection
// state that a new watcher sees at once.
#include <gtest/gtest.h>

#include "app/core/providers/app_providers.h"
#include "app/core/services/server_selection.h"
#include "app/core/services/vpn_service.h"
#include "tests/app/core/api/backend_fixture.h"
#include "tests/support/log_capture.h"

namespace selvane::app {
namespace {

using Json = nlohmann::ordered_json;

class AppProvidersTest : public testing::BackendFixture {};

TEST_F(AppProvidersTest, ServersProviderLoadsTheCatalogueAndLogsItsCount) {
  // The capture has to exist before the first read, since that read starts the load and its
  // "Fetching" line would otherwise be missed.
  selvane::testing::LogCapture log;
  state::ProviderContainer container;
  // The loop has not run yet, so nothing can have completed and the state must still be loading.
  EXPECT_TRUE(container.read(serversProvider).isLoading());
  auto servers = loop.run(container.read(serversProvider.future()));
  EXPECT_FALSE(servers.empty());
  EXPECT_TRUE(log.contains("🌐 Fetching servers from API..."));
  // The expected count comes from the loaded list, so the test does not depend on the size of the
  // backend's catalogue.
  EXPECT_TRUE(log.contains("✅ Successfully loaded " + std::to_string(servers.size()) + " servers"));
}

TEST_F(AppProvidersTest, TheLoadedCatalogueIsHeldOnceAndShared) {
  state::ProviderContainer container;
  const ServerList loaded = loop.run(container.read(serversProvider.future()));
  ASSERT_FALSE(loaded.empty());
  // Its state, the pages' shared list and any copy of the list are one set of records.
  const std::vector<VpnServer>* records = &loaded.records();
  // Addresses are compared, not contents: a second list with equal records would pass a comparison
  // by value but fail this one.
  EXPECT_EQ(&container.read(serversProvider).valueOrNull()->records(), records);
  EXPECT_EQ(container.read(sharedServersProvider).get(), records);
  const ServerList copy = loaded;
  EXPECT_EQ(&copy[0], &loaded[0]);
}

TEST_F(AppProvidersTest, ServersProviderFailsWithTheLoadErrorAndKeepsIt) {
  // The fault must be in place before the provider is first read. The wildcard covers whichever
  // path under /api/v1/ the load asks for.
  server().addFault(Json{{"path", "/api/v1/*"}, {"status", 503}});
  selvane::testing::LogCapture log;
  state::ProviderContainer container;
  auto run = container.read(serversProvider.future());
  // Waits for completion only, without taking the value, so the error stays in the future to be
  // examined.
  loop.runUntil([&] { return run.isCompleted(); });
  EXPECT_TRUE(run.hasError());
  EXPECT_TRUE(container.read(serversProvider).hasError());
  EXPECT_TRUE(log.contains("❌ Error loading servers: ")) << log.text();
}

TEST_F(AppProvidersTest, ThePublicIpComesFromTheLookupAndSetsTheUserCountry) {
  state::ProviderContainer container;
  auto info = loop.run(container.read(ipAddressProvider.future()));
  // "Unknown" is what a reply without an address gives, as the wrong-type test below shows, so
  // this proves that an address was really read.
  EXPECT_NE(info.ip, "Unknown");
  EXPECT_EQ(ServerSelection::userCountry(), info.countryCode);
}

// A lookup that fails `failures` times, then answers `answer`.
struct ScriptedLookup {
  // The members are filled in this order by the braces in the tests; the list of calls starts
  // empty.
  int failures = 0;
  Json answer;
  std::vector<async::TimePoint> calls;
  // The returned function keeps a pointer to this object, which must therefore outlive the lookup.
  std::function<async::Future<Json>()> function() {
    return [this] {
      calls.push_back(async::now());
      // The call is recorded before this test, so the count includes the current one: with two
      // failures, calls 1 and 2 fail and call 3 answers.
      if (int(calls.size()) <= failures) {
        return async::makeErrorFuture<Json>(std::make_exception_ptr(std::runtime_error("no lookup answered")));
      }
      return async::makeReadyFuture(answer);
    };
  }
};

TEST(IpAddressLookupTest, TwoFailuresThenTheThirdAnswerAfterTwoPauses) {
  async::VirtualScheduler loop;
  // This reply names its fields "query" and "org"; they must arrive as the address and the
  // provider name.
  ScriptedLookup lookup{2, Json{{"query", "203.0.113.9"}, {"org", "Example Net"}}};
  const auto start = loop.now();
  auto info = loop.run(lookUpIpAddress(lookup.function()));
  EXPECT_EQ(info.ip, "203.0.113.9");
  EXPECT_EQ(info.isp, "Example Net");
  EXPECT_EQ(info.toJson()["isp"], "Example Net");
  ASSERT_EQ(lookup.calls.size(), 3u);
  // Failures come back at once, so the gaps are the pauses alone: calls at 0, 1500 and 3000 ms.
  EXPECT_EQ(lookup.calls[1] - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(lookup.calls[2] - start, std::chrono::milliseconds(3000));
}

TEST(IpAddressLookupTest, ThreeFailuresGiveTheFixedErrorAndNoFourthTry) {
  async::VirtualScheduler loop;
  // Five failures are more than the tries allowed, so the lookup has to give up by itself and
  // cannot be rescued by an answer.
  ScriptedLookup lookup{5, Json::object()};
  auto result = lookUpIpAddress(lookup.function());
  loop.runUntil([&] { return result.isCompleted(); });
  ASSERT_TRUE(result.hasError());
  // The caller sees the fixed text, not the "no lookup answered" of the single tries.
  EXPECT_EQ(describeException(result.error()), "Failed to get IP address");
  EXPECT_EQ(lookup.calls.size(), 3u);
}

TEST(IpAddressLookupTest, AReplyWithAWrongTypeCountsAsAFailedTry) {
  async::VirtualScheduler loop;
  int calls = 0;
  auto result = lookUpIpAddress([&calls] {
    ++calls;
    // A field of the wrong type fails the try, but a missing one does not: the second reply has
    // only a country and is accepted, with "Unknown" as its address.
    Json answer = calls == 1 ? Json{{"ip", 12}} : Json{{"country", "Japan"}};
    return async::makeReadyFuture(answer);
  });
  auto info = loop.run(result);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(info.ip, "Unknown");
  EXPECT_EQ(info.country, "Japan");
}

TEST(VpnStateProviderTest, ANewWatcherSeesLoadingThenTheCurrentStateWithoutAChange) {
  async::VirtualScheduler loop;
  VpnService service;
  // The container holds a pointer to the service, so the service is declared first and destroyed
  // last.
  state::ProviderContainer container({vpnServiceProvider.overrideWithValue(&service)});
  std::vector<std::string> seen;
  auto sub = container.listen(vpnStateProvider, [&](const auto&, const state::AsyncValue<VpnState>& next) {
    seen.push_back(next.isLoading() ? "loading" : next.hasValue() ? "data" : "error");
  });
  EXPECT_TRUE(container.read(vpnStateProvider).isLoading());
  // The test never changes the state, so the value found after these two steps can only be the
  // current one, handed to the new watcher.
  loop.flushMicrotasks();
  loop.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(container.read(vpnStateProvider).hasValue());
  EXPECT_EQ(container.read(vpnStateProvider).value(), VpnState::disconnected);
  // No traffic sample while disconnected: the status provider stays loading.
  EXPECT_TRUE(container.read(vpnStatusProvider).isLoading());
}

}  // namespace
}  // namespace selvane::app
