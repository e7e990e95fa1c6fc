/*
 * Turns a client's V2Ray JSON into the text the engine is started with, and reads traffic counts
 * back from the engine's text answer. planV2Ray works on its own parsed copy: it checks outbounds,
 * then local file names, then inbounds, and afterwards adds logging, statistics and routing. The
 * inbound tag it stores in the plan is the one parseStats needs to find the matching counters. No
 * state is kept between calls, and a refused document ends in an exception, not in a partial plan.
 */
#include "tunnel_peers/v2ray_document.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "platform/json/json_read.h"

namespace selvane::peers {

namespace {

using Json = nlohmann::ordered_json;

// One tag ties the statistics inbound, the "api" member and the routing rule together; if one of
// them differed, queries would not reach the service.
constexpr const char* kApiTag = "selvane-stats";

const std::set<std::string> kOutboundProtocols = {"vless", "vmess", "trojan", "shadowsocks",
                                                  "socks", "http",  "freedom", "blackhole"};
const std::set<std::string> kInboundProtocols = {"socks", "http"};

bool isLoopback(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return address == "::1" || address == "localhost";
}

// The pointer leads into `object` and is good only until that object changes. A value that is not
// an object gives null, like a missing key, so lookups can be chained without type checks.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string textOf(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// What of `outbound` this engine cannot run, or "".
std::string unsupportedPart(const Json& outbound) {
  const std::string protocol = textOf(outbound, "protocol");
  if (protocol == "hysteria2" || protocol == "hysteria") return "Hysteria2";
  if (protocol == "tuic") return "TUIC";
  if (protocol.empty()) return "";
  if (!kOutboundProtocols.count(protocol)) return "the " + protocol + " protocol";
  const Json* stream = member(outbound, "streamSettings");
  if (stream) {
    const std::string security = textOf(*stream, "security");
    if (security == "reality") return "REALITY";
    const std::string network = textOf(*stream, "network");
    if (network == "grpc" || network == "gun") return "gRPC";
    if (network == "splithttp" || network == "xhttp" || network == "httpupgrade") return "the " + network + " transport";
  }
  const Json* settings = member(outbound, "settings");
  if (const Json* servers = settings ? member(*settings, "servers") : nullptr; servers && servers->is_array()) {
    for (const auto& server : *servers) {
      // rfind with position 0 is a prefix test: "2022-x" matches, "x-2022-" does not.
      if (textOf(server, "method").rfind("2022-", 0) == 0) return "Shadowsocks 2022 ciphers";
    }
  }
  if (const Json* vnext = settings ? member(*settings, "vnext") : nullptr; vnext && vnext->is_array()) {
    for (const auto& server : *vnext) {
      const Json* users = member(server, "users");
      if (!users || !users->is_array()) continue;
      for (const auto& user : *users) {
        // A match anywhere in the text counts, so variants with a suffix after "vision" are
        // refused too.
        if (textOf(user, "flow").find("vision") != std::string::npos) return "the xtls-rprx-vision flow";
      }
    }
  }
  return "";
}

// The first member anywhere in `value` that names a file of this system for
// the engine to read or write, or "". Documents come from the backend: a
// client document has no business with local files.
std::string fileMember(const Json& value, int depth = 0) {
  static const std::set<std::string> kFileKeys = {"certificateFile", "keyFile", "access", "error", "path_file",
                                                  "assetPath"};
  // The text goes back as if it were a key, so the caller refuses the document instead of letting
  // the recursion run on.
  if (depth > 64) return "a document nested too deep";
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // Only non-empty text counts as a file name. An object or list under one of these keys is
      // searched like any other value.
      if (kFileKeys.count(key) && member.is_string() && !member.get<std::string>().empty()) return key;
      if (std::string found = fileMember(member, depth + 1); !found.empty()) return found;
    }
  } else if (value.is_array()) {
    for (const auto& member : value) {
      if (std::string found = fileMember(member, depth + 1); !found.empty()) return found;
    }
  }
  return "";
}

}  // namespace

