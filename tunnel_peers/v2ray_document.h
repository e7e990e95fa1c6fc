#pragma once

// What the v2ray peer runs for a client document of the app: the document
// checked for what this engine can carry out, kept on the loopback address,
// and given the statistics service the peer reads traffic from.

#include <optional>
#include <stdexcept>
#include <string>

namespace selvane::peers {

// A document of a kind the installed engine cannot run; the message names it.
class UnsupportedDocument : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A document that is not a usable client document.
class InvalidDocument : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct V2RayPlan {
  std::string document;  // the JSON text the engine is started with
  int socksPort = 0;     // where the user's programs reach the proxy
  std::string socksTag;  // the inbound whose traffic is reported
  int apiPort = 0;       // the statistics service, loopback only
};

// The plan for `text`. `socksPort` replaces the SOCKS inbound's port when
// given; `apiPort` is a free loopback port for the statistics service.
// Throws UnsupportedDocument or InvalidDocument.
V2RayPlan planV2Ray(const std::string& text, std::optional<int> socksPort, int apiPort);

// A free TCP port on 127.0.0.1 at the time of the call (0 when none).
int freeLoopbackPort();

// Traffic of `tag` from the statistics service's text answer: downlink (in)
// and uplink (out); missing counters are 0.
struct Traffic {
  std::int64_t in = 0;
  std::int64_t out = 0;
};
Traffic parseStats(const std::string& answer, const std::string& tag);

}  // namespace selvane::peers
