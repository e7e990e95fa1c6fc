/*
 * Builds and parses the envelopes around method calls and their answers, leaving the values
 * themselves to StandardMessageCodec. The overloads that return a buffer delegate to those that
 * fill a given one. The decoders carry one offset through consecutive reads and then insist that
 * nothing is left over. A decoded error answer leaves as a thrown PlatformException, whose
 * constructor is here too, while malformed bytes leave as a CodecError.
 */
#include "toolkit/channels/standard_method_codec.h"

namespace selvane::channels {
namespace {

constexpr std::uint8_t kSuccess = 0;
constexpr std::uint8_t kError = 1;

// Room for a value's encoding, so that the buffer is not grown byte by byte;
// a text's size is known, anything else gets a line's worth.
std::size_t roomFor(const EncodableValue& value) {
  const std::string* text = value.text();
  // The 8 leaves space for type and size bytes. This is only an estimate: if it is too low, the
  // buffer grows as usual.
  return 8 + (text ? text->size() : 56);
}

void expectEnd(std::span<const std::uint8_t> bytes, std::size_t offset, const char* what) {
  if (offset != bytes.size()) {
    throw CodecError(std::string("malformed ") + what + ": " + std::to_string(bytes.size() - offset) +
                     " unexpected bytes at the end");
  }
}

}  // namespace

PlatformException::PlatformException(std::string code, std::optional<std::string> message, EncodableValue details)
    : std::runtime_error("PlatformException(" + code + ", " + message.value_or("null") + ", " + toDebugString(details) +
                         ")"),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

ByteBuffer StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
  ByteBuffer out;
  encodeMethodCall(call.method, call.arguments, out);
  return out;
}

void StandardMethodCodec::encodeMethodCall(std::string_view method, const EncodableValue& arguments, ByteBuffer& out) {
  // Empties the buffer before the name is copied, so neither `method` nor `arguments` may refer to
  // bytes inside `out`.
  out.clear();
  out.reserve(method.size() + roomFor(arguments));
  StandardMessageCodec::writeText(out, method);
  StandardMessageCodec::writeValue(out, arguments);
}

MethodCall StandardMethodCodec::decodeMethodCall(std::span<const std::uint8_t> message) {
  std::size_t offset = 0;
  MethodCall call;
  if (!StandardMessageCodec::readText(message, offset, call.method)) {
    // readText moved nothing, so this reads the same value again to name its kind. An empty
    // message ends here as well, with readValue's own CodecError.
    const EncodableValue method = StandardMessageCodec::readValue(message, offset);
    throw CodecError(std::string("malformed method call: the method name is a ") + method.kindName() + ", not a text");
  }
  call.arguments = StandardMessageCodec::readValue(message, offset);
  expectEnd(message, offset, "method call");
  return call;
}

ByteBuffer StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& result) {
  ByteBuffer out;
  encodeSuccessEnvelope(result, out);
  return out;
}

void StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& result, ByteBuffer& out) {
  out.clear();
  out.reserve(1 + roomFor(result));
  out.push_back(kSuccess);
  StandardMessageCodec::writeValue(out, result);
}

ByteBuffer StandardMethodCodec::encodeErrorEnvelope(const std::string& code, const std::optional<std::string>& message,
                                                    const EncodableValue& details) {
  // The braces matter: they make one byte of value 1, while parentheses would make one zero byte,
  // which is the success kind.
  ByteBuffer out{kError};
  StandardMessageCodec::writeValue(out, EncodableValue(code));
  StandardMessageCodec::writeValue(out, message ? EncodableValue(*message) : EncodableValue());
  StandardMessageCodec::writeValue(out, details);
  return out;
}

EncodableValue StandardMethodCodec::decodeEnvelope(std::span<const std::uint8_t> envelope) {
  if (envelope.empty()) throw CodecError("malformed envelope: empty");
  // Skips the kind byte by offset instead of cutting the span, so that alignment is counted from
  // the envelope's start, as it was when written.
  std::size_t offset = 1;
  if (envelope[0] == kSuccess) {
    EncodableValue result = StandardMessageCodec::readValue(envelope, offset);
    expectEnd(envelope, offset, "success envelope");
    return result;
  }
  if (envelope[0] != kError) {
    throw CodecError("malformed envelope: unknown kind byte " + std::to_string(envelope[0]));
  }
  EncodableValue code = StandardMessageCodec::readValue(envelope, offset);
  EncodableValue message = StandardMessageCodec::readValue(envelope, offset);
  EncodableValue details = StandardMessageCodec::readValue(envelope, offset);
  expectEnd(envelope, offset, "error envelope");
  if (!code.text()) throw CodecError(std::string("malformed error envelope: the code is a ") + code.kindName());
  if (!message.isNull() && !message.text()) {
    throw CodecError(std::string("malformed error envelope: the message is a ") + message.kindName());
  }
  std::optional<std::string> text;
  if (message.text()) text = *message.text();
  throw PlatformException(*code.text(), std::move(text), std::move(details));
}

}  // namespace selvane::channels
