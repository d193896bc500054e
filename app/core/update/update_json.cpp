#include "core/update/update_json.h"

#include <nlohmann/json.hpp>

namespace vantor {
namespace {

// Bracket depth outside strings: a linear scan with no recursion.
bool nestsWithin(const QByteArray& bytes, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : bytes) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::ordered_json> parseUpdateJson(const QByteArray& bytes) {
  if (!nestsWithin(bytes, kMaxUpdateJsonDepth)) return std::nullopt;
  nlohmann::ordered_json value =
      nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

QString jsonString(const nlohmann::ordered_json& value) {
  return QString::fromStdString(value.get_ref<const std::string&>());
}

}  // namespace vantor
