#pragma once

#include <string>

namespace selvane::platform::http {

// Failures that cannot be provoked on loopback without asking an outside
// resolver or changing the machine's policy.
enum class InjectedFailure {
  hostLookup,        // the name does not resolve
  permissionDenied,  // the system refuses the socket operation
};

// Test seam: while alive, every exchange with `host` (any client, any port)
// fails as the failure would, without a lookup and without opening a socket.
// Loop thread only; scopes may nest, the newest for a host wins.
class ScopedNetworkFault {
 public:
  ScopedNetworkFault(std::string host, InjectedFailure failure);
  ~ScopedNetworkFault();
  ScopedNetworkFault(const ScopedNetworkFault&) = delete;
  ScopedNetworkFault& operator=(const ScopedNetworkFault&) = delete;

 private:
  unsigned long id_;
};

}  // namespace selvane::platform::http
