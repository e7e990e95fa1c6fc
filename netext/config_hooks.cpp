#include "netext/config_hooks.h"

#include <array>
#include <vector>

namespace selvane::netext {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The blank-separated words of a line.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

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

constexpr std::array<std::string_view, 12> kOpenVpnHooks = {
    "up",           "down",           "route-up",          "route-pre-down",
    "ipchange",     "tls-verify",     "auth-user-pass-verify", "client-connect",
    "client-disconnect", "learn-address", "plugin",        "script-security"};

bool isOpenVpnHook(const std::string& name) {
  for (auto hook : kOpenVpnHooks) {
    if (name == hook) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> openVpnHookDirective(std::string_view configuration) {
  std::optional<std::string> found;
  std::string openBlock;
  forEachLine(configuration, [&](std::string_view line) {
    auto words = wordsOf(line);
    if (words.empty()) return true;
    const std::string first = lower(words[0]);
    if (!openBlock.empty()) {
      if (first == "</" + openBlock + ">") openBlock.clear();
      return true;
    }
    if (first.size() > 2 && first.front() == '<' && first.back() == '>' && first[1] != '/') {
      openBlock = first.substr(1, first.size() - 2);
      return true;
    }
    if (first.front() == '#' || first.front() == ';') return true;
    // A leading "--" is how the command line spells the same options.
    std::string name = first.rfind("--", 0) == 0 ? first.substr(2) : first;
    // "setenv opt NAME ..." makes NAME optional: it still takes effect.
    if ((name == "setenv" || name == "setenv-safe") && words.size() >= 3 && lower(words[1]) == "opt") {
      name = lower(words[2]);
    }
    if (isOpenVpnHook(name)) {
      found = name;
      return false;
    }
    return true;
  });
  return found;
}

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
