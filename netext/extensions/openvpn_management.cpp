/*
 * Parses text from openvpn into small values, in two stages. The first takes a whole management
 * line, already without its line end, and recognises it by its ">" prefix; the second looks for
 * facts in the message of a log line. Nothing is kept between calls, and a text that does not fit
 * gives nullopt, so a caller can try one parser after another. Values sent the other way, in
 * commands, are quoted here too.
 */
#include "netext/extensions/openvpn_management.h"

#include <charconv>

namespace selvane::netext::extension::management {
namespace {

// The result is a view into `line` and lives no longer than that text. An empty rest is still a
// match: ">FATAL:" alone gives "", not nullopt.
std::optional<std::string_view> after(std::string_view line, std::string_view prefix) {
  if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
  return line.substr(prefix.size());
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto cut = text.find(separator, start);
    parts.push_back(text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) return parts;
    start = cut + 1;
  }
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit without calling it an error, so the
  // check of ptr is what refuses "12x". A value beyond 64 bits is reported in ec.
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The text between the first pair of single quotes after `from`.
std::optional<std::string> quotedWord(std::string_view text, std::size_t from = 0) {
  const auto open = text.find('\'', from);
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = text.find('\'', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // Two quotes side by side give an empty word, not nullopt.
  return std::string(text.substr(open + 1, close - open - 1));
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<State> state(std::string_view line) {
  auto rest = after(line, ">STATE:");
  if (!rest) return std::nullopt;
  const auto fields = split(*rest, ',');
  // Time and name are required, the rest is optional:
  // ">STATE:1700000000,RECONNECTING,ping-restart" leaves localAddress empty.
  if (fields.size() < 2 || fields[1].empty()) return std::nullopt;
  State s;
  s.name = std::string(fields[1]);
  if (fields.size() > 2) s.description = std::string(fields[2]);
  if (fields.size() > 3) s.localAddress = std::string(fields[3]);
  return s;
}

std::optional<ByteCount> byteCount(std::string_view line) {
  auto rest = after(line, ">BYTECOUNT:");
  if (!rest) return std::nullopt;
  const auto fields = split(*rest, ',');
  if (fields.size() != 2) return std::nullopt;
  auto in = number(fields[0]);
  auto out = number(fields[1]);
  // One bad number refuses the whole line, so a caller never gets half a pair.
  if (!in || !out) return std::nullopt;
  return ByteCount{*in, *out};
}

std::optional<PasswordLine> password(std::string_view line) {
  auto rest = after(line, ">PASSWORD:");
  if (!rest) return std::nullopt;
  PasswordLine p;
  if (auto need = after(*rest, "Need ")) {
    auto type = quotedWord(*need);
    if (!type) return std::nullopt;
    p.type = *type;
    p.wantsUsername = need->find("username/password") != std::string_view::npos;
    return p;
  }
  if (auto failed = after(*rest, "Verification Failed: ")) {
    auto type = quotedWord(*failed);
    if (!type) return std::nullopt;
    p.kind = PasswordLine::Kind::verificationFailed;
    p.type = *type;
    // Finds the quote that closes the type again, as quotedWord() returns only the word. Both
    // quotes exist here, or the type would have been missing.
    const auto close = failed->find('\'', failed->find('\'') + 1);
    // The search starts behind the type: 'Auth' ['session expired'] gives "session expired" and
    // not "Auth" again.
    if (auto reason = quotedWord(*failed, close + 1); reason && !reason->empty()) p.reason = *reason;
    const auto bracket = failed->find('[', close);
    // A reason without quotes is taken from the brackets: 'Auth' [session expired] gives the same
    // text. With neither form the reason stays empty, and the engine uses a text of its own.
    if (p.reason.empty() && bracket != std::string_view::npos) {
      const auto end = failed->find(']', bracket);
      if (end != std::string_view::npos) p.reason = std::string(trimmed(failed->substr(bracket + 1, end - bracket - 1)));
    }
    return p;
  }
  return std::nullopt;
}

std::optional<LogLine> log(std::string_view line) {
  auto rest = after(line, ">LOG:");
  if (!rest) return std::nullopt;
  const auto first = rest->find(',');
  if (first == std::string_view::npos) return std::nullopt;
  // Only the first two commas separate fields. "1700000000,I,a,b" gives the flags "I" and the
  // message "a,b"; pushedDns() needs the commas of a pushed reply intact.
  const auto second = rest->find(',', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return LogLine{std::string(rest->substr(first + 1, second - first - 1)), std::string(trimmed(rest->substr(second + 1)))};
}

std::optional<std::string> fatal(std::string_view line) {
  auto rest = after(line, ">FATAL:");
  if (!rest) return std::nullopt;
  return std::string(trimmed(*rest));
}

std::optional<std::string> openedDevice(std::string_view message) {
  auto rest = after(message, "TUN/TAP device ");
  if (!rest) return std::nullopt;
  const auto end = rest->find(' ');
  // The name must be one word followed by exactly " opened": "tun0 opened" gives "tun0", while
  // "tun0 closed" gives nothing.
  if (end == std::string_view::npos || rest->substr(end) != " opened") return std::nullopt;
  return std::string(rest->substr(0, end));
}

std::optional<TunnelDns> pushedDns(std::string_view message) {
  const auto at = message.find("PUSH_REPLY,");
  if (at == std::string_view::npos) return std::nullopt;
  // 11 is the length of "PUSH_REPLY," with its comma.
  auto reply = message.substr(at + 11);
  if (const auto quote = reply.rfind('\''); quote != std::string_view::npos) reply = reply.substr(0, quote);
  TunnelDns dns;
  for (auto option : split(reply, ',')) {
    option = trimmed(option);
    // The space that ends each prefix keeps them apart: "dhcp-option DNS " does not match a DNS6
    // option, nor "DOMAIN " a DOMAIN-SEARCH one, so their order is free.
    if (auto server = after(option, "dhcp-option DNS6 ")) {
      dns.servers.emplace_back(trimmed(*server));
    } else if (auto server4 = after(option, "dhcp-option DNS ")) {
      dns.servers.emplace_back(trimmed(*server4));
    } else if (auto domain = after(option, "dhcp-option DOMAIN ")) {
      dns.domains.emplace_back(trimmed(*domain));
    } else if (auto search = after(option, "dhcp-option DOMAIN-SEARCH ")) {
      dns.domains.emplace_back(trimmed(*search));
    }
  }
  // Returned even when empty: that means a reply without DNS options, while nullopt means the
  // message is no reply.
  return dns;
}

std::optional<std::string> addedGatewayRoute(std::string_view message) {
  auto rest = after(message, "net_route_v4_add: ");
  if (!rest) rest = after(message, "net_route_v6_add: ");
  if (!rest) return std::nullopt;
  const auto words = split(trimmed(*rest), ' ');
  // Only routes through a gateway matter here; a route on the tunnel device goes away with the
  // device.
  if (words.size() < 3 || words[1] != "via") return std::nullopt;
  for (auto word : {words[0], words[2]}) {
    // The words become arguments of a route deletion, so only characters of addresses and prefix
    // lengths pass: "fe80::1%eth0" is refused for its "%", "t" and "h".
    if (word.empty() || word.find_first_not_of("0123456789abcdefABCDEF.:/") != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return std::string(words[0]) + " via " + std::string(words[2]);
}

std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    // The value a"b\c becomes "a\"b\\c". A line end is left out below, since it would finish the
    // command early and turn the rest of the value into another command.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n' || c == '\r') continue;  // a value is one line
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace selvane::netext::extension::management
