#pragma once

// The toolkit's standard method codec over the standard message encoding.
//   call:    the method name (a text value), then the arguments (any value)
//   success: byte 0, then the result
//   error:   byte 1, then the code (text), the message (text or null) and the
//            details (any value)
// "Not implemented" is an empty reply; it never reaches this codec.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "toolkit/channels/encodable_value.h"
#include "toolkit/channels/platform_exception.h"
#include "toolkit/channels/standard_message_codec.h"

namespace selvane::channels {

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

class StandardMethodCodec {
 public:
  static ByteBuffer encodeMethodCall(const MethodCall& call);
  // Throws CodecError.
  static MethodCall decodeMethodCall(std::span<const std::uint8_t> message);

  static ByteBuffer encodeSuccessEnvelope(const EncodableValue& result);

  // The same bytes written into `out` in place of what it held, reusing its
  // storage: a channel encodes a call into the buffer its last answer came
  // in, and an answer into the buffer its call came in.
  static void encodeMethodCall(std::string_view method, const EncodableValue& arguments, ByteBuffer& out);
  static void encodeSuccessEnvelope(const EncodableValue& result, ByteBuffer& out);
  static ByteBuffer encodeErrorEnvelope(const std::string& code, const std::optional<std::string>& message,
                                        const EncodableValue& details);

  // The result of a success envelope; throws PlatformException for an error
  // envelope and CodecError for anything else (an empty reply included).
  static EncodableValue decodeEnvelope(std::span<const std::uint8_t> envelope);
};

}  // namespace selvane::channels
