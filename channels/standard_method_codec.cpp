/*
 * Converts values, method calls and result envelopes to bytes and back. Encoding first computes
 * the exact size with the sizeOf functions, reserves it, and then appends with the put functions;
 * the two families mirror each other and must change together. Decoding runs a Reader over the
 * input: each step checks the bounds, returns false on failure and leaves the first error with its
 * offset, and decodeWith() turns the outcome into a Decoded. Input is accepted only if it is
 * consumed to the last byte.
 */
#include "channels/standard_method_codec.h"

#include <algorithm>
#include <bit>
#include <new>

namespace vantor {

namespace {

// One counter for each thread, so no locking is needed; bytes encoded on a worker do not show in
// the loop thread's count.
thread_local std::uint64_t t_bytesEncoded = 0;

ByteBuffer counted(ByteBuffer out) {
  t_bytesEncoded += out.size();
  return out;
}

// These numbers are the byte format itself: putValue() writes them and Reader::value() switches on
// them, so changing one breaks decoding of bytes already encoded.
enum Tag : std::uint8_t {
  kNull = 0x00,
  kFalse = 0x01,
  kTrue = 0x02,
  kInt32 = 0x03,
  kInt64 = 0x04,
  kDouble = 0x05,
  kString = 0x06,
  kBytes = 0x07,
  kList = 0x08,
  kMap = 0x09,
};

// The numbers overlap those of Tag without conflict, because an envelope's first byte is always
// read as an EnvelopeTag.
enum EnvelopeTag : std::uint8_t { kSuccess = 0x00, kError = 0x01, kNotImplemented = 0x02 };

constexpr std::uint64_t kMaxSize = 0xFFFFFFFFu;
// Grow containers as entries arrive rather than trusting a count up front.
constexpr std::size_t kMaxReserve = 1024;

// ---- encoding ----

void putSize(ByteBuffer& out, std::uint64_t n) {
  // Writes seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes
  // AC 02. The loop tests at its end so that zero still writes one byte.
  do {
    std::uint8_t b = n & 0x7F;
    n >>= 7;
    if (n) b |= 0x80;
    out.push_back(b);
  } while (n);
}

// Shifting puts the lowest byte first whatever the host's byte order: 1 with a count of 4 gives 01
// 00 00 00.
void putLittleEndian(ByteBuffer& out, std::uint64_t bits, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void putBytes(ByteBuffer& out, std::string_view bytes) {
  putSize(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void putValue(ByteBuffer& out, const Value& v) {
  switch (v.type()) {
    case ValueType::Null: out.push_back(kNull); return;
    case ValueType::Bool: out.push_back(*v.asBool() ? kTrue : kFalse); return;
    case ValueType::Int32:
      out.push_back(kInt32);
      // The unsigned cast keeps the two's complement bits: -1 is written as FF FF FF FF.
      putLittleEndian(out, static_cast<std::uint32_t>(*v.asInt32()), 4);
      return;
    case ValueType::Int64:
      out.push_back(kInt64);
      putLittleEndian(out, static_cast<std::uint64_t>(*v.asInt()), 8);
      return;
    case ValueType::Double:
      out.push_back(kDouble);
      // Sends the bit pattern, not a converted number, so the double comes back bit for bit.
      putLittleEndian(out, std::bit_cast<std::uint64_t>(*v.asDouble()), 8);
      return;
    case ValueType::String:
      out.push_back(kString);
      putBytes(out, *v.asString());
      return;
    case ValueType::Bytes: {
      const ByteBuffer& bytes = *v.asBytes();
      out.push_back(kBytes);
      putSize(out, bytes.size());
      out.insert(out.end(), bytes.begin(), bytes.end());
      return;
    }
    case ValueType::List:
      out.push_back(kList);
      putSize(out, v.asList()->size());
      for (const Value& item : *v.asList()) putValue(out, item);
      return;
    case ValueType::Map:
      out.push_back(kMap);
      putSize(out, v.asMap()->size());
      // Keys carry no type byte, since they are always strings. They go out in the map's own
      // order, which the reader relies on: it refuses keys that are not strictly increasing.
      for (const auto& [key, item] : *v.asMap()) {
        putBytes(out, key);
        putValue(out, item);
      }
      return;
  }
}

// The exact encoded size, so a message is written into one allocation: a
// multi-megabyte text would otherwise be copied again on every growth.
std::size_t sizeOfSize(std::uint64_t n) {
  // Counts the bytes putSize() will write: 127 takes one, 128 takes two.
  std::size_t bytes = 1;
  while (n >>= 7) ++bytes;
  return bytes;
}

std::size_t sizeOfBytes(std::size_t n) { return sizeOfSize(n) + n; }

// Must match putValue() case by case. A map with the single entry "a" = true takes 5 bytes: type,
// count, key size, key and the value's type byte.
std::size_t sizeOfValue(const Value& v) {
  switch (v.type()) {
    case ValueType::Null:
    case ValueType::Bool: return 1;
    case ValueType::Int32: return 1 + 4;
    case ValueType::Int64:
    case ValueType::Double: return 1 + 8;
    case ValueType::String: return 1 + sizeOfBytes(v.asString()->size());
    case ValueType::Bytes: return 1 + sizeOfBytes(v.asBytes()->size());
    case ValueType::List: {
      std::size_t n = 1 + sizeOfSize(v.asList()->size());
      for (const Value& item : *v.asList()) n += sizeOfValue(item);
      return n;
    }
    case ValueType::Map: {
      std::size_t n = 1 + sizeOfSize(v.asMap()->size());
      for (const auto& [key, item] : *v.asMap()) n += sizeOfBytes(key.size()) + sizeOfValue(item);
      return n;
    }
  }
  return 0;
}

// A message is encoded as a value: one byte for null, otherwise a type byte, a size and the text.
std::size_t sizeOfMessage(const std::optional<std::string>& message) {
  return message ? 1 + sizeOfBytes(message->size()) : 1;
}

// ---- decoding ----

class Reader {
 public:
  // Only views the input, which must outlive the reader; decoded strings and byte lists are copied
  // out.
  explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  std::size_t remaining() const { return m_bytes.size() - m_pos; }
  bool failed() const { return m_error.has_value(); }
  // Call only after a step has returned false; that is when an error is sure to be present.
  CodecError takeError() { return std::move(*m_error); }

  // Keeps the first error, the one nearest the cause, and returns false so that callers can fail
  // and return in one statement.
  bool fail(std::string message) {
    if (!m_error) m_error = CodecError{std::move(message), m_pos};
    return false;
  }

  bool byte(std::uint8_t& out) {
    if (remaining() < 1) return fail("unexpected end of input");
    out = m_bytes[m_pos++];
    return true;
  }

  // The length is checked up front, so a short input consumes nothing.
  bool littleEndian(std::uint64_t& out, int count) {
    if (remaining() < static_cast<std::size_t>(count)) return fail("unexpected end of input");
    out = 0;
    for (int i = 0; i < count; ++i) out |= std::uint64_t{m_bytes[m_pos++]} << (8 * i);
    return true;
  }

  bool size(std::uint64_t& out) {
    const std::size_t start = m_pos;
    out = 0;
    for (int shift = 0;; shift += 7) {
      // Five bytes of seven bits cover every 32-bit size, so a sixth is refused.
      if (shift > 28) return failAt(start, "size field too long");
      std::uint8_t b;
      if (!byte(b)) return false;
      out |= std::uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) {
        // A final zero byte after others adds nothing: 80 00 would be a second spelling of 00.
        // Refusing it leaves each size just one encoding.
        if (b == 0 && shift > 0) return failAt(start, "size field not in shortest form");
        break;
      }
    }
    // Five bytes can hold 35 bits, so the range still needs its own check.
    if (out > kMaxSize) return failAt(start, "size too large");
    return true;
  }

  // A size that must fit in the rest of the input, given that each counted
  // item takes at least `minItemBytes` bytes.
  bool boundedSize(std::uint64_t& out, std::size_t minItemBytes, const char* what) {
    const std::size_t start = m_pos;
    if (!size(out)) return false;
    // Checked before the caller allocates, so a false count cannot ask for memory the input does
    // not back. Dividing avoids the overflow a multiplication could have: with 10 bytes left and 2
    // per item, at most 5 items pass.
    if (out > remaining() / minItemBytes) return failAt(start, std::string(what) + " runs past the end of input");
    return true;
  }

  bool text(std::string& out, const char* what) {
    std::uint64_t n;
    if (!boundedSize(n, 1, what)) return false;
    out.assign(reinterpret_cast<const char*>(m_bytes.data() + m_pos), n);
    m_pos += n;
    return true;
  }

  bool value(Value& out, int depth) {
    // Errors about the type byte or the nesting point at the start of the value, not at the place
    // where reading stopped.
    const std::size_t start = m_pos;
    std::uint8_t tag = 0;
    if (!byte(tag)) return false;
    std::uint64_t bits;
    switch (tag) {
      case kNull: out = Value(); return true;
      case kFalse: out = Value(false); return true;
      case kTrue: out = Value(true); return true;
      case kInt32:
        if (!littleEndian(bits, 4)) return false;
        out = Value::int32(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
        return true;
      case kInt64:
        if (!littleEndian(bits, 8)) return false;
        out = Value::int64(static_cast<std::int64_t>(bits));
        return true;
      case kDouble:
        if (!littleEndian(bits, 8)) return false;
        out = Value(std::bit_cast<double>(bits));
        return true;
      case kString: {
        std::string s;
        if (!text(s, "string")) return false;
        out = Value(std::move(s));
        return true;
      }
      case kBytes: {
        std::uint64_t n;
        if (!boundedSize(n, 1, "byte list")) return false;
        const auto first = m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos);
        out = Value(ByteBuffer(first, first + static_cast<std::ptrdiff_t>(n)));
        m_pos += n;
        return true;
      }
      case kList: {
        // The outermost value has depth 0, so exactly kMaxNestingDepth containers may sit inside
        // one another. The limit bounds this function's recursion; plain values inside the deepest
        // container are still accepted.
        if (depth >= StandardMethodCodec::kMaxNestingDepth) return failAt(start, "nesting too deep");
        std::uint64_t n;
        if (!boundedSize(n, 1, "list")) return false;
        Value::List list;
        list.reserve(std::min<std::size_t>(n, kMaxReserve));
        for (std::uint64_t i = 0; i < n; ++i) {
          list.emplace_back();
          // Decodes straight into the list's new element, which avoids a separate temporary for
          // each item.
          if (!value(list.back(), depth + 1)) return false;
        }
        out = Value(std::move(list));
        return true;
      }
      case kMap: {
        if (depth >= StandardMethodCodec::kMaxNestingDepth) return failAt(start, "nesting too deep");
        std::uint64_t n;
        // The smallest entry takes two bytes: the size of an empty key and the type byte of its
        // value.
        if (!boundedSize(n, 2, "map")) return false;
        Value::Map map;
        for (std::uint64_t i = 0; i < n; ++i) {
          const std::size_t keyStart = m_pos;
          std::string key;
          if (!text(key, "map key")) return false;
          // Comparing with the last key is enough to catch both duplicates and disorder, since the
          // earlier keys have passed the same test.
          if (!map.empty() && !(map.rbegin()->first < key)) {
            return failAt(keyStart, "map keys not strictly increasing");
          }
          // The new key is known to be the largest, so the end hint is exact and the insertion
          // needs no search.
          auto it = map.emplace_hint(map.end(), std::move(key), Value());
          if (!value(it->second, depth + 1)) return false;
        }
        out = Value(std::move(map));
        return true;
      }
      default: return failAt(start, "unknown type byte " + std::to_string(tag));
    }
  }

  bool end() {
    if (remaining() != 0) return fail("trailing bytes after the encoded data");
    return true;
  }

 private:
  // Like fail(), but blames an earlier offset, such as the start of a size that turned out wrong.
  bool failAt(std::size_t offset, std::string message) {
    if (!m_error) m_error = CodecError{std::move(message), offset};
    return false;
  }

  std::span<const std::uint8_t> m_bytes;
  std::size_t m_pos = 0;
  std::optional<CodecError> m_error;
};

// Runs a decoding step; allocation failure becomes an error like any other.
template <typename T, typename Step>
Decoded<T> decodeWith(std::span<const std::uint8_t> bytes, Step step) {
  // The step fills a local object that is handed over only on full success, so a caller never sees
  // a half-decoded result. A step that returns false must have recorded an error, because
  // takeError() depends on it.
  try {
    Reader reader(bytes);
    T out{};
    if (step(reader, out) && reader.end()) return Decoded<T>(std::move(out));
    return Decoded<T>(reader.takeError());
  } catch (const std::bad_alloc&) {
    return Decoded<T>(CodecError{"out of memory", 0});
  }
}

// Reads a whole value first and then narrows it to null or a string. Null becomes an absent
// message, while an empty string stays a present one.
bool messageValue(Reader& r, std::optional<std::string>& out) {
  Value v;
  if (!r.value(v, 0)) return false;
  if (v.isNull()) {
    out.reset();
  } else if (std::string* s = v.asString()) {
    out = std::move(*s);
  } else {
    return r.fail("message must be a string or null");
  }
  return true;
}

}  // namespace

std::uint64_t StandardMethodCodec::bytesEncodedOnThisThread() { return t_bytesEncoded; }

ByteBuffer StandardMethodCodec::encodeValue(const Value& value) {
  ByteBuffer out;
  out.reserve(sizeOfValue(value));
  putValue(out, value);
  return counted(std::move(out));
}

Decoded<Value> StandardMethodCodec::decodeValue(std::span<const std::uint8_t> bytes) {
  return decodeWith<Value>(bytes, [](Reader& r, Value& out) { return r.value(out, 0); });
}

// The method name has no type byte: "ping" with null arguments takes 1 + 4 + 1 = 6 bytes. Callers
// also use this size to choose between the loop and a worker.
std::size_t StandardMethodCodec::encodedSize(const MethodCall& call) {
  return sizeOfBytes(call.method.size()) + sizeOfValue(call.arguments);
}

ByteBuffer StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
  ByteBuffer out;
  out.reserve(encodedSize(call));
  putBytes(out, call.method);
  putValue(out, call.arguments);
  return counted(std::move(out));
}

Decoded<MethodCall> StandardMethodCodec::decodeMethodCall(std::span<const std::uint8_t> bytes) {
  return decodeWith<MethodCall>(bytes, [](Reader& r, MethodCall& out) {
    // The order must match encodeMethodCall(); a failed name stops the step before the arguments
    // are read.
    return r.text(out.method, "method name") && r.value(out.arguments, 0);
  });
}

std::size_t StandardMethodCodec::encodedSize(const MethodResult& result) {
  switch (result.kind) {
    case MethodResult::Kind::Success: return 1 + sizeOfValue(result.result);
    case MethodResult::Kind::Error:
      return 1 + sizeOfBytes(result.code.size()) + sizeOfMessage(result.message) + sizeOfValue(result.details);
    case MethodResult::Kind::NotImplemented: break;
  }
  return 1 + sizeOfMessage(result.message);
}

ByteBuffer StandardMethodCodec::encodeEnvelope(const MethodResult& result) {
  ByteBuffer out;
  // Writes an absent message as null, so the field is always there and the reader needs no extra
  // flag. Its size is counted by sizeOfMessage().
  const auto putMessage = [&out](const std::optional<std::string>& message) {
    putValue(out, message ? Value(*message) : Value());
  };
  out.reserve(encodedSize(result));
  switch (result.kind) {
    case MethodResult::Kind::Success:
      out.push_back(kSuccess);
      putValue(out, result.result);
      break;
    case MethodResult::Kind::Error:
      out.push_back(kError);
      putBytes(out, result.code);
      putMessage(result.message);
      putValue(out, result.details);
      break;
    case MethodResult::Kind::NotImplemented:
      out.push_back(kNotImplemented);
      putMessage(result.message);
      break;
  }
  return counted(std::move(out));
}

// The first byte selects which fields follow; those of the other kinds keep their defaults, as in
// a result built by the factories.
Decoded<MethodResult> StandardMethodCodec::decodeEnvelope(std::span<const std::uint8_t> bytes) {
  return decodeWith<MethodResult>(bytes, [](Reader& r, MethodResult& out) {
    std::uint8_t tag = 0;
    if (!r.byte(tag)) return false;
    switch (tag) {
      case kSuccess:
        out.kind = MethodResult::Kind::Success;
        return r.value(out.result, 0);
      case kError:
        out.kind = MethodResult::Kind::Error;
        // Reads in the order encodeEnvelope() writes: code, message, details. The code has no type
        // byte, while the other two are full values.
        return r.text(out.code, "error code") && messageValue(r, out.message) && r.value(out.details, 0);
      case kNotImplemented:
        out.kind = MethodResult::Kind::NotImplemented;
        return messageValue(r, out.message);
      default: return r.fail("unknown envelope kind " + std::to_string(tag));
    }
  });
}

}  // namespace vantor
