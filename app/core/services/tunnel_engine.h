#pragma once

// The one face the connection core sees of every way it makes a tunnel: the
// four protocol engines (OpenVPN, WireGuard, V2Ray, OpenConnect) and the
// adaptive-tunnel driver. The service holds them by road in an EngineSet and
// loops over them to stop or ask them, instead of knowing each one's calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/core/services/vpn_connect_support.h"
#include "toolkit/async/future.h"

namespace selvane::app {

// What a road hands its engine to start a tunnel. Each engine reads the
// members it knows and ignores the rest.
struct EngineRequest {
  // The OpenVPN or WireGuard configuration, the V2Ray client document, the
  // OpenConnect server URL or the adaptive tunnel's VLESS document.
  std::string config;
  // The node's display name (WireGuard: the tunnel name; adaptive: its address).
  std::string name;
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool certIsRequired = false;               // OpenVPN
  std::optional<std::string> subProtocol;    // V2Ray
  std::optional<std::string> authGroup;      // OpenConnect
  std::optional<std::string> serverCert;     // OpenConnect
  nlohmann::ordered_json backups;            // adaptive
  nlohmann::ordered_json policy;             // adaptive
  std::function<void(const std::string& word)> onStatusWord;  // adaptive
};

// The latest traffic counters an engine reported, as texts.
struct EngineCounters {
  std::string bytesIn = "0";
  std::string bytesOut = "0";
};

class TunnelEngine {
 public:
  using Road = connect_support::Road;

  virtual ~TunnelEngine() = default;

  virtual Road road() const = 0;
  // "OpenVPN", "WireGuard", "V2Ray", "OpenConnect", "Adaptive tunnel".
  virtual const char* name() const = 0;

  // Prepares the native side; a failure of its answer fails the future.
  virtual async::Future<void> initialize() = 0;
  // Asks for a tunnel. True once the request was accepted (the adaptive
  // tunnel: once its first word is neither "disconnected" nor "unavailable").
  virtual async::Future<bool> connect(EngineRequest request) = 0;
  // Ends the tunnel. OpenVPN sends its request and completes at once.
  virtual async::Future<void> disconnect() = 0;
  // Whether the native side reports a running tunnel now. Never fails: no
  // answer counts as not running.
  virtual async::Future<bool> stageConnected() = 0;
  // Whether the native service runs at all (OpenConnect asks its service;
  // the others answer as stageConnected). Never fails.
  virtual async::Future<bool> isRunning() { return stageConnected(); }
  // The traffic counters of the latest sample, if the engine has one.
  virtual std::optional<EngineCounters> counters() const = 0;
};

}  // namespace selvane::app
