#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "devserver/account_store.h"
#include "devserver/app_services.h"
#include "devserver/catalogue.h"
#include "devserver/fault_switches.h"
#include "devserver/http_server.h"

namespace selvane::devserver {

struct BackendOptions {
  // When set, every "/api/v1/" call but the probe must carry it as X-API-Token.
  std::string apiToken;
  // Put into the OpenVPN configurations' <ca> block (the test CA), if any.
  std::string caPem;
  // Where the lab's OpenVPN and WireGuard servers answer (an IPv4 address),
  // put into those configurations instead of the node's address; empty: none.
  std::string tunnelEndpoint;
  int nodeCount = 64;
  unsigned seed = 1;
  std::string database = ":memory:";
  int hashIterations = 100000;
  std::string latestVersion = "3.1.0";
  // "auto" (offer the latest version to an older one), "none", "optional", "forced".
  std::string updateOffer = "auto";
  bool verbose = false;
  // Keeps secrets in the request log as sent (tests that check what a client
  // sent); otherwise they are redacted.
  bool logSecrets = false;
};

// The service's REST API with sample data, fault switches and the admin and
// test endpoints (see devserver/README.md).
class Backend {
 public:
  explicit Backend(BackendOptions options);

  Disposition handle(const Request& request);
  std::optional<Disposition> early(const Request& request);

  FaultSwitches& faults() { return faults_; }
  const Catalogue& catalogue() const { return catalogue_; }
  AccountStore& accounts() { return accounts_; }
  AppServices& appServices() { return appServices_; }

  // The seeded account that exists from the start.
  static constexpr const char* kDemoEmail = "demo@selvane.test";

 private:
  Response route(const Request& request);
  Response api(const Request& request, const std::string& path);
  Response admin(const Request& request, const std::string& path);
  Response test(const Request& request, const std::string& path);
  void record(const Request& request);

  BackendOptions options_;
  Catalogue catalogue_;
  AccountStore accounts_;
  FaultSwitches faults_;
  AppServices appServices_;
  std::deque<Json> requests_;
  std::size_t requestBytes_ = 0;  // the logged bodies' bytes
};

// Password of the seeded demo account (a fixed test value, documented).
std::string demoPassword();

}  // namespace selvane::devserver
