/*
 * Finds the first directive in a tunnel configuration that would run a program. OpenVPN text goes
 * to the platform's own parser; WireGuard text is scanned here line by line.
 */
#include "netext/config_hooks.h"

#include "platform/config/openvpn_directives.h"

namespace selvane::netext {
namespace {

// Counting '\r' as blank lets files with CRLF line ends match.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Stops when visit returns false. "a\n" gives "a" and then an empty line, as start may equal the
// size.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!visit(text.substr(start, end - start))) return;
    start = end + 1;
  }
}

}  // namespace

std::optional<std::string> openVpnHookDirective(std::string_view configuration) {
  return platform::openvpn::firstProgramDirective(configuration);
}

// " PostUp = x" returns "PostUp", in the file's own spelling. "# PostUp = x" does not match, since
// its key keeps the "#".
std::optional<std::string> wireGuardHookDirective(std::string_view configuration) {
  std::optional<std::string> found;
  forEachLine(configuration, [&](std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t equals = line.find('=', i);
    if (equals == std::string_view::npos) return true;
    std::string_view key = line.substr(i, equals - i);
    while (!key.empty() && isBlank(key.back())) key.remove_suffix(1);
    const std::string name = lower(key);
    if (name == "preup" || name == "postup" || name == "predown" || name == "postdown") {
      found = std::string(key);
      return false;
    }
    return true;
  });
  return found;
}

}  // namespace selvane::netext
