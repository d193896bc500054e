/*
 * Pins down the byte format that carries values, method calls and result envelopes. Shared samples
 * are encoded, decoded and compared, then encoded again and compared byte by byte, since each
 * value must have exactly one encoding. A table of fixed bytes guards the format itself, which
 * round trips alone could not do if encoder and decoder changed together. The remaining tests feed
 * the decoders malformed, random, altered and shortened input, which must give an error or a value
 * that encodes back to the very same bytes.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "channels/standard_method_codec.h"

using vantor::ByteBuffer;
using vantor::Decoded;
using vantor::MethodCall;
using vantor::MethodResult;
using vantor::StandardMethodCodec;
using vantor::Value;

namespace {

using Codec = StandardMethodCodec;

// Builds a double from its exact bits, the way to get NaNs with a chosen sign and payload.
double fromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// Returns lists nested depth levels deep, counting the innermost empty one: nest(1) is [] and
// nest(3) is [[[]]].
Value nest(int depth) {
  Value v = Value::List{};
  for (int i = 1; i < depth; ++i) v = Value::List{v};
  return v;
}

ByteBuffer pattern(std::size_t n) {
  ByteBuffer b(n);
  // The cast keeps the low eight bits, so the bytes run 7, 138, 13 and so on: for i = 2 the sum is
  // 269, which wraps to 13.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return b;
}

// A value holding every kind and the boundaries that must survive exactly.
Value everyKind(std::size_t bigBytes) {
  // Integers sit on and just beyond the 32-bit limits. i64small would fit in 32 bits but must
  // still come back as an int64.
  Value::Map numbers{
      {"i32max", Value(std::numeric_limits<std::int32_t>::max())},
      {"i32min", Value(std::numeric_limits<std::int32_t>::min())},
      {"i64justAbove", Value::int64(std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)},
      {"i64justBelow", Value::int64(std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1)},
      {"i64small", Value::int64(7)},
      {"i64max", Value::int64(std::numeric_limits<std::int64_t>::max())},
      {"i64min", Value::int64(std::numeric_limits<std::int64_t>::min())},
      {"zero", Value(0)},
      {"nanPayload", Value(fromBits(0x7FF8'0000'0000'1234ULL))},
      {"negNan", Value(fromBits(0xFFF8'0000'0000'0000ULL))},
      {"signalingNan", Value(fromBits(0x7FF0'0000'0000'0001ULL))},
      {"inf", Value(std::numeric_limits<double>::infinity())},
      {"negInf", Value(-std::numeric_limits<double>::infinity())},
      {"negZero", Value(-0.0)},
      {"denormal", Value(std::numeric_limits<double>::denorm_min())},
      {"one", Value(1.0)},
  };
  // Text is carried as bytes: the nul entry needs its explicit length, or the literal would end at
  // the zero, and notUtf8 must pass unchanged.
  Value::Map texts{
      {"", Value("empty key")},
      {"empty", Value("")},
      {"chinese", Value("岫珀：已连接（香港 01）")},
      {"astral", Value("\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E")},
      {"nul", Value(std::string("a\0b", 3))},
      {"notUtf8", Value(std::string("\xFF\xC3", 2))},
  };
  return Value::Map{
      {"null", Value()},
      {"true", Value(true)},
      {"false", Value(false)},
      {"numbers", numbers},
      {"texts", texts},
      {"emptyBytes", Value(ByteBuffer{})},
      {"bytes", Value(pattern(bigBytes))},
      {"emptyList", Value(Value::List{})},
      {"emptyMap", Value(Value::Map{})},
      {"list", Value::List{Value(1), Value::int64(1), Value(1.0), Value("1"), Value(), Value::List{Value::Map{}}}},
      {"deepest", nest(Codec::kMaxNestingDepth - 1)},  // with the map: the deepest accepted
  };
}

// The empty method name is there on purpose: it is valid and must round trip like the others.
std::vector<MethodCall> sampleCalls() {
  return {
      {"status", Value()},
      {"start", Value::Map{{"config", Value("{\"log\":{}}")}, {"reason", Value("user")}}},
      {"", Value(ByteBuffer{1, 2, 3})},
      {"trayOpen", Value("subscriptions")},
  };
}

// Covers errors with an absent, an empty and a filled message, because the envelope has to keep
// these apart.
std::vector<MethodResult> sampleResults() {
  return {
      MethodResult::success(),
      MethodResult::success(Value::Map{{"hidden", Value(true)}}),
      MethodResult::error("helper_busy"),
      MethodResult::error("protect_failed", "拒绝访问。", Value::Map{{"win32", Value(5)}}),
      MethodResult::error("", "", Value::List{}),
      MethodResult::notImplemented(),
      MethodResult::notImplemented("bridge/events 不认识 poke"),
  };
}

TEST(StandardMethodCodec, EveryKindRoundTripsExactlyAndReencodesToTheSameBytes) {
  const Value original = everyKind(300'000);
  const ByteBuffer bytes = Codec::encodeValue(original);
  Decoded<Value> decoded = Codec::decodeValue(bytes);
  // The error names a reason and an offset, which locate the fault if this large value ever fails
  // to decode.
  ASSERT_TRUE(decoded.ok()) << decoded.error().message << " at " << decoded.error().offset;
  EXPECT_EQ(decoded.value(), original);
  // Compares bytes as well as values, so a decoded value that differs in form but compares equal
  // would still be caught.
  EXPECT_EQ(Codec::encodeValue(decoded.value()), bytes);

  // Kinds and bits, spelled out: int32 and int64 stay apart, NaN payloads stay.
  const Value& numbers = *decoded.value().find("numbers");
  EXPECT_TRUE(numbers.find("i32max")->isInt32());
  EXPECT_TRUE(numbers.find("i64justAbove")->isInt64());
  EXPECT_TRUE(numbers.find("i64small")->isInt64());
  // Compared as bits because a NaN is unequal to everything, itself included, when compared as a
  // double.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*numbers.find("nanPayload")->asDouble()), 0x7FF8'0000'0000'1234ULL);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*numbers.find("negZero")->asDouble()), 0x8000'0000'0000'0000ULL);
  // Value's own equality separates int32 from int64 and 0.0 from -0.0. The comparison with the
  // original above relies on this strictness.
  EXPECT_NE(Value(1), Value::int64(1));
  EXPECT_NE(Value(0.0), Value(-0.0));
  EXPECT_EQ(decoded.value().find("bytes")->asBytes()->size(), 300'000u);
}

TEST(StandardMethodCodec, WireFormatIsCompactLittleEndianWithVariableSizes) {
  struct Case {
    Value value;
    ByteBuffer bytes;
  };
  // Each value starts with a type byte. Numbers follow lowest byte first: -2 is 0xFFFFFFFE, so FE
  // comes before the three FF. Text, bytes, lists and maps give a size or count next; "é" has size
  // 2 because bytes are counted, not characters. Map keys have a size but no type byte, and
  // entries are written in key order, so "a" precedes "b" although the case lists "b" first.
  const std::vector<Case> cases = {
      {Value(), {0x00}},
      {Value(false), {0x01}},
      {Value(true), {0x02}},
      {Value(-2), {0x03, 0xFE, 0xFF, 0xFF, 0xFF}},
      {Value::int64(0x0102030405060708LL), {0x04, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {Value(1.0), {0x05, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {Value("é"), {0x06, 0x02, 0xC3, 0xA9}},
      {Value(ByteBuffer{0xAB}), {0x07, 0x01, 0xAB}},
      {Value::List{Value(), Value(true)}, {0x08, 0x02, 0x00, 0x02}},
      {Value::Map{{"b", Value()}, {"a", Value(false)}}, {0x09, 0x02, 0x01, 'a', 0x01, 0x01, 'b', 0x00}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Codec::encodeValue(c.value), c.bytes) << c.value.debugText();
  }
  // A size of 300 takes two bytes.
  const ByteBuffer long300 = Codec::encodeValue(Value(std::string(300, 'x')));
  ASSERT_GE(long300.size(), 3u);
  // Sizes are written seven bits at a time, lowest first, with the top bit set while more follow.
  // 300 is 2 * 128 + 44: 44 is 0x2C, and with the top bit 0xAC; the remaining 2 is the second
  // byte.
  EXPECT_EQ(long300[1], 0xAC);
  EXPECT_EQ(long300[2], 0x02);
  // One type byte, two size bytes and 300 characters.
  EXPECT_EQ(long300.size(), 303u);
}

TEST(StandardMethodCodec, MethodCallsAndEnvelopesRoundTrip) {
  for (const MethodCall& call : sampleCalls()) {
    Decoded<MethodCall> decoded = Codec::decodeMethodCall(Codec::encodeMethodCall(call));
    ASSERT_TRUE(decoded.ok()) << call.method << ": " << decoded.error().message;
    EXPECT_EQ(decoded.value(), call);
  }
  for (const MethodResult& result : sampleResults()) {
    Decoded<MethodResult> decoded = Codec::decodeEnvelope(Codec::encodeEnvelope(result));
    ASSERT_TRUE(decoded.ok()) << result.debugText() << ": " << decoded.error().message;
    EXPECT_EQ(decoded.value(), result);
  }
  // An error's message may be empty, which is not the same as absent.
  EXPECT_NE(Codec::encodeEnvelope(MethodResult::error("x", "")), Codec::encodeEnvelope(MethodResult::error("x")));
}

// A configuration of megabytes is copied once into its message, never again
// on a growth: each encoding comes in one allocation of exactly its size.
TEST(StandardMethodCodec, EachEncodingIsOneAllocationOfItsExactSize) {
  std::vector<ByteBuffer> encodings{Codec::encodeValue(everyKind(300'000))};
  // The sizes lie where the size field grows: 127 is the last to fit one byte and 128 needs two,
  // 16,383 and 16,384 are the same step from two to three, and 2,097,152 is the first to need
  // four. A length computed in advance must get each of these right.
  for (const std::size_t n : {0u, 127u, 128u, 16'383u, 16'384u, 2'097'152u}) {
    // The temporary is moved into the vector, so it keeps the capacity the encoder gave it; a copy
    // could have a different one.
    encodings.push_back(Codec::encodeValue(Value::Map{{"config", Value(std::string(n, 'x'))}, {"method", Value("tun")}}));
    encodings.push_back(Codec::encodeValue(Value::List{Value(pattern(n)), Value(std::string(n, 'y'))}));
  }
  for (const MethodCall& call : sampleCalls()) encodings.push_back(Codec::encodeMethodCall(call));
  for (const MethodResult& result : sampleResults()) encodings.push_back(Codec::encodeEnvelope(result));
  for (const ByteBuffer& bytes : encodings) EXPECT_EQ(bytes.capacity(), bytes.size());
}

TEST(StandardMethodCodec, MalformedValuesAreRejectedWithAReason) {
  struct Case {
    const char* name;
    ByteBuffer bytes;
    const char* reason;
  };
  // One level over the limit. The encoder still writes it, so it is the decoder that has to refuse
  // it.
  ByteBuffer tooDeep = Codec::encodeValue(nest(Codec::kMaxNestingDepth + 1));
  // Sizes and counts are checked against the input that is left. A map count of 2 needs at least
  // four bytes, a key size and a type byte per entry, but only two follow. FF FF FF FF 0F is
  // 4,294,967,295, the largest size allowed, and a last byte of 1F sets a bit beyond 32. 80 00
  // spells zero in two bytes where one would do; accepting it would give one value two encodings.
  const std::vector<Case> cases = {
      {"empty", {}, "end of input"},
      {"unknown type byte", {0x0A}, "unknown type byte 10"},
      {"unknown high type byte", {0xFF}, "unknown type byte 255"},
      {"truncated int32", {0x03, 0x01, 0x02}, "end of input"},
      {"truncated double", {0x05, 0, 0, 0, 0, 0, 0, 0xF0}, "end of input"},
      {"string longer than input", {0x06, 0x05, 'a', 'b'}, "runs past"},
      {"byte list longer than input", {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, "runs past"},
      {"list count far beyond input", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}, "runs past"},
      {"map count beyond input", {0x09, 0x02, 0x00, 0x00}, "runs past"},
      {"size not in shortest form", {0x06, 0x80, 0x00}, "shortest form"},
      {"size field too long", {0x06, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, "too long"},
      {"size above 32 bits", {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, "too large"},
      {"unterminated size", {0x06, 0x80}, "end of input"},
      {"trailing bytes", {0x00, 0x00}, "trailing"},
      {"map keys out of order", {0x09, 0x02, 0x01, 'b', 0x00, 0x01, 'a', 0x00}, "strictly increasing"},
      {"repeated map key", {0x09, 0x02, 0x01, 'a', 0x00, 0x01, 'a', 0x00}, "strictly increasing"},
      {"nesting too deep", tooDeep, "too deep"},
  };
  for (const Case& c : cases) {
    Decoded<Value> decoded = Codec::decodeValue(c.bytes);
    // Stops the test here on success, because the lines below read the error, which only a failed
    // decode has.
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_NE(decoded.error().message.find(c.reason), std::string::npos)
        << c.name << ": " << decoded.error().message;
    // The offset may equal the size, when the input ends where a byte was still expected.
    EXPECT_LE(decoded.error().offset, c.bytes.size()) << c.name;
  }
}

TEST(StandardMethodCodec, MalformedCallsAndEnvelopesAreRejected) {
  const std::vector<ByteBuffer> calls = {
      {},
      {0x03, 's', 't'},                // name runs past the end
      {0x01, 'x'},                     // no arguments
      {0x01, 'x', 0x00, 0x00},         // trailing bytes
  };
  for (const ByteBuffer& bytes : calls) EXPECT_FALSE(Codec::decodeMethodCall(bytes).ok());

  // The first byte is the kind: 0 for success, 1 for an error, 2 for not implemented. The case
  // with an int reads as an error with code "e", then an int32 where a null or a text must stand,
  // then null details; all of it is well formed except the type of the message.
  const std::vector<ByteBuffer> envelopes = {
      {},
      {0x03, 0x00},                                // unknown kind
      {0x00},                                      // success without a result
      {0x01, 0x01, 'e', 0x03, 1, 0, 0, 0, 0x00},   // message is an int
      {0x01, 0x01, 'e', 0x00},                     // error without details
      {0x02, 0x08, 0x00},                          // not-implemented message is a list
      {0x02, 0x00, 0x00},                          // trailing bytes
  };
  for (const ByteBuffer& bytes : envelopes) EXPECT_FALSE(Codec::decodeEnvelope(bytes).ok());
}

// Whatever decodes must be canonical: encoding it again gives the input.
void expectErrorOrCanonical(const ByteBuffer& bytes) {
  // The bytes carry no mark of what they are, so all three decoders try them. A failed decode is
  // fine here and simply skips its check.
  if (auto v = Codec::decodeValue(bytes)) {
    EXPECT_EQ(Codec::encodeValue(v.value()), bytes);
  }
  if (auto c = Codec::decodeMethodCall(bytes)) {
    EXPECT_EQ(Codec::encodeMethodCall(c.value()), bytes);
  }
  if (auto e = Codec::decodeEnvelope(bytes)) {
    EXPECT_EQ(Codec::encodeEnvelope(e.value()), bytes);
  }
}

TEST(StandardMethodCodec, RandomAndMutatedBytesDecodeToAnErrorOrToTheirCanonicalValue) {
  // The fixed seed repeats the same inputs on each run with the same library, so a failure can be
  // reproduced.
  std::mt19937 rng(0x5EED'C0DE);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> smallByte(0, 0x0B);  // mostly type and kind bytes
  std::uniform_int_distribution<int> length(0, 48);

  int errors = 0;
  for (int i = 0; i < 20000; ++i) {
    ByteBuffer bytes(length(rng));
    // Even rounds draw bytes from 0 to 11, mostly valid type bytes, which get further into the
    // decoder than the full range used in odd rounds.
    const bool structured = i % 2 == 0;
    for (auto& b : bytes) b = static_cast<std::uint8_t>(structured ? smallByte(rng) : byte(rng));
    if (!Codec::decodeValue(bytes).ok()) ++errors;
    expectErrorOrCanonical(bytes);
  }
  // More than half of the 20,000 inputs must fail, so a decoder that accepted nearly everything
  // would be noticed.
  EXPECT_GT(errors, 10000);

  // With only 64 pattern bytes the encoding stays short, so a few changed bytes have a fair chance
  // of hitting types and sizes.
  std::vector<ByteBuffer> valid = {Codec::encodeValue(everyKind(64))};
  for (const MethodCall& call : sampleCalls()) valid.push_back(Codec::encodeMethodCall(call));
  for (const MethodResult& r : sampleResults()) valid.push_back(Codec::encodeEnvelope(r));
  for (int i = 0; i < 5000; ++i) {
    ByteBuffer bytes = valid[i % valid.size()];
    // Needs a non-empty buffer, or size() - 1 would wrap round. Each sample has at least one byte:
    // a type, a kind or a name size.
    std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
    // Changes one to four bytes. A draw may repeat a position or the old byte and leave the input
    // valid, which is why the check accepts a canonical value too.
    for (int flips = 1 + i % 4; flips > 0; --flips) bytes[at(rng)] = static_cast<std::uint8_t>(byte(rng));
    expectErrorOrCanonical(bytes);
  }
}

TEST(StandardMethodCodec, EveryTruncationAndEveryExtensionOfAValidEncodingIsAnError) {
  const ByteBuffer value = Codec::encodeValue(everyKind(1000));
  // Sizes and counts come before what they describe, so any shorter prefix, the empty one
  // included, lacks something already promised.
  for (std::size_t n = 0; n < value.size(); ++n) {
    ByteBuffer cut(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_FALSE(Codec::decodeValue(cut).ok()) << "value cut at " << n;
  }
  for (const MethodCall& call : sampleCalls()) {
    const ByteBuffer bytes = Codec::encodeMethodCall(call);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      ASSERT_FALSE(Codec::decodeMethodCall(ByteBuffer(bytes.begin(), bytes.begin() + n)).ok()) << call.method << n;
    }
  }
  for (const MethodResult& result : sampleResults()) {
    const ByteBuffer bytes = Codec::encodeEnvelope(result);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      ASSERT_FALSE(Codec::decodeEnvelope(ByteBuffer(bytes.begin(), bytes.begin() + n)).ok())
          << result.debugText() << " cut at " << n;
    }
    ByteBuffer longer = bytes;
    // A zero byte alone would be a valid null, so only the check for trailing bytes can refuse
    // this input.
    longer.push_back(0x00);
    EXPECT_FALSE(Codec::decodeEnvelope(longer).ok()) << result.debugText();
  }
  ByteBuffer longer = value;
  longer.push_back(0x00);
  EXPECT_FALSE(Codec::decodeValue(longer).ok());
}

}  // namespace
