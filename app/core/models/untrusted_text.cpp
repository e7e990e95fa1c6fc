#include "app/core/models/untrusted_text.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringView>

namespace selvane::app {

namespace {

bool isBidiControl(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

// Invisible formatting characters (general category Cf) but those that emoji
// sequences and joining scripts need.
bool isHiddenFormat(char32_t c) {
  if (c == 0x200C || c == 0x200D) return false;    // ZWNJ, ZWJ
  if (c >= 0xE0020 && c <= 0xE007F) return false;  // emoji tag sequences (subdivision flags)
  return QChar::category(c) == QChar::Other_Format;
}

bool isAsciiClean(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string cleanUntrustedText(std::string_view text, bool multiline) {
  // Most texts are plain ASCII: nothing to do.
  if (isAsciiClean(text)) return std::string(text);
  const QString in = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QString out;
  out.reserve(in.size());
  const QList<uint> points = in.toUcs4();
  for (qsizetype i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    if (c == '\r' || c == '\n' || c == 0x2028 || c == 0x2029 || c == 0x85) {
      // CR LF counts once.
      if (c == '\r' && i + 1 < points.size() && points[i + 1] == '\n') continue;
      out.append(multiline ? QChar('\n') : QChar(' '));
      continue;
    }
    if (c == '\t') {
      out.append(QChar(' '));
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out.append(QChar(QChar::ReplacementCharacter));
      continue;
    }
    if (isBidiControl(c) || isHiddenFormat(c)) continue;
    // Noncharacters and lone surrogates read from broken UTF-8 show as U+FFFD.
    if (QChar::isSurrogate(c) || (c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) {
      out.append(QChar(QChar::ReplacementCharacter));
      continue;
    }
    out.append(QString::fromUcs4(&c, 1));
  }
  return out.toStdString();
}

}  // namespace selvane::app