V2RayPlan planV2Ray(const std::string& text, std::optional<int> socksPort, int apiPort) {
  Json doc;
  try {
    doc = platform::json::decode(text);
  } catch (const std::exception&) {
    throw InvalidDocument("The V2Ray configuration is not JSON");
  }
  if (!doc.is_object()) throw InvalidDocument("The V2Ray configuration is not a JSON object");
  // contains() comes first because operator[] on a missing key would insert a null member into the
  // document.
  Json* outbounds = doc.contains("outbounds") ? &doc["outbounds"] : nullptr;
  if (!outbounds || !outbounds->is_array() || outbounds->empty()) {
    throw InvalidDocument("The V2Ray configuration has no outbound");
  }
  // One outbound that cannot run refuses the whole document, even if the others could.
  for (const auto& outbound : *outbounds) {
    if (!outbound.is_object()) throw InvalidDocument("A V2Ray outbound is not an object");
    if (const std::string part = unsupportedPart(outbound); !part.empty()) {
      throw UnsupportedDocument("The V2Ray engine on this system cannot run " + part);
    }
  }

  // Log files are dropped below; any other file the document names is refused.
  Json withoutLog = doc;
  // Erased from a copy only: "access" and "error" are normal members of a log section and would be
  // refused by the search, while `doc` still needs its log level below.
  withoutLog.erase("log");
  if (const std::string key = fileMember(withoutLog); !key.empty()) {
    throw UnsupportedDocument("The V2Ray configuration names a local file (" + key + "); it is not run");
  }

  Json* inbounds = doc.contains("inbounds") ? &doc["inbounds"] : nullptr;
  if (!inbounds || !inbounds->is_array() || inbounds->empty()) {
    throw InvalidDocument("The V2Ray configuration has no local proxy inbound");
  }
  V2RayPlan plan;
  // Counts every inbound, not only untagged ones, so a second inbound without a tag becomes
  // "proxy-in-1".
  int index = 0;
  for (auto& inbound : *inbounds) {
    if (!inbound.is_object()) throw InvalidDocument("A V2Ray inbound is not an object");
    const std::string protocol = textOf(inbound, "protocol");
    if (!kInboundProtocols.count(protocol)) {
      throw UnsupportedDocument("The V2Ray engine on this system runs only local SOCKS and HTTP proxies, not " +
                                (protocol.empty() ? std::string("an inbound without a protocol") : protocol));
    }
    // The proxy serves this machine only: an inbound without an address or
    // on the loopback address stays there; any other address is refused.
    if (const Json* listen = member(inbound, "listen")) {
      if (!listen->is_string() || !isLoopback(listen->get<std::string>())) {
        throw UnsupportedDocument("The local proxy must listen on the loopback address");
      }
    }
    // Other accepted spellings such as "::1" are rewritten too, because the peer looks for the
    // proxy on this IPv4 address.
    inbound["listen"] = "127.0.0.1";
    // Traffic counters are named after the inbound's tag, so an inbound without one could not be
    // reported.
    if (textOf(inbound, "tag").empty()) inbound["tag"] = "proxy-in-" + std::to_string(index);
    // Only the first SOCKS inbound takes the port override and is reported. A filled socksTag
    // marks that it was found, which works because the tag was made non-empty just above.
    if (protocol == "socks" && plan.socksTag.empty()) {
      // Set before the check, so the override passes the same range test and can stand in for a
      // missing port.
      if (socksPort) inbound["port"] = *socksPort;
      const Json* port = member(inbound, "port");
      // The type is tested before the value is read, so "1080" as text is refused. Reading 64 bits
      // keeps 4294967297 from shrinking to 1 and passing as an int.
      if (!port || !port->is_number_integer() || port->get<std::int64_t>() < 1 || port->get<std::int64_t>() > 65535) {
        throw InvalidDocument("The SOCKS inbound has no valid port");
      }
      plan.socksPort = port->get<int>();
      plan.socksTag = inbound["tag"].get<std::string>();
    }
    ++index;
  }
  if (plan.socksTag.empty()) throw InvalidDocument("The V2Ray configuration has no SOCKS inbound");

  // The engine writes nothing but its own output: no log files elsewhere.
  Json log = Json::object();
  // Only the level is carried over; any log file paths in the document's own section are dropped
  // with it.
  log["loglevel"] = textOf(member(doc, "log") ? doc["log"] : Json(), "loglevel");
  if (log["loglevel"].get<std::string>().empty()) log["loglevel"] = "warning";
  doc["log"] = log;

  // Traffic counters: the statistics service on a loopback port of its own.
  Json api = Json::object();
  // This inbound is added after the loop, so it does not meet the check that admits only SOCKS and
  // HTTP.
  api["tag"] = kApiTag;
  api["listen"] = "127.0.0.1";
  api["port"] = apiPort;
  api["protocol"] = "dokodemo-door";
  api["settings"] = Json{{"address", "127.0.0.1"}};
  // Looked up again: adding "log" above may have moved the document's members.
  doc["inbounds"].push_back(api);
  doc["stats"] = Json::object();
  doc["api"] = Json{{"tag", kApiTag}, {"services", Json::array({"StatsService"})}};
  // operator[] creates a null member when none exists, which the next line turns into an object.
  // The reference must not be used after doc["routing"] below, since adding a member can move the
  // others.
  Json& policy = doc["policy"];
  if (!policy.is_object()) policy = Json::object();
  Json& system = policy["system"];
  if (!system.is_object()) system = Json::object();
  system["statsInboundUplink"] = true;
  system["statsInboundDownlink"] = true;
  Json& routing = doc["routing"];
  if (!routing.is_object()) routing = Json::object();
  Json rules = Json::array();
  // Placed ahead of the document's rules because V2Ray takes the first rule that matches; an
  // earlier catch-all would send statistics queries to the node.
  rules.push_back(Json{{"type", "field"}, {"inboundTag", Json::array({kApiTag})}, {"outboundTag", kApiTag}});
  if (routing.contains("rules") && routing["rules"].is_array()) {
    for (auto& rule : routing["rules"]) rules.push_back(rule);
  }
  routing["rules"] = rules;
  plan.apiPort = apiPort;
  plan.document = doc.dump();
  return plan;
}

