#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/async/future.h"

namespace selvane::app {

// Chooses the API base URL: remembers the last chosen one in the secure store
// ("api_active_domain"), probes every candidate in parallel at start-up, and
// applies the fastest that answers to AppConfig and both REST clients.
//
// A base URL that AppConfig refuses (plain HTTP off the device, another
// scheme) may be probed, without the API token, but is never persisted nor
// handed to the REST clients.
class ApiDomainService {
 public:
  static constexpr const char* kActiveDomainKey = "api_active_domain";

  static ApiDomainService& instance();
  // Drops the instance, so the next instance() makes a fresh one (tests).
  static void resetInstance();

  // The restored or last applied base URL.
  const std::optional<std::string>& activeDomain() const { return activeDomain_; }
  bool isProbing() const { return probing_; }

  // Restores the remembered base URL. Never fails.
  async::Future<void> restoreLastDomain();
  // One probe pass; returns at once while another runs. Never fails.
  async::Future<void> probeAndSelect();

 private:
  ApiDomainService() = default;
  async::Future<std::optional<std::int64_t>> probe(std::string url);
  // Probes the active domain and the pool and switches to the fastest.
  async::Future<void> selectFastest();
  async::Future<void> applyDomain(std::string url);

  std::optional<std::string> activeDomain_;
  bool probing_ = false;
};

}  // namespace selvane::app
