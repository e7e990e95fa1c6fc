#include "platform/net/host_resolver.h"

#include <arpa/inet.h>

#include <QHostAddress>
#include <QHostInfo>
#include <algorithm>

#include "platform/net/fake_host_resolver.h"
#include "toolkit/async/timer.h"

namespace selvane::platform {
namespace {

std::unique_ptr<HostResolver>& processResolver() {
  static std::unique_ptr<HostResolver> resolver;
  return resolver;
}

// One lookup in flight: the system's answer and the caller's time-out race;
// the first one counts.
struct PendingLookup {
  async::Completer<std::vector<std::string>> completer;
  async::IoToken io;
  async::Timer timer;
  int id = -1;

  void finish() {
    io.release();
    timer.cancel();
  }
};

}  // namespace

HostLookupException::HostLookupException(const std::string& host)
    : std::runtime_error("SocketException: Failed host lookup: '" + host + "'"), host_(host) {}

HostResolver& HostResolver::instance() {
  auto& resolver = processResolver();
  if (!resolver) resolver = std::make_unique<QtHostResolver>();
  return *resolver;
}

void HostResolver::overrideInstance(std::unique_ptr<HostResolver> resolver) {
  processResolver() = std::move(resolver);
}

std::optional<std::string> HostResolver::ipLiteral(std::string_view text) {
  std::string candidate(text);
  in6_addr v6{};
  if (candidate.size() > 2 && candidate.front() == '[' && candidate.back() == ']') {
    candidate = candidate.substr(1, candidate.size() - 2);
    if (inet_pton(AF_INET6, candidate.c_str(), &v6) == 1) return candidate;
    return std::nullopt;
  }
  in_addr v4{};
  if (candidate.find('\0') != std::string::npos) return std::nullopt;
  if (inet_pton(AF_INET, candidate.c_str(), &v4) == 1) return candidate;
  if (inet_pton(AF_INET6, candidate.c_str(), &v6) == 1) return candidate;
  return std::nullopt;
}

async::Future<std::vector<std::string>> QtHostResolver::lookup(const std::string& host, async::Duration timeout) {
  auto pending = std::make_shared<PendingLookup>();
  pending->io = async::Scheduler::current().beginIo();
  auto result = pending->completer.future();

  // The system's answer holds the lookup; the time-out only a weak handle, so
  // no cycle keeps either alive once Qt has delivered or dropped the answer.
  std::weak_ptr<PendingLookup> weak = pending;
  pending->timer = async::Timer::run(timeout, [weak, host] {
    auto lookup = weak.lock();
    if (!lookup || lookup->completer.isCompleted()) return;
    if (lookup->id >= 0) QHostInfo::abortHostLookup(lookup->id);
    lookup->io.release();
    lookup->completer.tryCompleteError(
        std::make_exception_ptr(async::TimeoutException("Host lookup of '" + host + "' timed out")));
  });
  pending->id = QHostInfo::lookupHost(QString::fromStdString(host), [pending, host](const QHostInfo& info) {
    if (pending->completer.isCompleted()) return;
    std::vector<std::string> addresses;
    if (info.error() == QHostInfo::NoError) {
      for (const QHostAddress& address : info.addresses()) addresses.push_back(address.toString().toStdString());
    }
    if (addresses.empty()) {
      pending->completer.tryCompleteError(std::make_exception_ptr(HostLookupException(host)));
    } else {
      pending->completer.tryComplete(std::move(addresses));
    }
    pending->finish();
  });
  return result;
}

async::Future<std::vector<std::string>> FakeHostResolver::lookup(const std::string& host, async::Duration timeout) {
  lookups_.push_back(host);
  if (std::find(silent_.begin(), silent_.end(), host) != silent_.end()) {
    return async::timeout(async::Completer<std::vector<std::string>>().future(), timeout,
                          "Host lookup of '" + host + "' timed out");
  }
  auto it = answers_.find(host);
  if (it == answers_.end() || it->second.empty()) {
    return async::makeErrorFuture<std::vector<std::string>>(std::make_exception_ptr(HostLookupException(host)));
  }
  return async::makeReadyFuture(it->second);
}

}  // namespace selvane::platform
