#include "app/core/services/api_domain_service.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/core/api/api_client.h"
#include "app/core/api/api_service.h"
#include "app/core/config/app_config.h"
#include "platform/http/http_client.h"
#include "platform/logging/log.h"
#include "platform/storage/secure_store.h"
#include "toolkit/async/settled.h"
#include "toolkit/async/timer.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

namespace {

using namespace std::chrono_literals;
namespace http = platform::http;

std::unique_ptr<ApiDomainService>& slot() {
  static std::unique_ptr<ApiDomainService> service;
  return service;
}

std::vector<std::unique_ptr<ApiDomainService>>& retired() {
  static std::vector<std::unique_ptr<ApiDomainService>> services;
  return services;
}

}  // namespace

ApiDomainService& ApiDomainService::instance() {
  if (!slot()) slot().reset(new ApiDomainService());
  return *slot();
}

void ApiDomainService::resetInstance() {
  if (slot()) retired().push_back(std::move(slot()));
}

async::Future<void> ApiDomainService::restoreLastDomain() {
  auto reading = platform::SecureStore::instance().read(kActiveDomainKey);
  auto stored = co_await async::settled(std::move(reading));
  if (!stored) {
    platform::logWarn("Failed to restore API domain: " + describeException(stored.error));
    co_return;
  }
  if (*stored && !(*stored)->empty()) {
    activeDomain_ = **stored;
    AppConfig::setActiveBaseUrl(**stored);
  }
}

async::Future<std::optional<std::int64_t>> ApiDomainService::probe(std::string url) {
  std::optional<std::int64_t> elapsed;
  std::optional<http::HttpClient> client;
  try {
    http::HttpClientOptions options;
    options.connectTimeout = 3s;
    options.sendTimeout = 3s;
    options.receiveTimeout = 3s;
    options.headers.set("Accept", "application/json");
    // The token goes only to addresses the app would use.
    const std::string key = AppConfig::apiKey();
    if (!key.empty() && AppConfig::isAcceptableApiUrl(url)) options.headers.set("X-API-Token", key);
    client.emplace(std::move(options));
    const auto started = async::now();
    auto response = co_await client->get(url + AppConfig::probePath());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(async::now() - started).count();
    if (response.statusCode >= 200 && response.statusCode <= 399) elapsed = took;
  } catch (...) {
    // No answer is the probe's result; the HTTP layer logs why a host fails.
    elapsed.reset();
  }
  if (client) client->close(true);
  co_return elapsed;
}

async::Future<void> ApiDomainService::probeAndSelect() {
  if (probing_) co_return;
  probing_ = true;
  auto selecting = selectFastest();
  auto selected = co_await async::settled(std::move(selecting));
  if (!selected) platform::logWarn("API domain probe failed: " + describeException(selected.error));
  probing_ = false;
}

async::Future<void> ApiDomainService::selectFastest() {
  std::vector<std::string> candidates;
  if (activeDomain_ && !activeDomain_->empty()) candidates.push_back(*activeDomain_);
  for (auto& url : AppConfig::apiDomainPool()) {
    if (std::find(candidates.begin(), candidates.end(), url) == candidates.end()) candidates.push_back(url);
  }
  if (candidates.empty()) co_return;
  std::vector<async::Future<std::optional<std::int64_t>>> probes;
  for (const auto& url : candidates) probes.push_back(probe(url));
  const auto results = co_await async::waitAll(std::move(probes));

  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (results[i] && (!best || *results[i] < *results[*best])) best = i;
  }
  if (best) {
    co_await applyDomain(candidates[*best]);
  } else {
    const std::string keep = activeDomain_ ? *activeDomain_ : AppConfig::primaryApiBaseUrl();
    AppConfig::setActiveBaseUrl(keep);
    platform::logWarn("All API domains unreachable, keeping " + keep);
  }
}

async::Future<void> ApiDomainService::applyDomain(std::string url) {
  const bool changed = AppConfig::apiBaseUrl() != url;
  activeDomain_ = url;
  AppConfig::setActiveBaseUrl(url);
  if (!AppConfig::isAcceptableApiUrl(url)) {
    // Not an address the clients may use: neither remembered nor switched to.
    co_return;
  }

  auto storing = platform::SecureStore::instance().write(kActiveDomainKey, url);
  auto stored = co_await async::settled(std::move(storing));
  if (!stored) platform::logWarn("Failed to persist API domain: " + describeException(stored.error));

  if (!changed) co_return;
  auto switching = ApiClient::instance().setBaseUrl(url);
  auto switched = co_await async::settled(std::move(switching));
  if (!switched) platform::logWarn("Failed to switch ApiClient domain: " + describeException(switched.error));
  ApiService::instance().initialize();
}

}  // namespace selvane::app
