#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace vantor {

// The text of a JSON string value (its UTF-8 read with malformed bytes
// replaced). The value must be a string.
QString jsonText(const nlohmann::ordered_json& value);

// The member `key` of `object` when it is a string that is not blank
// (white space and line breaks only); otherwise none.
std::optional<QString> nonBlankJsonText(const nlohmann::ordered_json& object, const char* key);

}  // namespace vantor
