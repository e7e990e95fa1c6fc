#pragma once

// The driver of the adaptive tunnel: a native tunnel service outside this app
// that carries a VLESS-with-REALITY primary route and UDP backup routes and
// fails over between them by itself. The driver starts it with a profile,
// watches its status word (each cycle re-armed 2 seconds after the previous
// one ends), keeps the diagnostic log filled, stops it, and after a restart
// reattaches to a tunnel that is still up. It speaks over the method channel
// "selvane_vpn/adaptive_tunnel".
//
// A generation number guards every wait: `start`, `stop` and `restore` raise
// it, and a cycle or start that finds it changed ends without effect.
// Diagnostic writes never fail a connect; a failed write is logged.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/channels/binary_messenger.h"

namespace selvane::platform {
class HostResolver;
}

namespace selvane::app {

class MobileAdaptiveTunnel {
 public:
  using Json = nlohmann::ordered_json;
  // Receives every status word of the watch: "connected", "connecting",
  // "reconnecting", "disconnecting", "disconnected", "unavailable".
  using StatusCallback = std::function<void(const std::string& word)>;

  static constexpr const char* kChannel = "selvane_vpn/adaptive_tunnel";
  static constexpr const char* kNoRouteError = "No available VPN route. Connect again to retry.";

  // `resolver`: the host-name resolver for node addresses (the process-wide
  // one when none is given); it must outlive the driver.
  explicit MobileAdaptiveTunnel(channels::BinaryMessenger& messenger = channels::MessengerPair::process().app(),
                                platform::HostResolver* resolver = nullptr);
  ~MobileAdaptiveTunnel();
  MobileAdaptiveTunnel(const MobileAdaptiveTunnel&) = delete;
  MobileAdaptiveTunnel& operator=(const MobileAdaptiveTunnel&) = delete;

  // Starts the tunnel for a REALITY node: `vlessDocument` is its client
  // document, `address` its host name or IP literal (a bracketed IPv6 literal
  // is sent without its brackets; a name is resolved within 5 seconds).
  // True when the first status word is neither "disconnected" nor
  // "unavailable"; false when overtaken. Fails (after recording the failure)
  // when the address cannot be resolved, the profile cannot be built or the
  // service refuses the start.
  async::Future<bool> start(std::string vlessDocument, std::string address, Json backups, Json policy,
                            StatusCallback callback);

  // Ends the watch and stops the service: waits (bounded) for its answer,
  // then for the word "disconnected" within 15 seconds. Fails with
  // async::TimeoutException "The VPN service did not stop." when either does
  // not come; a platform error of the calls passes to the caller.
  async::Future<void> stop();

  // After a restart: the status word of a tunnel that is still up (its watch
  // resumes), or nothing.
  async::Future<std::optional<std::string>> restore(StatusCallback callback);

  int generation() const;
  // kNoRouteError after the word "unavailable"; cleared by "connected",
  // start and stop.
  const std::optional<std::string>& lastError() const;
  // The target of the latest verified route change: "reality", "hysteria2" or "tuic".
  const std::optional<std::string>& activeProtocol() const;
  // The latest verified route change (a diagnostic record).
  const std::optional<Json>& latestTransition() const;
  // Whether a next watch cycle is armed.
  bool pollPending() const;

  struct State;  // opaque

 private:
  std::shared_ptr<State> state_;
};

}  // namespace selvane::app
