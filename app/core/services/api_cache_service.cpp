#include "app/core/services/api_cache_service.h"

#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "platform/storage/preferences.h"
#include "platform/time/date_time.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

namespace {
std::string dataKey(const std::string& key) { return "api_cache_" + key; }
std::string timeKey(const std::string& key) { return "api_cache_" + key + "_timestamp"; }
}  // namespace

ApiCacheService& ApiCacheService::instance() {
  static ApiCacheService service;
  return service;
}

async::Future<void> ApiCacheService::cacheResponse(std::string key, Json object) {
  try {
    auto& preferences = platform::Preferences::instance();
    co_await preferences.setString(dataKey(key), object.dump());
    co_await preferences.setInt(timeKey(key), platform::DateTime::now().millisecondsSinceEpoch());
  } catch (...) {
    // A cache that cannot be written is only a cache miss later.
  }
}

async::Future<std::optional<ApiCacheService::Json>> ApiCacheService::getCachedResponse(
    std::string key, std::chrono::milliseconds maxAge) {
  std::optional<Json> result;
  try {
    auto& preferences = platform::Preferences::instance();
    const auto text = preferences.getString(dataKey(key));
    const auto written = preferences.getInt(timeKey(key));
    // `result` is still empty: returning it rather than std::nullopt keeps
    // GCC's optimiser from a false may-be-uninitialized report on the JSON value.
    if (!text || !written) co_return result;
    const std::int64_t age = platform::DateTime::now().millisecondsSinceEpoch() - *written;
    if (age > maxAge.count()) {
      co_await preferences.remove(dataKey(key));
      co_await preferences.remove(timeKey(key));
      co_return result;
    }
    Json decoded = platform::json::decode(*text);
    if (decoded.is_object()) result = std::move(decoded);
  } catch (...) {
    platform::logWarn("Cached answer for \"" + key + "\" not readable: " + describeException(std::current_exception()));
    result.reset();
  }
  co_return result;
}

async::Future<void> ApiCacheService::clearCache(std::string key) {
  try {
    auto& preferences = platform::Preferences::instance();
    co_await preferences.remove(dataKey(key));
    co_await preferences.remove(timeKey(key));
  } catch (...) {
    platform::logWarn("Cached answer for \"" + key + "\" not cleared: " + describeException(std::current_exception()));
  }
}

}  // namespace selvane::app
