#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/async/future.h"

namespace selvane::platform {

// A host name that has no address (or a lookup the system refused). Its text
// reads "SocketException: Failed host lookup: '<name>'".
class HostLookupException : public std::runtime_error {
 public:
  explicit HostLookupException(const std::string& host);
  const std::string& host() const { return host_; }

 private:
  std::string host_;
};

// Host-name resolution with a caller's time-out.
class HostResolver {
 public:
  static constexpr async::Duration kDefaultTimeout = std::chrono::seconds(5);

  virtual ~HostResolver() = default;

  // The addresses of `host`, IPv4 and IPv6, in the order the system gives
  // them, as text ("192.0.2.1", "2001:db8::1"). Fails with
  // HostLookupException, or with async::TimeoutException after `timeout`
  // (the lookup is abandoned).
  virtual async::Future<std::vector<std::string>> lookup(const std::string& host,
                                                         async::Duration timeout = kDefaultTimeout) = 0;

  // The process-wide resolver, made on first use: the system's (QtHostResolver).
  static HostResolver& instance();
  // Replaces the process-wide resolver (tests); nullptr goes back to the default.
  static void overrideInstance(std::unique_ptr<HostResolver> resolver);

  // `text` when it is an IPv4 or IPv6 address literal, with the brackets of a
  // bracketed IPv6 address ("[2001:db8::1]") removed; nothing for a name.
  // Strict: "1.2.3", "01.2.3.4" and trailing blanks are names.
  static std::optional<std::string> ipLiteral(std::string_view text);
};

// The system's resolver (QHostInfo), answered on the loop. While a lookup is
// in flight it counts as real I/O (Scheduler::beginIo).
class QtHostResolver final : public HostResolver {
 public:
  async::Future<std::vector<std::string>> lookup(const std::string& host, async::Duration timeout) override;
};

}  // namespace selvane::platform
