/*
 * Remembers one entry per failing origin, so that callers learn from the returned bool whether a
 * failure or an answer changes its state. One mutex guards the map and the counter.
 */
#include "platform/http/host_state_log.h"

#include <algorithm>

namespace selvane::platform::http {

HostStateLog& HostStateLog::instance() {
  static HostStateLog log;
  return log;
}

bool HostStateLog::failed(const std::string& origin, const std::string& failure) {
  std::lock_guard lock(mutex_);
  auto it = failing_.find(origin);
  if (it != failing_.end()) {
    if (it->second.failure == failure) return false;
    // A changed failure takes a new number and so counts as recent; a repeated one returned above
    // and keeps its age.
    it->second = Entry{failure, next_++};
    return true;
  }
  if (failing_.size() >= kMaxHosts) {
    // The smallest number marks the entry whose state changed longest ago. The scan covers at most
    // kMaxHosts entries.
    auto oldest = std::min_element(failing_.begin(), failing_.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    failing_.erase(oldest);
  }
  failing_.emplace(origin, Entry{failure, next_++});
  return true;
}

bool HostStateLog::answered(const std::string& origin) {
  std::lock_guard lock(mutex_);
  return failing_.erase(origin) > 0;
}

std::size_t HostStateLog::failingCount() const {
  std::lock_guard lock(mutex_);
  return failing_.size();
}

void HostStateLog::clear() {
  std::lock_guard lock(mutex_);
  failing_.clear();
}

}  // namespace selvane::platform::http