int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back. If
  // either call fails, the result stays 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

Traffic parseStats(const std::string& answer, const std::string& tag) {
  // The answer lists entries of `name: "..."` followed by `value: N`.
  Traffic traffic;
  // For the tag "proxy-in-0" the full name is "inbound>>>proxy-in-0>>>traffic>>>downlink".
  const std::string prefix = "inbound>>>" + tag + ">>>traffic>>>";
  std::size_t at = 0;
  while ((at = answer.find("name: \"", at)) != std::string::npos) {
    at += 7;
    const std::size_t end = answer.find('"', at);
    if (end == std::string::npos) break;
    const std::string name = answer.substr(at, end - at);
    std::int64_t value = 0;
    // The next name bounds the search, so an entry without a value counts as 0 and does not take
    // its neighbour's number.
    const std::size_t next = answer.find("name: \"", end);
    const std::size_t valueAt = answer.find("value: ", end);
    if (valueAt != std::string::npos && (next == std::string::npos || valueAt < next)) {
      try {
        // Twenty characters hold the longest 64-bit number with its sign. stoll stops at the first
        // character that is not a digit, and throws when there is none or the number is too large.
        value = std::stoll(answer.substr(valueAt + 7, 20));
      } catch (const std::exception&) {
        value = 0;
      }
    }
    if (name == prefix + "downlink") traffic.in = value;
    if (name == prefix + "uplink") traffic.out = value;
    at = end;
  }
  return traffic;
}

}  // namespace selvane::peers
