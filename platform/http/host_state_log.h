#pragma once

// Which hosts the HTTP layer last failed to reach, so that a host that keeps
// failing (a backup address with no name on this network, a lookup service
// behind a firewall) is logged when its state changes, not at every request:
// the first failure, a failure of another kind, and the first answer after
// failing.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace selvane::platform::http {

class HostStateLog {
 public:
  // Hosts remembered at most; beyond it the oldest failing host is forgotten
  // (and is logged again at its next failure).
  static constexpr std::size_t kMaxHosts = 128;

  // The process-wide log the HTTP clients share.
  static HostStateLog& instance();

  // `origin` ("https://host:port") failed to answer with `failure` (its kind
  // and cause, no path). True when this is news: the host was reachable or
  // failed otherwise before, so the failure is worth a log line.
  bool failed(const std::string& origin, const std::string& failure);
  // `origin` answered (with any status). True when it was failing before.
  bool answered(const std::string& origin);

  std::size_t failingCount() const;
  void clear();

 private:
  struct Entry {
    std::string failure;
    unsigned long long order = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> failing_;
  unsigned long long next_ = 0;
};

}  // namespace selvane::platform::http
