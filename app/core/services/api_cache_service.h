#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "toolkit/async/future.h"

namespace selvane::app {

// JSON answers kept in the preferences with the time they were written, so a
// caller can reuse one younger than a maximum age. For key K the entries are
// "api_cache_K" (the JSON text) and "api_cache_K_timestamp" (milliseconds
// since the epoch). Nothing here fails: a store or decoding failure reads as
// "nothing cached".
class ApiCacheService {
 public:
  using Json = nlohmann::ordered_json;

  static ApiCacheService& instance();

  async::Future<void> cacheResponse(std::string key, Json object);
  // The stored object when it is at most `maxAge` old (an entry exactly
  // `maxAge` old still counts); an older entry is removed.
  async::Future<std::optional<Json>> getCachedResponse(std::string key, std::chrono::milliseconds maxAge);
  async::Future<void> clearCache(std::string key);

 private:
  ApiCacheService() = default;
};

}  // namespace selvane::app
