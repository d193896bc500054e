/*
 * Reads JSON strings as Qt strings. nonBlankJsonText checks the type before calling jsonText,
 * whose get_ref throws on a value that is not a string.
 */
#include "core/model/json_text.h"

#include <nlohmann/json.hpp>

#include "core/model/apple_text.h"

namespace vantor {

QString jsonText(const nlohmann::ordered_json& value) {
  const auto& s = value.get_ref<const std::string&>();
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::optional<QString> nonBlankJsonText(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  QString text = jsonText(*it);
  if (AppleText::trimWhitespacesAndNewlines(text).isEmpty()) return std::nullopt;
  // Returned untrimmed; trimming only decides whether it is blank.
  return text;
}

}  // namespace vantor
