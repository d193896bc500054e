#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "channels/method_call.h"
#include "channels/method_result.h"
#include "channels/value.h"

namespace vantor {

// Why bytes could not be decoded, and where.
struct CodecError {
  std::string message;
  std::size_t offset = 0;

  bool operator==(const CodecError&) const = default;
};

// A decoded value or the reason decoding failed.
template <typename T>
class Decoded {
 public:
  Decoded(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
  Decoded(CodecError error) : m_data(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return m_data.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  const T& value() const& { return std::get<0>(m_data); }
  T& value() & { return std::get<0>(m_data); }
  T&& value() && { return std::get<0>(std::move(m_data)); }
  // Only when !ok().
  const CodecError& error() const { return std::get<1>(m_data); }

 private:
  std::variant<T, CodecError> m_data;
};

// The binary codec of values, method calls and reply envelopes.
//
//   value    := 0x00 null | 0x01 false | 0x02 true
//             | 0x03 int32 (4 bytes) | 0x04 int64 (8 bytes) | 0x05 double (8 bytes, IEEE-754 bits)
//             | 0x06 string: size, bytes | 0x07 byte list: size, bytes
//             | 0x08 list: count, values
//             | 0x09 map: count, then per entry key size, key bytes, value;
//               keys strictly increasing in byte order
//   size     := unsigned LEB128, shortest form, at most 0xFFFFFFFF
//   call     := method name size, name bytes, value (arguments)
//   envelope := 0x00 value (result)
//             | 0x01 code size, code bytes, value (message: string or null), value (details)
//             | 0x02 value (message: string or null)          (not implemented)
// Numbers are little-endian and unaligned. Encoding is canonical: decoding
// and encoding again gives the same bytes.
//
// Decoding never throws and never trusts a length: truncated input, an
// unknown type byte, a size or count beyond the remaining bytes, an overlong
// or oversized size, unsorted or repeated map keys, nesting deeper than
// kMaxNestingDepth containers and trailing bytes all give a CodecError.
// Allocation stays proportional to the input's size.
//
// Any thread; what it keeps is the calling thread's own count below.
class StandardMethodCodec final {
 public:
  static constexpr int kMaxNestingDepth = 64;

  // The bytes the calling thread has encoded so far, every message counted:
  // which thread encodes the large ones is part of the channels' contract.
  static std::uint64_t bytesEncodedOnThisThread();

  static ByteBuffer encodeValue(const Value& value);
  static Decoded<Value> decodeValue(std::span<const std::uint8_t> bytes);

  static ByteBuffer encodeMethodCall(const MethodCall& call);
  // The size of encodeMethodCall(call), without encoding it.
  static std::size_t encodedSize(const MethodCall& call);
  static Decoded<MethodCall> decodeMethodCall(std::span<const std::uint8_t> bytes);

  static ByteBuffer encodeEnvelope(const MethodResult& result);
  // The size of encodeEnvelope(result), without encoding it.
  static std::size_t encodedSize(const MethodResult& result);
  static Decoded<MethodResult> decodeEnvelope(std::span<const std::uint8_t> bytes);
};

}  // namespace vantor
