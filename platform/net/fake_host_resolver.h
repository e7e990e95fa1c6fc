#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/net/host_resolver.h"

namespace selvane::platform {

// A scripted resolver for tests: answers from a table, never asks the system.
// A name without an entry fails as an unknown host; a name marked silent never
// answers, so only the caller's time-out ends the wait.
class FakeHostResolver final : public HostResolver {
 public:
  async::Future<std::vector<std::string>> lookup(const std::string& host, async::Duration timeout) override;

  void answer(const std::string& host, std::vector<std::string> addresses) { answers_[host] = std::move(addresses); }
  void silent(const std::string& host) { silent_.push_back(host); }

  // Every name asked for, in order.
  const std::vector<std::string>& lookups() const { return lookups_; }

 private:
  std::map<std::string, std::vector<std::string>> answers_;
  std::vector<std::string> silent_;
  std::vector<std::string> lookups_;
};

}  // namespace selvane::platform
