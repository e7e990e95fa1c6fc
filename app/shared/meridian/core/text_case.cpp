#include "app/shared/meridian/core/text_case.h"

#include <QString>
#include <algorithm>
#include <cstdint>

namespace selvane::app::meridian {
namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

QString utf8Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The code point that starts at `at` (a lead byte), or nothing for a broken sequence.
bool decodeAt(std::string_view text, std::size_t at, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  if (lead < 0x80) {
    out = lead;
    return true;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    out = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    out = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    out = lead & 0x07;
  } else {
    return false;
  }
  if (at + length > text.size()) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return false;
    out = (out << 6) | (byte(at + i) & 0x3F);
  }
  return true;
}

// The first UTF-16 unit of a code point: what decides the order of two texts
// that first differ in that character.
std::uint32_t firstUnit(char32_t cp) {
  return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10);
}

}  // namespace

std::string upperCased(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return utf8Text(text).toUpper().toStdString();
}

std::string countryKey(std::string_view code) {
  auto isAsciiLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (code.size() != 2 || !isAsciiLetter(code[0]) || !isAsciiLetter(code[1])) return {};
  return upperCased(code);
}

std::string lowerCased(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return utf8Text(text).toLower().toStdString();
}

bool codeUnitLess(std::string_view a, std::string_view b) {
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (mismatch.second == b.end()) return false;  // b is a prefix of a, or equal
  if (mismatch.first == a.end()) return true;    // a is a proper prefix of b
  std::size_t at = static_cast<std::size_t>(mismatch.first - a.begin());
  while (at > 0 && (static_cast<unsigned char>(a[at]) & 0xC0) == 0x80) --at;  // back to the lead byte
  char32_t ca = 0;
  char32_t cb = 0;
  if (!decodeAt(a, at, ca) || !decodeAt(b, at, cb))
    return static_cast<unsigned char>(*mismatch.first) < static_cast<unsigned char>(*mismatch.second);
  const std::uint32_t ua = firstUnit(ca);
  const std::uint32_t ub = firstUnit(cb);
  if (ua != ub) return ua < ub;
  return ca < cb;  // both beyond U+FFFF with one high surrogate: the low surrogates follow code point order
}

}  // namespace selvane::app::meridian
