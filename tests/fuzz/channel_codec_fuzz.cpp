// The channel codec's decoders: a message from the other side of a channel
// is either a value, a method call or an envelope, or a CodecError.
#include <cstddef>
#include <cstdint>
#include <span>

#include "toolkit/channels/standard_message_codec.h"
#include "toolkit/channels/standard_method_codec.h"

using namespace selvane::channels;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    const EncodableValue value = StandardMessageCodec::decodeMessage(bytes);
    // What decodes must encode and decode to the same value.
    const auto again = StandardMessageCodec::encodeMessage(value);
    if (!(StandardMessageCodec::decodeMessage(again) == value)) __builtin_trap();
  } catch (const CodecError&) {
  }
  try {
    StandardMethodCodec::decodeMethodCall(bytes);
  } catch (const CodecError&) {
  }
  try {
    StandardMethodCodec::decodeEnvelope(bytes);
  } catch (const CodecError&) {
  } catch (const PlatformException&) {
  }
  return 0;
}
