#pragma once

// The toolkit's standard message encoding: a type byte, then the value.
// Sizes are 1, 3 or 5 bytes (0..253 as is; 254 then a uint16; 255 then a
// uint32); numbers are little-endian; 4- and 8-byte number lists and doubles
// are padded to their alignment, counted from the start of the message.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/channels/encodable_value.h"

namespace selvane::channels {

using ByteBuffer = std::vector<std::uint8_t>;

// Bytes that are not a well-formed message (truncated, unknown type, bad size,
// invalid UTF-8, nested too deep, trailing bytes), or a value too large or too
// deep to encode.
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StandardMessageCodec {
 public:
  // Lists and maps nest at most this deep; deeper input is refused rather
  // than risking the stack.
  static constexpr int kMaxNesting = 128;

  // One value as a whole message.
  static ByteBuffer encodeMessage(const EncodableValue& value);
  // A whole message; an empty message is null. Throws CodecError.
  static EncodableValue decodeMessage(std::span<const std::uint8_t> message);

  // Building blocks for envelopes: append one value to `out` (alignment is
  // counted from the start of `out`), or read one at `offset` and move past it.
  static void writeValue(ByteBuffer& out, const EncodableValue& value);
  static EncodableValue readValue(std::span<const std::uint8_t> message, std::size_t& offset);

  // The same for a text, without a value around it (a method's name): the
  // bytes writeValue writes for the text. readText reads into `text` and
  // returns true when a text stands at `offset`; when another kind does, it
  // returns false and moves nothing. Both check UTF-8 as the values do.
  static void writeText(ByteBuffer& out, std::string_view text);
  static bool readText(std::span<const std::uint8_t> message, std::size_t& offset, std::string& text);
};

}  // namespace selvane::channels
