#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace selvane::app {

// The client document of a VLESS node, in one of three security modes:
// "none", "tls" and "reality". The same document goes to the V2Ray engine and,
// for REALITY, to the adaptive tunnel's profile.
class VlessConfig {
 public:
  // The document as JSON text, after validation. Fails with FormatException:
  // "Incomplete VLESS endpoint." (empty address or user id, port outside
  // 1..65535), "Unsupported VLESS security mode." (not exactly one of the
  // three), "Incomplete or invalid Reality endpoint." (REALITY over another
  // network than "tcp", a server name that is not a host name of at least two
  // labels, a public key that is not 43 URL-safe Base64 characters, a short id
  // that is not up to 16 hex digits in pairs).
  static std::string build(const std::string& address, const std::string& network, std::int64_t port,
                           const std::optional<std::string>& publicKey, const std::string& security,
                           const std::optional<std::string>& serverName, const std::optional<std::string>& shortId,
                           const std::string& userId);
};

}  // namespace selvane::app
