#include "platform/logging/redaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include "toolkit/core/text.h"

namespace selvane::platform {
namespace {

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

bool isSpace(char c) {
  return c == ' ' || c == '\t';
}

using ascii::equalsIgnoringCase;
using ascii::toLower;

bool isSecretName(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kParts = {
      "token",     "password",   "passwd", "secret",           "authorization", "cookie",
      "api_key",   "api-key",    "apikey", "private_key",      "private-key",   "privatekey",
      "preshared", "pre_shared", "uuid",   "provider_payload", "vpn_username",  "oc_username"};
  static constexpr std::array<std::string_view, 3> kWhole = {"psk", "pass", "pwd"};
  const std::string l = toLower(name);
  for (auto part : kParts) {
    if (l.find(part) != std::string::npos) return true;
  }
  const std::size_t start = l.find_first_not_of('-');  // "--pass=..." on a command line
  if (start == std::string::npos) return false;
  const std::string_view bare = std::string_view(l).substr(start);
  return std::find(kWhole.begin(), kWhole.end(), bare) != kWhole.end();
}

// "access_token", "X-API-Token", "idToken": a field name, not a word of prose.
bool isCompoundName(std::string_view name) {
  if (name.find_first_of("_-.") != std::string_view::npos) return true;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (std::islower(static_cast<unsigned char>(name[i - 1])) && std::isupper(static_cast<unsigned char>(name[i]))) {
      return true;
    }
  }
  return equalsIgnoringCase(name, "authorization") || equalsIgnoringCase(name, "cookie");
}

// Whether the name at `at` starts an entry of a printed map or a header line.
bool startsEntry(std::string_view text, std::size_t at) {
  while (at > 0 && isSpace(text[at - 1])) --at;
  if (at == 0) return true;
  const char before = text[at - 1];
  return before == '{' || before == ',' || before == '(' || before == '[' || before == ';' || before == '\n' ||
         before == '\r' || before == '&' || before == '?';
}

bool endsUnquotedValue(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ';' || c == '&' || c == '}' || c == ']' ||
         c == ')' || c == '"' || c == '\'' || c == '<' || c == '>';
}

struct Span {
  std::size_t maskFrom;
  std::size_t maskTo;  // end of what is masked; the text goes on from here
};

// End of a quoted run starting at `open` (the quote); the index of the closing quote or npos.
std::size_t closingQuote(std::string_view text, std::size_t open) {
  const char quote = text[open];
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::size_t lineEnd(std::string_view text, std::size_t from) {
  const std::size_t end = text.find_first_of("\r\n", from);
  return end == std::string_view::npos ? text.size() : end;
}

// The part of the value starting at `v` that is secret.
Span secretValue(std::string_view text, std::size_t v, std::string_view name) {
  const std::size_t n = text.size();
  if (v >= n) return {v, v};

  // Inside escaped JSON: \"value\" (any number of backslashes before the quote).
  std::size_t b = v;
  while (b < n && text[b] == '\\') ++b;
  if (b > v && b < n && (text[b] == '"' || text[b] == '\'')) {
    const std::string_view fence = text.substr(v, b - v + 1);
    const std::size_t close = text.find(fence, b + 1);
    const std::size_t end = close == std::string_view::npos ? lineEnd(text, b + 1) : close;
    return {b + 1, end};
  }

  const char first = text[v];
  if (first == '"' || first == '\'') {
    const std::size_t close = closingQuote(text, v);
    return {v + 1, close == std::string_view::npos ? lineEnd(text, v + 1) : close};
  }
  if (first == '{' || first == '[') {
    int depth = 0;
    for (std::size_t i = v; i < n; ++i) {
      const char c = text[i];
      if (c == '"' || c == '\'') {
        const std::size_t close = closingQuote(text, i);
        if (close == std::string_view::npos) return {v, lineEnd(text, v)};
        i = close;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return {v, i + 1};
      }
    }
    return {v, lineEnd(text, v)};
  }

  if (isSecretName(name) && toLower(name).find("cookie") != std::string::npos) {
    // "a=1; b=2": a cookie header runs to the end of its entry.
    const std::size_t end = text.find_first_of("\r\n,}\"", v);
    return {v, end == std::string_view::npos ? n : end};
  }

  // "Bearer <credential>", "Basic <credential>": the scheme may stay.
  std::size_t w = v;
  while (w < n && std::isalpha(static_cast<unsigned char>(text[w]))) ++w;
  const std::string_view word = text.substr(v, w - v);
  if (w < n && isSpace(text[w])) {
    for (std::string_view scheme : {"bearer", "basic", "digest", "token", "negotiate", "bot"}) {
      if (equalsIgnoringCase(word, scheme)) {
        std::size_t c = w;
        while (c < n && isSpace(text[c])) ++c;
        std::size_t e = c;
        while (e < n && !endsUnquotedValue(text[e])) ++e;
        if (e > c) return {c, e};
      }
    }
  }
  std::size_t e = v;
  while (e < n && !endsUnquotedValue(text[e])) ++e;
  return {v, e};
}

// Fields with a secret name: headers, printed maps, JSON, assignments, query parameters.
std::string maskFields(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (!isNameChar(text[i]) || (i > 0 && isNameChar(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    std::size_t j = i;
    while (j < n && isNameChar(text[j])) ++j;
    const std::string_view name = text.substr(i, j - i);
    if (!isSecretName(name)) {
      out.append(name);
      i = j;
      continue;
    }
    // A quoted name: "token", 'token', \"token\".
    bool quoted = false;
    std::size_t k = j;
    std::size_t q = j;
    while (q < n && text[q] == '\\') ++q;
    if (q < n && (text[q] == '"' || text[q] == '\'') && i > 0 && text[i - 1] == text[q]) {
      quoted = true;
      k = q + 1;
    }
    std::size_t s = k;
    while (s < n && isSpace(text[s])) ++s;
    const bool separated = s < n && (text[s] == ':' || text[s] == '=') && !(s + 1 < n && text[s + 1] == '=');
    if (!separated || (text[s] == ':' && !quoted && !isCompoundName(name) && !startsEntry(text, i))) {
      out.append(name);
      i = j;
      continue;
    }
    std::size_t v = s + 1;
    while (v < n && isSpace(text[v])) ++v;
    const Span span = secretValue(text, v, name);
    if (span.maskTo <= span.maskFrom) {
      out.append(text.substr(i, v - i));
      i = v;
      continue;
    }
    out.append(text.substr(i, span.maskFrom - i));
    out += kRedacted;
    i = span.maskTo;
  }
  return out;
}

bool isTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' ||
         c == '/' || c == '=';
}

// "Bearer <token>" wherever it stands.
std::string maskBearer(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 6 <= n && equalsIgnoringCase(text.substr(i, 6), "bearer") &&
        (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))) && i + 6 < n && isSpace(text[i + 6])) {
      std::size_t c = i + 6;
      while (c < n && isSpace(text[c])) ++c;
      std::size_t e = c;
      while (e < n && isTokenChar(text[e])) ++e;
      if (e > c) {
        out.append(text.substr(i, c - i));
        out += kRedacted;
        i = e;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// "scheme://user:password@host": the password.
std::string maskUrlPasswords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  for (;;) {
    const std::size_t mark = text.find("://", i);
    if (mark == std::string_view::npos) break;
    const std::size_t start = mark + 3;
    std::size_t end = start;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
           std::string_view("/?#\"'<>").find(text[end]) == std::string_view::npos) {
      ++end;
    }
    const std::string_view authority = text.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    const std::size_t colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
    if (colon != std::string_view::npos && colon + 1 < at) {
      out.append(text.substr(i, start + colon + 1 - i));
      out += kRedacted;
      i = start + at;
    } else {
      out.append(text.substr(i, end - i));
      i = end;
    }
  }
  out.append(text.substr(i));
  return out;
}

bool isBase64UrlChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// Three base64url segments led by "eyJ" (an encoded JSON header): a web token.
std::string maskWebTokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (text.compare(i, 3, "eyJ") == 0 && (i == 0 || !isBase64UrlChar(text[i - 1]))) {
      std::size_t e = i;
      int segments = 1;
      bool shortSegment = false;
      std::size_t segmentStart = i;
      while (e < n && (isBase64UrlChar(text[e]) || text[e] == '.')) {
        if (text[e] == '.') {
          shortSegment = shortSegment || e - segmentStart < 4;
          ++segments;
          segmentStart = e + 1;
        }
        ++e;
      }
      if (segments >= 3 && !shortSegment) {
        out += kRedacted;
        i = e;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

std::string redactSecrets(std::string_view text) {
  return maskWebTokens(maskUrlPasswords(maskBearer(maskFields(text))));
}

}  // namespace selvane::platform
