/*
 * Turns values into the standard message bytes and back. Writer appends to a caller's buffer and
 * Reader walks a span with a position of its own; both recurse through lists and maps with a depth
 * counter, and each write step has a read step that must mirror it byte for byte, padding
 * included. The static methods at the end wrap one Writer or Reader per call and carry the
 * position between calls in the caller's offset. Reader checks what remains before it reads or
 * allocates, so damaged input ends in a CodecError.
 */
#include "toolkit/channels/standard_message_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace selvane::channels {
namespace {

// These numbers are the wire format, used by Writer and Reader alike; changing one makes messages
// unreadable to a peer that keeps the old numbers.
enum : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  // 5 was the toolkit's legacy "large integer"; nothing writes it any more.
  kDouble = 6,
  kText = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
std::uint64_t highBits(const std::uint8_t* data) {
  // Copied rather than cast, since `data` may stand at any address. The mask keeps the top bit of
  // each of the eight bytes, so zero means all eight are ASCII, whatever the byte order.
  std::uint64_t word;
  std::memcpy(&word, data, 8);
  return word & 0x8080808080808080ull;
}

bool isValidUtf8(const std::uint8_t* data, std::size_t size) {
  // Most texts are ASCII: eight bytes at a time until a byte above 0x7F,
  // the last eight (overlapping what was read) for the rest; a short text
  // in one pass.
  std::size_t i = 0;
  if (size >= 8) {
    while (size - i >= 8 && !highBits(data + i)) i += 8;
    // With 11 ASCII bytes the loop stops at 8 and this looks at bytes 3 to 10. The overlap is
    // known to be ASCII, so a high bit can only come from the unread tail. Otherwise the full scan
    // goes on from `i`, where a character starts because everything before it is ASCII.
    if (i == size || (size - i < 8 && !highBits(data + size - 8))) return true;
  } else {
    // The OR of all bytes stays below 0x80 only if no byte has its top bit set. An empty text
    // leaves it 0 and is valid.
    std::uint8_t any = 0;
    for (std::size_t k = 0; k < size; ++k) any |= data[k];
    if (any < 0x80) return true;
  }
  while (i < size) {
    const std::uint8_t lead = data[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the sequence length, the first bits of the code point and the smallest
    // code point that needs that length.
    std::size_t length = 0;
    std::uint32_t point = 0;
    std::uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, point = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    // Must come before the loop below, which would otherwise read past the end when a text stops
    // in mid-character.
    if (size - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const std::uint8_t next = data[i + k];
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // C0 80 gives point 0, below the two-byte minimum of 0x80, so it is refused as overlong. ED A0
    // 80 gives 0xD800, a surrogate.
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// ---- writing ------------------------------------------------------------------

class Writer {
 public:
  explicit Writer(ByteBuffer& out) : out_(out) {}

  void byte(std::uint8_t b) { out_.push_back(b); }

  template <class T>
  void number(T value) {
    static_assert(std::is_arithmetic_v<T>);
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    // Numbers are little-endian on the wire, so a big-endian machine turns the bytes round here
    // and Reader::number turns them back.
    if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
    out_.insert(out_.end(), raw, raw + sizeof(T));
  }

  // 253 is the byte 253 itself; 254 becomes 254, FE, 00; 70000 becomes 255, 70, 11, 01, 00 (the
  // bytes after the marker in hex). The values 254 and 255 are taken as markers, so they can't
  // stand for themselves.
  void size(std::size_t n) {
    if (n < 254) {
      byte(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
      byte(254);
      number(static_cast<std::uint16_t>(n));
    } else if (n <= 0xFFFFFFFFu) {
      byte(255);
      number(static_cast<std::uint32_t>(n));
    } else {
      throw CodecError("value too large to encode: " + std::to_string(n) + " elements");
    }
  }

  // Counts from the start of `out`, so the buffer must begin where the message begins; bytes put
  // in front later would shift the padding away from where Reader expects it.
  void align(std::size_t alignment) {
    while (out_.size() % alignment != 0) out_.push_back(0);
  }

  template <class T>
  void numbers(const std::vector<T>& values) {
    size(values.size());
    // The padding follows the size, not the type byte: an int32 list at the start of a message has
    // its type at 0, its size at 1, two zero bytes, and its first number at 4. An empty list is
    // padded too, because Reader::numbers aligns before it looks at the count.
    align(sizeof(T) == 1 ? 1 : sizeof(T));
    if constexpr (std::endian::native == std::endian::little) {
      const auto* raw = reinterpret_cast<const std::uint8_t*>(values.data());
      out_.insert(out_.end(), raw, raw + values.size() * sizeof(T));
    } else {
      for (T v : values) number(v);
    }
  }

  void text(std::string_view v) {
    // Checked here too: a stray byte fails at the sender, as an answer the
    // caller can tell apart, instead of as an unreadable message.
    if (!isValidUtf8(reinterpret_cast<const std::uint8_t*>(v.data()), v.size())) {
      throw CodecError("text is not valid UTF-8");
    }
    byte(kText);
    size(v.size());
    out_.insert(out_.end(), v.begin(), v.end());
  }

  // `depth` is the number of lists and maps around this value, 0 at the top. If a nested value
  // throws, what was already appended stays in `out`.
  void value(const EncodableValue& v, int depth) {
    // Most values that travel are texts (names, stages, answers).
    if (const std::string* t = v.text()) return text(*t);
    std::visit([&](const auto& x) { write(x, depth); }, v.variant());
  }

 private:
  void write(std::monostate, int) { byte(kNull); }
  void write(bool v, int) { byte(v ? kTrue : kFalse); }
  void write(std::int32_t v, int) {
    byte(kInt32);
    number(v);
  }
  void write(std::int64_t v, int) {
    byte(kInt64);
    number(v);
  }
  void write(double v, int) {
    byte(kDouble);
    // In a success envelope the kind byte and this type byte take positions 0 and 1, so six zero
    // bytes follow and the number starts at 8.
    align(8);
    number(v);
  }
  void write(const std::string& v, int) { text(v); }
  void write(const std::vector<std::uint8_t>& v, int) {
    byte(kUint8List);
    numbers(v);
  }
  void write(const std::vector<std::int32_t>& v, int) {
    byte(kInt32List);
    numbers(v);
  }
  void write(const std::vector<std::int64_t>& v, int) {
    byte(kInt64List);
    numbers(v);
  }
  void write(const std::vector<double>& v, int) {
    byte(kFloat64List);
    numbers(v);
  }
  void write(const std::vector<float>& v, int) {
    byte(kFloat32List);
    numbers(v);
  }
  void write(const EncodableList& v, int depth) {
    enter(depth);
    byte(kList);
    size(v.size());
    for (const auto& item : v) value(item, depth + 1);
  }
  void write(const EncodableMap& v, int depth) {
    enter(depth);
    byte(kMap);
    size(v.size());
    for (const auto& [key, item] : v) {
      // Key and value follow each other with no separator, and the size above counts pairs, not
      // values.
      value(key, depth + 1);
      value(item, depth + 1);
    }
  }

  static void enter(int depth) {
    // Refused here too, so we never send what the other side must refuse.
    if (depth >= StandardMessageCodec::kMaxNesting) {
      throw CodecError("value nested deeper than " + std::to_string(StandardMessageCodec::kMaxNesting) + " levels");
    }
  }

  ByteBuffer& out_;
};

// ---- reading ------------------------------------------------------------------

class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::size_t offset) : bytes_(bytes), pos_(offset) {
    // Keeps `pos_` at or below the size, without which remaining() would wrap round to a huge
    // number. A position exactly at the end is accepted, and the first read then fails as
    // truncated.
    if (pos_ > bytes_.size()) throw CodecError("read position past the end of the message");
  }

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

  std::uint8_t byte() {
    need(1, "a type or size byte");
    return bytes_[pos_++];
  }

  template <class T>
  T number() {
    need(sizeof(T), "a number");
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, bytes_.data() + pos_, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
    pos_ += sizeof(T);
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
  }

  std::size_t size() {
    const std::uint8_t first = byte();
    if (first < 254) return first;
    if (first == 254) return number<std::uint16_t>();
    return number<std::uint32_t>();
  }

  void align(std::size_t alignment) {
    // At position 2 with alignment 8 this gives 6; at position 8 the outer remainder turns 8 into
    // 0.
    const std::size_t pad = (alignment - pos_ % alignment) % alignment;
    need(pad, "alignment padding");
    pos_ += pad;
  }

  // A declared count must fit in what is left, before anything is allocated.
  void checkCount(std::size_t count, std::size_t minBytesEach, const char* what) {
    // Divides rather than multiplies, so a huge count can't overflow. With 20 bytes left and 8 per
    // element, 2 elements pass and 3 are refused.
    if (count > remaining() / minBytesEach) [[unlikely]] {
      tooMany(count, what);
    }
  }

  template <class T>
  std::vector<T> numbers(const char* what) {
    const std::size_t count = size();
    if constexpr (sizeof(T) > 1) align(sizeof(T));
    // Comes after align, since the padding uses up some of the remaining bytes, and before the
    // vector, so a false count can't cause a huge allocation.
    checkCount(count, sizeof(T), what);
    std::vector<T> values(count);
    if constexpr (std::endian::native == std::endian::little) {
      // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
      if (count > 0) std::memcpy(values.data(), bytes_.data() + pos_, count * sizeof(T));
      pos_ += count * sizeof(T);
    } else {
      for (auto& v : values) v = number<T>();
    }
    return values;
  }

  // A text's bytes, its type byte (at `at`) already read.
  std::string_view textAfterType(std::size_t at) {
    // The view returned points into the message itself and lasts only as long as those bytes, so
    // both callers copy it into a string at once.
    const std::size_t length = size();
    checkCount(length, 1, "text");
    const auto* start = bytes_.data() + pos_;
    if (!isValidUtf8(start, length)) {
      throw CodecError("malformed message: text at byte " + std::to_string(at) + " is not valid UTF-8");
    }
    pos_ += length;
    return {reinterpret_cast<const char*>(start), length};
  }

  // Whether a text stands next, read into `text` when it does.
  bool text(std::string& text) {
    // Looks at the type byte without taking it, so on false the position is unchanged and the
    // caller can read the value as another kind.
    if (remaining() == 0 || bytes_[pos_] != kText) return false;
    const std::size_t at = pos_++;
    text.assign(textAfterType(at));
    return true;
  }

  EncodableValue value(int depth) {
    // Kept from before the type byte is taken, so that errors point at the start of the value.
    const std::size_t at = pos_;
    const std::uint8_t type = byte();
    switch (type) {
      case kNull:
        return {};
      case kTrue:
        return true;
      case kFalse:
        return false;
      case kInt32:
        return number<std::int32_t>();
      case kInt64:
        return number<std::int64_t>();
      case kDouble:
        align(8);
        return number<double>();
      case kText:
        return std::string(textAfterType(at));
      case kUint8List:
        return numbers<std::uint8_t>("byte list");
      case kInt32List:
        return numbers<std::int32_t>("int32 list");
      case kInt64List:
        return numbers<std::int64_t>("int64 list");
      case kFloat64List:
        return numbers<double>("double list");
      case kFloat32List:
        return numbers<float>("float32 list");
      case kList: {
        enter(depth);
        const std::size_t count = size();
        // The smallest element is a lone type byte, so the reserve below can't ask for more
        // elements than the message has bytes left.
        checkCount(count, 1, "list");
        EncodableList list;
        list.reserve(count);
        for (std::size_t i = 0; i < count; ++i) list.push_back(value(depth + 1));
        return list;
      }
      case kMap: {
        enter(depth);
        const std::size_t count = size();
        // An entry takes at least two bytes, one for the key's type and one for the value's.
        checkCount(count, 2, "map");
        EncodableMap map;
        for (std::size_t i = 0; i < count; ++i) {
          // Read in a statement of its own: both reads advance `pos_`, and the key must come
          // first.
          EncodableValue key = value(depth + 1);
          // A repeated key keeps its last value, as a map assignment would.
          map.insert_or_assign(std::move(key), value(depth + 1));
        }
        return map;
      }
      default:
        throw CodecError("malformed message: unknown type byte " + std::to_string(type) + " at byte " +
                         std::to_string(at));
    }
  }

 private:
  void need(std::size_t n, const char* what) {
    if (n > remaining()) [[unlikely]] {
      truncated(n, what);
    }
  }

  // The errors out of line, so that the checks on every read stay small
  // enough to inline.
  [[noreturn, gnu::cold, gnu::noinline]] void truncated(std::size_t n, const char* what) const {
    throw CodecError(std::string("truncated message: ") + what + " at byte " + std::to_string(pos_) + " needs " +
                     std::to_string(n) + " bytes, " + std::to_string(remaining()) + " remain");
  }
  [[noreturn, gnu::cold, gnu::noinline]] void tooMany(std::size_t count, const char* what) const {
    throw CodecError(std::string("truncated message: ") + what + " declares " + std::to_string(count) +
                     " elements but only " + std::to_string(remaining()) + " bytes remain");
  }

  static void enter(int depth) {
    if (depth >= StandardMessageCodec::kMaxNesting) {
      throw CodecError("malformed message: nested deeper than " + std::to_string(StandardMessageCodec::kMaxNesting) +
                       " levels");
    }
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
};

}  // namespace

ByteBuffer StandardMessageCodec::encodeMessage(const EncodableValue& value) {
  ByteBuffer out;
  writeValue(out, value);
  return out;
}

EncodableValue StandardMessageCodec::decodeMessage(std::span<const std::uint8_t> message) {
  // Handled before readValue, which would throw for the missing type byte.
  if (message.empty()) return {};
  std::size_t offset = 0;
  EncodableValue value = readValue(message, offset);
  if (offset != message.size()) {
    throw CodecError("malformed message: " + std::to_string(message.size() - offset) +
                     " unexpected bytes after the value");
  }
  return value;
}

void StandardMessageCodec::writeValue(ByteBuffer& out, const EncodableValue& value) {
  // The depth starts at 0 for each value, but the alignment goes by all that `out` already holds,
  // so several values can be appended to one envelope.
  Writer(out).value(value, 0);
}

void StandardMessageCodec::writeText(ByteBuffer& out, std::string_view text) {
  Writer(out).text(text);
}

bool StandardMessageCodec::readText(std::span<const std::uint8_t> message, std::size_t& offset, std::string& text) {
  Reader reader(message, offset);
  if (!reader.text(text)) return false;
  // Written back only after a successful read; when the text is malformed the exception leaves the
  // caller's offset as it was.
  offset = reader.position();
  return true;
}

EncodableValue StandardMessageCodec::readValue(std::span<const std::uint8_t> message, std::size_t& offset) {
  Reader reader(message, offset);
  EncodableValue value = reader.value(0);
  offset = reader.position();
  return value;
}

}  // namespace selvane::channels
