/*
 * Splits an OpenVPN configuration into directives and uses that list to spot or cut out chosen
 * ones. directives() does the parsing and records the byte range of the line behind each entry;
 * firstProgramDirective() searches the result by name, and withoutDirectives() copies the text
 * around the ranges it drops. Names are lowercased and lose a leading "--" before they are
 * compared.
 */
#include "platform/config/openvpn_directives.h"

#include <algorithm>
#include <array>

namespace selvane::platform::openvpn {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Changes ASCII letters alone, whatever the locale.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The words of one line as openvpn's own line reader cuts them.
std::vector<std::string> wordsOf(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool backslash = false;
  char quote = 0;
  for (const char c : line) {
    if (backslash) {
      word += c;
      backslash = false;
      inWord = true;
      continue;
    }
    // Comes before the backslash test, because a backslash inside single quotes is literal.
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        word += c;
      }
      continue;
    }
    if (c == '\\') {
      backslash = true;
      continue;
    }
    if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else {
        word += c;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      // Set at the opening quote, so that "" yields an empty word instead of none.
      inWord = true;
      continue;
    }
    if (isSpace(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    // Inside a word the sign is ordinary text: "a#b" is one word, while "a #b" ends after "a".
    if (!inWord && (c == '#' || c == ';')) break;  // a comment where a word would begin
    word += c;
    inWord = true;
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

// Lowercase and without dashes, to match Directive::name; the comparison is exact.
constexpr std::array<std::string_view, 17> kProgramDirectives = {
    "up",           "down",           "route-up",          "route-pre-down", "ipchange",
    "tls-verify",   "auth-user-pass-verify", "client-connect", "client-disconnect", "learn-address",
    "tls-crypt-v2-verify", "iproute", "plugin",            "script-security", "pkcs11-providers",
    "providers",    "engine"};

}  // namespace

std::vector<Directive> directives(std::string_view config) {
  std::vector<Directive> out;
  std::string openBlock;  // a data block being skipped
  bool inConnection = false;
  std::size_t start = 0;
  // A byte-order mark before the first line is not part of it.
  if (config.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
  while (start < config.size()) {
    std::size_t end = config.find('\n', start);
    // The range takes in the newline, so dropping a directive leaves no blank line behind.
    end = end == std::string_view::npos ? config.size() : end + 1;
    const auto words = wordsOf(config.substr(start, end - start));
    const std::size_t lineBegin = start;
    start = end;
    if (words.empty()) continue;
    const std::string first = lower(words[0]);
    if (!openBlock.empty()) {
      // Until the matching close tag, lines are data: "up" inside a <ca> block is not a directive.
      // An unclosed block runs to the end of the text.
      if (first == "</" + openBlock + ">") openBlock.clear();
      continue;
    }
    // Handled before the general tag test below, since this block holds directives rather than
    // data. They are listed with inConnectionBlock set.
    if (first == "<connection>") {
      inConnection = true;
      continue;
    }
    if (first == "</connection>") {
      inConnection = false;
      continue;
    }
    if (first.size() > 2 && first.front() == '<' && first.back() == '>' && first[1] != '/') {
      openBlock = first.substr(1, first.size() - 2);
      continue;
    }
    Directive directive;
    directive.begin = lineBegin;
    directive.end = end;
    directive.inConnectionBlock = inConnection;
    std::size_t at = 0;
    std::string name = first;
    // "setenv opt NAME": NAME, optional but in force.
    if (name.rfind("--", 0) == 0) name.erase(0, 2);
    if ((name == "setenv" || name == "setenv-safe") && words.size() >= 3 && lower(words[1]) == "opt") {
      // For "setenv opt up run.sh" the name sits at index 2, so name becomes "up" and the
      // arguments start at index 3 with "run.sh".
      at = 2;
      name = lower(words[2]);
      if (name.rfind("--", 0) == 0) name.erase(0, 2);
    }
    directive.name = name;
    directive.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());
    out.push_back(std::move(directive));
  }
  return out;
}

bool runsProgram(std::string_view name) {
  // Expects a name already normalised as directives() does it; "UP" or "--up" would not match.
  return std::find(kProgramDirectives.begin(), kProgramDirectives.end(), name) != kProgramDirectives.end();
}

std::optional<std::string> firstProgramDirective(std::string_view config) {
  for (const auto& directive : directives(config)) {
    if (runsProgram(directive.name)) return directive.name;
  }
  return std::nullopt;
}

std::string withoutDirectives(std::string_view config, const std::function<bool(const Directive&)>& drop,
                              std::vector<std::string>* dropped) {
  std::string out;
  std::size_t kept = 0;
  for (const auto& directive : directives(config)) {
    if (!drop(directive)) continue;
    // Copies from the end of the last dropped line up to this one. Dropping the middle line of
    // "a\nup x\nb\n" (range 2 to 7) copies bytes 0 to 2, then the tail from 7, giving "a\nb\n".
    // Comments and data blocks pass through unchanged.
    out.append(config.substr(kept, directive.begin - kept));
    kept = directive.end;
    // Lists a name once, however many of its lines were dropped; a null list skips the record.
    if (dropped && std::find(dropped->begin(), dropped->end(), directive.name) == dropped->end()) {
      dropped->push_back(directive.name);
    }
  }
  out.append(config.substr(std::min(kept, config.size())));
  return out;
}

}  // namespace selvane::platform::openvpn
