/*
 * Reads, compares and prints a Value by asking its variant which alternative it holds. The getters
 * give an empty result for a type they do not cover, rather than throwing. Printing switches on
 * type() before it picks a getter, which is why it dereferences the result unchecked, and recurses
 * through lists and maps into one shared output string.
 */
#include "channels/value.h"

#include <bit>
#include <cstdio>
#include <ostream>

namespace vantor {

std::string_view valueTypeName(ValueType type) {
  switch (type) {
    case ValueType::Null: return "null";
    case ValueType::Bool: return "bool";
    case ValueType::Int32: return "int32";
    case ValueType::Int64: return "int64";
    case ValueType::Double: return "double";
    case ValueType::String: return "string";
    case ValueType::Bytes: return "bytes";
    case ValueType::List: return "list";
    case ValueType::Map: return "map";
  }
  return "unknown";
}

std::optional<bool> Value::asBool() const {
  if (const bool* v = std::get_if<bool>(&m_data)) return *v;
  return std::nullopt;
}

std::optional<std::int32_t> Value::asInt32() const {
  if (const std::int32_t* v = std::get_if<std::int32_t>(&m_data)) return *v;
  return std::nullopt;
}

// Widening goes one way: an int32 5 answers here and in asInt32, an int64 5 only here, even though
// it would fit.
std::optional<std::int64_t> Value::asInt() const {
  if (const std::int32_t* v = std::get_if<std::int32_t>(&m_data)) return *v;
  if (const std::int64_t* v = std::get_if<std::int64_t>(&m_data)) return *v;
  return std::nullopt;
}

std::optional<double> Value::asDouble() const {
  if (const double* v = std::get_if<double>(&m_data)) return *v;
  return std::nullopt;
}

// The transparent std::less<> of Map lets a string_view search without building a std::string. The
// result points into the map, so it is good only while that entry exists.
const Value* Value::find(std::string_view key) const {
  const Map* map = asMap();
  if (!map) return nullptr;
  auto it = map->find(key);
  return it == map->end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) {
  // Has to come first: std::get<double> on b below would throw if b held another alternative.
  if (a.m_data.index() != b.m_data.index()) return false;
  if (const double* x = std::get_if<double>(&a.m_data)) {
    return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(std::get<double>(b.m_data));
  }
  // Lists and maps compare their elements through this same operator, so doubles nested in them
  // are compared by bits too.
  return a.m_data == b.m_data;
}

namespace {

void appendQuoted(std::string& out, const std::string& s) {
  out += '"';
  // Unsigned, so bytes from 0x80 up do not turn negative and land in the below-0x20 branch.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void appendDebug(std::string& out, const Value& v) {
  char buf[40];
  switch (v.type()) {
    case ValueType::Null: out += "null"; return;
    case ValueType::Bool: out += *v.asBool() ? "true" : "false"; return;
    case ValueType::Int32: out += std::to_string(*v.asInt32()); return;
    case ValueType::Int64: out += std::to_string(*v.asInt()) + "i64"; return;
    case ValueType::Double:
      std::snprintf(buf, sizeof buf, "%.17g", *v.asDouble());
      out += buf;
      // Searches only the number just appended. 3.0 prints as "3" and gains ".0" to stay distinct
      // from an int32; 0.5, 1e+20, inf and nan already hold one of these characters.
      if (out.find_first_of(".eni", out.size() - std::string_view(buf).size()) == std::string::npos) out += ".0";
      return;
    case ValueType::String: appendQuoted(out, *v.asString()); return;
    case ValueType::Bytes: {
      const Value::Bytes& bytes = *v.asBytes();
      out += "bytes[" + std::to_string(bytes.size()) + "]";
      // 17 bytes or more print as their count alone, which keeps large buffers out of the text.
      if (bytes.size() <= 16) {
        out += '{';
        for (std::uint8_t b : bytes) {
          std::snprintf(buf, sizeof buf, "%02x", b);
          out += buf;
        }
        out += '}';
      }
      return;
    }
    case ValueType::List: {
      out += '[';
      bool first = true;
      for (const Value& item : *v.asList()) {
        if (!first) out += ", ";
        first = false;
        appendDebug(out, item);
      }
      out += ']';
      return;
    }
    case ValueType::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : *v.asMap()) {
        if (!first) out += ", ";
        first = false;
        appendQuoted(out, key);
        out += ": ";
        appendDebug(out, item);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string Value::debugText() const {
  std::string out;
  appendDebug(out, *this);
  return out;
}

std::ostream& operator<<(std::ostream& os, const Value& value) { return os << value.debugText(); }

}  // namespace vantor
