/*
 * Checks the binary encoding of values, method calls and reply envelopes in both directions. One
 * table of values drives the parameterised round trip and also supplies seeds for the random
 * mutation test, so a new row there widens both. Other tests compare against bytes written by
 * hand, which fixes the wire format independently of the encoder, or feed malformed bytes and look
 * for a telling piece of text in the CodecError. The rest cover UTF-8 checks at each position,
 * reuse of dirty buffers and lookups in text-keyed maps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "toolkit/channels/standard_message_codec.h"
#include "toolkit/channels/standard_method_codec.h"

using namespace selvane::channels;

namespace {

// Each value is cut to its low eight bits, so the literals should stay within 0 to 255; characters
// such as 'a' work as well.
ByteBuffer bytes(std::initializer_list<int> values) {
  ByteBuffer out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// The first buffer is taken by value, so it is the caller's copy that grows and the original stays
// usable for the next case.
ByteBuffer concat(ByteBuffer a, const ByteBuffer& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A list nested `depth` levels deep around a null.
ByteBuffer nestedLists(int depth) {
  ByteBuffer out;
  // Each level costs two bytes, the list type 12 and the element count 1, and the closing 0 is the
  // null. A depth of 2 gives 12 1 12 1 0.
  for (int i = 0; i < depth; ++i) out.insert(out.end(), {12, 1});
  out.push_back(0);
  return out;
}

struct RoundTrip {
  // This becomes the suffix of the generated test's name, so it must be unique in the table and
  // made of letters, digits and underscores, as GoogleTest requires.
  const char* name;
  EncodableValue value;
};

std::vector<RoundTrip> roundTripCases() {
  // The round trip compares values with ==, so EncodableValue has to treat this NaN as equal to
  // itself, alone and inside a number list, where a plain double would not.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {
      {"null", EncodableValue()},
      {"true", true},
      {"false", false},
      {"int32_min", std::numeric_limits<std::int32_t>::min()},
      {"int32_max", std::numeric_limits<std::int32_t>::max()},
      {"int64_small_stays_int64", std::int64_t{7}},
      {"int64_min", std::numeric_limits<std::int64_t>::min()},
      {"int64_max", std::numeric_limits<std::int64_t>::max()},
      {"double", 3.141592653589793},
      {"double_negative_zero", -0.0},
      {"double_infinity", -std::numeric_limits<double>::infinity()},
      {"double_nan", nan},
      {"text_empty", ""},
      {"text_multibyte", "Grüße 🔐 中文"},
      {"text_253_bytes", std::string(253, 'a')},
      {"text_254_bytes_uint16_size", std::string(254, 'b')},
      {"text_65536_bytes_uint32_size", std::string(65536, 'c')},
      {"byte_list", std::vector<std::uint8_t>{0, 1, 254, 255}},
      {"byte_list_empty", std::vector<std::uint8_t>{}},
      {"int32_list", std::vector<std::int32_t>{-1, 0, std::numeric_limits<std::int32_t>::max()}},
      {"int64_list", std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), 42}},
      {"double_list", std::vector<double>{0.5, -1e300, nan}},
      {"float32_list", std::vector<float>{1.5f, -2.25f}},
      {"list_empty", EncodableList{}},
      // Each number list sits at an odd offset, so its padding is exercised.
      {"list_mixed_alignment",
       EncodableList{true, 2.5, "x", std::vector<std::int64_t>{1, 2}, false, std::vector<double>{9.0},
                     std::vector<std::int32_t>{3}, std::vector<float>{4.0f}, EncodableValue()}},
      {"map_text_keys",
       EncodableMap{{"config", "client\nremote 10.0.0.1 1194"}, {"username", EncodableValue()}, {"port", 1194}}},
      {"map_any_keys", EncodableMap{{1, "int key"},
                                    {EncodableValue(), "null key"},
                                    {EncodableList{1, 2}, "list key"},
                                    {EncodableMap{{"k", "v"}}, "map key"},
                                    {2.5, true}}},
      {"map_nested",
       EncodableMap{{"outer", EncodableMap{{"inner", EncodableList{EncodableMap{{"deep", std::int64_t{1} << 40}}}}}}}},
      {"list_nested_to_the_limit",
       [] {
         EncodableValue v = "bottom";
         // Wraps the text in exactly kMaxNesting lists, the deepest value that must still be
         // accepted; the tests with one more level expect a refusal.
         for (int i = 0; i < StandardMessageCodec::kMaxNesting; ++i) v = EncodableList{v};
         return v;
       }()},
  };
}

// Holds no state of its own; it only connects the rows of the table to the parameterised test
// below.
class CodecRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

}  // namespace

TEST_P(CodecRoundTrip, ValueSurvivesBytesWithItsKind) {
  const auto& value = GetParam().value;
  const ByteBuffer encoded = StandardMessageCodec::encodeMessage(value);
  const EncodableValue decoded = StandardMessageCodec::decodeMessage(encoded);
  // Comparing the index as well catches a number that comes back in another width, such as the
  // int64 7 returning as an int32 7.
  EXPECT_EQ(decoded.index(), value.index()) << decoded.kindName();
  EXPECT_EQ(decoded, value) << toDebugString(decoded);
  // Encoding is deterministic, so the decoded value writes the same bytes.
  EXPECT_EQ(StandardMessageCodec::encodeMessage(decoded), encoded);
}

// The last argument names each generated test after its row, so a failure points to the value and
// not to a number.
INSTANTIATE_TEST_SUITE_P(EveryKind, CodecRoundTrip, ::testing::ValuesIn(roundTripCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StandardMessageCodec, WritesTheToolkitWireFormat) {
  struct Case {
    const char* name;
    EncodableValue value;
    ByteBuffer expected;
  };
  // A value starts with its type byte, and numbers follow with the lowest byte first, so the int32
  // -2 is 3 FE FF FF FF. Padding is counted from the start of the message: the double has its type
  // at offset 0, seven zero bytes, then its eight bytes from offset 8, and the int32 list has two
  // zero bytes after its count so that the element starts at offset 4.
  const std::vector<Case> cases = {
      {"null", EncodableValue(), bytes({0})},
      {"bools", EncodableList{true, false}, bytes({12, 2, 1, 2})},
      {"int32", -2, bytes({3, 0xFE, 0xFF, 0xFF, 0xFF})},
      {"int64", std::int64_t{0x0102030405060708}, bytes({4, 8, 7, 6, 5, 4, 3, 2, 1})},
      // A double is aligned to 8 bytes from the start of the message.
      {"double", 1.0, bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {"text", "hé", bytes({7, 3, 'h', 0xC3, 0xA9})},
      {"int32_list", std::vector<std::int32_t>{1}, bytes({9, 1, 0, 0, 1, 0, 0, 0})},
      {"map", EncodableMap{{"a", EncodableValue()}}, bytes({13, 1, 7, 1, 'a', 0})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StandardMessageCodec::encodeMessage(c.value), c.expected) << c.name;
  }
  // Sizes: one byte up to 253, then 254 and a uint16, then 255 and a uint32.
  const ByteBuffer medium = StandardMessageCodec::encodeMessage(std::string(254, 'x'));
  // The first 254 marks a two-byte size and the second is the low byte of that size, followed by
  // its high byte 0.
  EXPECT_EQ(ByteBuffer(medium.begin(), medium.begin() + 4), bytes({7, 254, 254, 0}));
  const ByteBuffer large = StandardMessageCodec::encodeMessage(std::vector<std::uint8_t>(70000));
  // 70000 is 0x11170, which reads 70 11 01 00 with the lowest byte first, after the marker 255.
  EXPECT_EQ(ByteBuffer(large.begin(), large.begin() + 6), bytes({8, 255, 0x70, 0x11, 0x01, 0x00}));
}

TEST(StandardMessageCodec, MalformedBytesGiveAClearError) {
  struct Case {
    const char* name;
    ByteBuffer message;
    // A piece of text that must occur somewhere in the error's message; the full wording is left
    // free.
    const char* mentions;
  };
  // The huge cases declare billions of elements with only a few bytes behind them, so the count
  // has to be checked against what remains before memory is reserved for it. In the int64 list the
  // ten zero bytes are two of padding and eight for a single element. Among the texts, C3 needs a
  // continuation byte that 28 is not, C0 80 spends two bytes on a character that fits in one, and
  // ED A0 80 spells the surrogate D800.
  const std::vector<Case> cases = {
      {"truncated int32", bytes({3, 1, 2}), "truncated"},
      {"truncated int64", bytes({4, 1, 2, 3, 4}), "truncated"},
      {"double without its padding", bytes({6, 0, 0}), "truncated"},
      {"text shorter than its size", bytes({7, 5, 'a'}), "truncated"},
      {"size prefix cut off", bytes({7, 254, 1}), "truncated"},
      {"list missing elements", bytes({12, 3, 0}), "truncated"},
      {"map missing a value", bytes({13, 1, 0}), "truncated"},
      {"huge list", bytes({12, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0}), "declares 4294967295 elements"},
      {"huge map", bytes({13, 255, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0}), "declares 2147483647 elements"},
      {"huge int64 list", bytes({10, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "int64 list"},
      {"unknown type byte", bytes({15}), "unknown type byte 15"},
      {"legacy large integer", bytes({5, 1, '1'}), "unknown type byte 5"},
      {"trailing garbage", bytes({0, 0}), "unexpected bytes"},
      {"invalid UTF-8", bytes({7, 2, 0xC3, 0x28}), "UTF-8"},
      {"overlong UTF-8", bytes({7, 2, 0xC0, 0x80}), "UTF-8"},
      {"UTF-16 surrogate in UTF-8", bytes({7, 3, 0xED, 0xA0, 0x80}), "UTF-8"},
      {"nested too deep", nestedLists(StandardMessageCodec::kMaxNesting + 1), "nested deeper"},
  };
  for (const auto& c : cases) {
    try {
      StandardMessageCodec::decodeMessage(c.message);
      // Reached only when nothing was thrown. An exception of another type passes the handler
      // below and fails the whole test.
      ADD_FAILURE() << c.name << ": decoded without error";
    } catch (const CodecError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(StandardMessageCodec, RefusesToEncodeWhatTheOtherSideMustRefuse) {
  EncodableValue deep = EncodableValue();
  // The <= gives kMaxNesting + 1 wraps, one more than the deepest value in the round-trip table.
  for (int i = 0; i <= StandardMessageCodec::kMaxNesting; ++i) deep = EncodableList{deep};
  EXPECT_THROW(StandardMessageCodec::encodeMessage(deep), CodecError);
  // Neither FF nor FE can occur anywhere in UTF-8, so the encoder has to refuse the text before it
  // reaches a peer.
  EXPECT_THROW(StandardMessageCodec::encodeMessage(std::string("\xFF\xFE")), CodecError);
}

// Mutated encodings of every round-trip value: each decodes or fails with a
// CodecError (PlatformException for envelopes); nothing crashes, hangs or
// allocates without bound (the suite runs under ASan).
TEST(StandardMessageCodec, MutatedBuffersNeverEscapeAsAnythingButCodecErrors) {
  std::vector<ByteBuffer> seeds;
  for (const auto& c : roundTripCases()) {
    ByteBuffer encoded = StandardMessageCodec::encodeMessage(c.value);
    // Keeps the seeds small, since each of the 20000 rounds copies one; the 65536-byte text, for
    // example, is left out.
    if (encoded.size() <= 1024) seeds.push_back(std::move(encoded));
  }
  // A call and an error envelope join the plain values, so the two method decoders also start from
  // messages close to ones they accept.
  seeds.push_back(StandardMethodCodec::encodeMethodCall({"connect", EncodableMap{{"config", "x"}}}));
  seeds.push_back(StandardMethodCodec::encodeErrorEnvelope("99", "permission denied", "Config is empty"));

  // The fixed seed makes a failing round repeat with the same standard library. Another library
  // may turn the same generator output into other numbers, because the distribution's algorithm is
  // not fixed by the standard.
  std::mt19937 random(20260101);
  // Gives a number from 0 to n - 1. It must not be called with 0, where n - 1 would wrap round to
  // the largest size.
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  int decoded = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    ByteBuffer message = seeds[below(seeds.size())];
    const int edits = 1 + static_cast<int>(below(3));
    // The emptiness check matters because an earlier edit may have removed every byte, and then
    // there is no position left to draw.
    for (int e = 0; e < edits && !message.empty(); ++e) {
      const std::size_t at = below(message.size());
      // One of five edits with equal chance: flip a bit, cut the tail, insert a byte, plant a size
      // marker or drop a byte.
      switch (below(5)) {
        case 0:
          message[at] ^= static_cast<std::uint8_t>(1u << below(8));
          break;
        case 1:
          message.resize(at);
          break;
        case 2:
          message.insert(message.begin() + at, static_cast<std::uint8_t>(below(256)));
          break;
        case 3:
          // 254 and 255 announce a wider size field, so a count or length hit by this is read from
          // whatever bytes come next and is often absurdly large.
          message[at] = static_cast<std::uint8_t>(below(2) ? 254 : 255);
          break;
        default:
          message.erase(message.begin() + at);
          break;
      }
    }
    try {
      // Only this decoder feeds the two counters; the calls below matter just for the kind of
      // exception they let out.
      StandardMessageCodec::decodeMessage(message);
      ++decoded;
    } catch (const CodecError&) {
      ++refused;
    }
    try {
      StandardMethodCodec::decodeMethodCall(message);
    } catch (const CodecError&) {
    }
    try {
      // An error envelope that is still well formed is reported as a PlatformException, so that
      // outcome is as acceptable here as a CodecError.
      StandardMethodCodec::decodeEnvelope(message);
    } catch (const CodecError&) {
    } catch (const PlatformException&) {
    }
  }
  // Both outcomes occur, so the loop explores more than one road.
  EXPECT_GT(decoded, 100);
  EXPECT_GT(refused, 100);
}

// Texts are checked eight bytes at a time, with a short text and the last
// few bytes of a long one read apart: a stray byte is refused, and a
// multi-byte character accepted, wherever it falls in a text of any length
// around those boundaries, at both ends of a channel.
TEST(StandardMessageCodec, ChecksUtf8AtEveryPlaceInTextsOfEveryLength) {
  struct Insert {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // The lead byte cut short announces three bytes and brings two, so it is wrong both before an
  // 'a' and at the end of the text.
  const std::vector<Insert> inserts = {
      {"stray continuation byte", "\x80", false},        {"byte never in UTF-8", "\xFF", false},
      {"lead byte cut short", "\xE2\x82", false},        {"overlong slash", "\xC0\xAF", false},
      {"two-byte character", "\xC3\xA9", true},          {"three-byte character", "\xE2\x82\xAC", true},
      {"four-byte character", "\xF0\x9F\x94\x90", true},
  };
  for (const auto& insert : inserts) {
    // Lengths from 0 to 24 cover texts shorter than one block of eight, those that fill one to
    // three blocks exactly, and those with some bytes left over.
    for (std::size_t length = 0; length <= 24; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        text.insert(at, insert.bytes);
        // The wire form is built by hand so that the decoder also sees the invalid texts, which
        // the encoder would not produce. A single size byte is enough because the longest text is
        // 24 + 4 = 28 bytes, far below 254.
        ByteBuffer wire = bytes({7, static_cast<int>(text.size())});
        wire.insert(wire.end(), text.begin(), text.end());
        const std::string where =
            std::string(insert.name) + " at " + std::to_string(at) + " of " + std::to_string(length) + " ASCII bytes";
        if (insert.valid) {
          EXPECT_EQ(StandardMessageCodec::encodeMessage(text), wire) << where;
          EXPECT_EQ(StandardMessageCodec::decodeMessage(wire), EncodableValue(text)) << where;
        } else {
          EXPECT_THROW(StandardMessageCodec::encodeMessage(text), CodecError) << where;
          EXPECT_THROW(StandardMessageCodec::decodeMessage(wire), CodecError) << where;
        }
      }
    }
  }
}

// A channel writes a call into the buffer its last answer came in and an
// answer into the buffer its call came in: the bytes are those of a fresh
// buffer whatever the reused one held, and a text read or written apart from
// a value (a method's name) is the very bytes of that value.
TEST(StandardMethodCodec, EncodingIntoAUsedBufferGivesTheBytesOfAFreshOne) {
  // One buffer is empty, one is shorter than most results and one is longer than each of them, so
  // leftover EE bytes would show whether the old content is overwritten, appended to or left
  // behind the end.
  const std::vector<ByteBuffer> used = {ByteBuffer{}, ByteBuffer(3, 0xEE), ByteBuffer(5000, 0xEE)};
  const std::vector<MethodCall> calls = {
      {"status", EncodableValue()},
      {"connect", EncodableMap{{"config", std::string(3000, 'c')}, {"username", EncodableValue()}}},
      {"", 1.5},
      {std::string(300, 'm'), EncodableList{1, "two"}},
  };
  for (const auto& before : used) {
    for (const auto& call : calls) {
      // A fresh copy of the dirty buffer for each encoding, so that no result depends on the call
      // before it.
      ByteBuffer out = before;
      StandardMethodCodec::encodeMethodCall(call.method, call.arguments, out);
      ByteBuffer fresh;
      // A call is its name written as an ordinary text value, directly followed by its arguments,
      // with no frame around the two.
      StandardMessageCodec::writeValue(fresh, call.method);
      StandardMessageCodec::writeValue(fresh, call.arguments);
      EXPECT_EQ(out, fresh) << call.method.size() << " into " << before.size();
      const MethodCall decoded = StandardMethodCodec::decodeMethodCall(out);
      EXPECT_EQ(decoded.method, call.method);
      EXPECT_EQ(decoded.arguments, call.arguments);

      out = before;
      StandardMethodCodec::encodeSuccessEnvelope(call.arguments, out);
      // A success envelope is the kind byte 0 followed by the value.
      fresh = bytes({0});
      StandardMessageCodec::writeValue(fresh, call.arguments);
      EXPECT_EQ(out, fresh) << "into " << before.size();
    }
  }

  // A text read apart: read when it stands next, nothing moved otherwise.
  const ByteBuffer message = concat(StandardMessageCodec::encodeMessage("Grüße"), bytes({3, 1, 0, 0, 0}));
  std::size_t offset = 0;
  std::string text = "left alone";
  ASSERT_TRUE(StandardMessageCodec::readText(message, offset, text));
  EXPECT_EQ(text, "Grüße");
  const std::size_t afterText = offset;
  // False means that no text stands here: offset and text stay as they were, which lets readValue
  // pick up the integer from the same place.
  EXPECT_FALSE(StandardMessageCodec::readText(message, offset, text));
  EXPECT_EQ(offset, afterText);
  EXPECT_EQ(StandardMessageCodec::readValue(message, offset), EncodableValue(1));
  EXPECT_FALSE(StandardMessageCodec::readText(message, offset, text)) << "at the end";
  EXPECT_EQ(text, "Grüße");
  // The assignment rewinds the offset and still passes the variable itself. A text that is present
  // but damaged throws, unlike the false returned when another kind of value comes next.
  EXPECT_THROW(StandardMessageCodec::readText(bytes({7, 4, 'a'}), offset = 0, text), CodecError);
  EXPECT_THROW(StandardMessageCodec::readText(bytes({7, 1, 0xFF}), offset = 0, text), CodecError);
  ByteBuffer refused = bytes({9});
  EXPECT_THROW(StandardMessageCodec::writeText(refused, "\xFF"), CodecError);
}

TEST(StandardMethodCodec, CallAndEnvelopesRoundTrip) {
  const EncodableMap arguments{{"config", "client"}, {"username", EncodableValue()}};
  const MethodCall call =
      StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall({"connect", arguments}));
  EXPECT_EQ(call.method, "connect");
  EXPECT_EQ(call.arguments, EncodableValue(arguments));

  EXPECT_EQ(StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeSuccessEnvelope("connected")),
            EncodableValue("connected"));
  // The first 0 is the success kind and the second is the type byte of null, so an empty answer
  // still takes two bytes.
  EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(EncodableValue()), bytes({0, 0}));

  struct ErrorCase {
    std::string code;
    std::optional<std::string> message;
    // The rows vary this between null, a text and a map, and one row has no message at all, so an
    // absent message must stay distinct from an empty one.
    EncodableValue details;
  };
  for (const auto& c : std::vector<ErrorCase>{{"-1", "VPNEngine need to be initialize", EncodableValue()},
                                              {"99", "permission denied", "Config is empty"},
                                              {"CONNECT_FAILED", std::nullopt, EncodableMap{{"step", "save"}}}}) {
    try {
      // Decoding an error envelope throws its content as a PlatformException; returning normally
      // would mean that a failure was taken for a success.
      StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeErrorEnvelope(c.code, c.message, c.details));
      ADD_FAILURE() << "error envelope decoded as success";
    } catch (const PlatformException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.details(), c.details);
    }
  }
}

TEST(StandardMethodCodec, MalformedCallsAndEnvelopesGiveAClearError) {
  // This text and the null below are valid encodings, so each case that joins them goes wrong in
  // one chosen place.
  const ByteBuffer text = StandardMessageCodec::encodeMessage("x");
  const ByteBuffer null = StandardMessageCodec::encodeMessage(EncodableValue());
  struct Case {
    const char* name;
    ByteBuffer message;
    bool isCall;
    const char* mentions;
  };
  // An error envelope is the kind byte 1, then the code, the message and the details as three
  // values. In the code case, 3 1 0 0 0 after the kind byte is the int32 1; in the message case,
  // the second lone byte 1 is a value, the bool true.
  const std::vector<Case> cases = {
      {"call named by an integer", concat(StandardMessageCodec::encodeMessage(3), null), true, "method name"},
      {"call without arguments", text, true, "truncated"},
      {"call with trailing bytes", concat(concat(text, null), null), true, "unexpected bytes"},
      {"empty envelope", ByteBuffer{}, false, "empty"},
      {"unknown envelope kind", bytes({2, 0}), false, "unknown kind byte 2"},
      {"success with trailing bytes", bytes({0, 0, 0}), false, "unexpected bytes"},
      {"error code not a text", concat(bytes({1, 3, 1, 0, 0, 0}), concat(null, null)), false, "the code is a int32"},
      {"error message not a text", concat(concat(bytes({1}), text), concat(bytes({1}), null)), false,
       "the message is a bool"},
      {"error without details", concat(concat(bytes({1}), text), null), false, "truncated"},
  };
  for (const auto& c : cases) {
    try {
      // Calls carry no kind byte and envelopes do, so each case must go to its own decoder to get
      // the error it expects.
      if (c.isCall) {
        StandardMethodCodec::decodeMethodCall(c.message);
      } else {
        StandardMethodCodec::decodeEnvelope(c.message);
      }
      ADD_FAILURE() << c.name << ": decoded without error";
    } catch (const CodecError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(EncodableValue, TextKeyedMapsReadAbsentForMissingNullOrOtherKinds) {
  // The lookups return an optional and do not throw, so a caller cannot tell a missing key from a
  // null or a value of another kind.
  const EncodableValue arguments = EncodableMap{{"config", "client"},
                                                {"username", EncodableValue()},
                                                {"password", 42},
                                                {"providerBundleIdentifier", ""},
                                                {"port", std::int64_t{1194}},
                                                {"enabled", true}};
  EXPECT_EQ(getText(arguments, "config"), "client");
  EXPECT_EQ(getText(arguments, "providerBundleIdentifier"), "");  // present: presence only
  EXPECT_EQ(getText(arguments, "username"), std::nullopt);        // null
  EXPECT_EQ(getText(arguments, "password"), std::nullopt);        // another kind
  EXPECT_EQ(getText(arguments, "missing"), std::nullopt);
  EXPECT_EQ(getText(EncodableValue(), "config"), std::nullopt);  // no map at all
  EXPECT_EQ(getText(EncodableValue("config"), "config"), std::nullopt);
  // The port is stored as an int64 and the password as an int32, and getInt reads both.
  EXPECT_EQ(getInt(arguments, "port"), 1194);
  EXPECT_EQ(getInt(arguments, "password"), 42);  // either integer width
  EXPECT_EQ(getBool(arguments, "enabled"), true);
  // A text is not converted to a bool; a value of another kind counts as absent here too.
  EXPECT_EQ(getBool(arguments, "config"), std::nullopt);
}
