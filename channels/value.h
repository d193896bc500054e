#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantor {

// Encoded bytes of a channel message or reply.
using ByteBuffer = std::vector<std::uint8_t>;

enum class ValueType { Null, Bool, Int32, Int64, Double, String, Bytes, List, Map };

// "null", "bool", "int32", "int64", "double", "string", "bytes", "list", "map".
std::string_view valueTypeName(ValueType type);

// A copied value carried by a method channel.
//
// Equality is by value and exact: an int32 never equals an int64 of the same
// number, and doubles compare by their bits (NaN equals the same NaN, 0.0 does
// not equal -0.0), so a value equals its decoded copy.
// Strings hold bytes as given (meant to be UTF-8, not checked); whoever turns
// one into display text decodes it with malformed bytes replaced.
// Maps are keyed by string and kept sorted by the keys' bytes; insertion order
// is not kept (payloads whose key order matters travel as JSON text).
class Value {
 public:
  using Bytes = ByteBuffer;
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value, std::less<>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : m_data(v) {}
  Value(int v) : m_data(static_cast<std::int32_t>(v)) {}
  Value(long v) : m_data(static_cast<std::int64_t>(v)) {}
  Value(long long v) : m_data(static_cast<std::int64_t>(v)) {}
  Value(double v) : m_data(v) {}
  Value(std::string v) : m_data(std::move(v)) {}
  Value(std::string_view v) : m_data(std::string(v)) {}
  Value(const char* v) : m_data(std::string(v)) {}
  Value(Bytes v) : m_data(std::move(v)) {}
  Value(List v) : m_data(std::move(v)) {}
  Value(Map v) : m_data(std::move(v)) {}
  // No silent pointer-to-bool conversion.
  template <typename T>
  Value(const T*) = delete;

  // An int32 or int64 whatever the platform's `long` is.
  static Value int32(std::int32_t v) { return Value(int{v}); }
  static Value int64(std::int64_t v) { return Value(static_cast<long long>(v)); }

  ValueType type() const { return static_cast<ValueType>(m_data.index()); }
  bool isNull() const { return type() == ValueType::Null; }
  bool isBool() const { return type() == ValueType::Bool; }
  bool isInt32() const { return type() == ValueType::Int32; }
  bool isInt64() const { return type() == ValueType::Int64; }
  // An int32 or an int64.
  bool isInt() const { return isInt32() || isInt64(); }
  bool isDouble() const { return type() == ValueType::Double; }
  bool isString() const { return type() == ValueType::String; }
  bool isBytes() const { return type() == ValueType::Bytes; }
  bool isList() const { return type() == ValueType::List; }
  bool isMap() const { return type() == ValueType::Map; }

  // Each gives none (or null) when the value holds another type.
  std::optional<bool> asBool() const;
  std::optional<std::int32_t> asInt32() const;
  // An int32 or int64, widened.
  std::optional<std::int64_t> asInt() const;
  std::optional<double> asDouble() const;
  const std::string* asString() const { return std::get_if<std::string>(&m_data); }
  const Bytes* asBytes() const { return std::get_if<Bytes>(&m_data); }
  const List* asList() const { return std::get_if<List>(&m_data); }
  const Map* asMap() const { return std::get_if<Map>(&m_data); }
  std::string* asString() { return std::get_if<std::string>(&m_data); }
  Bytes* asBytes() { return std::get_if<Bytes>(&m_data); }
  List* asList() { return std::get_if<List>(&m_data); }
  Map* asMap() { return std::get_if<Map>(&m_data); }

  // The entry under `key` when this is a map holding it, else null.
  const Value* find(std::string_view key) const;

  // Short readable form for logs and test output, e.g. {"a": [1, 2i64, "x"]}.
  std::string debugText() const;

  friend bool operator==(const Value& a, const Value& b);
  // Writes debugText(); test failures print values through this.
  friend std::ostream& operator<<(std::ostream& os, const Value& value);

 private:
  std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, Bytes, List, Map>
      m_data;
};

}  // namespace vantor
