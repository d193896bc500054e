/*
 * Parses update documents, measuring nesting before the parser sees the text.
 */
#include "core/update/update_json.h"

#include <nlohmann/json.hpp>

#include "core/model/json_reader.h"

namespace vantor {

std::optional<nlohmann::ordered_json> parseUpdateJson(const QByteArray& bytes) {
  const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  if (!jsonNestingWithin(text, kMaxUpdateJsonDepth)) return std::nullopt;
  return readJson(text);
}

// The value must hold a string: get_ref throws on other types, so callers test is_string() first.
QString jsonString(const nlohmann::ordered_json& value) {
  return QString::fromStdString(value.get_ref<const std::string&>());
}

}  // namespace vantor
