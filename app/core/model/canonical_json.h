#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace vantor {

// Compact JSON text of `value` with every object's keys in ascending UTF-16
// code-unit order. Equal content gives byte-identical text; strings are
// escaped only where JSON requires, malformed UTF-8 is replaced by U+FFFD.
std::string canonicalJsonEncode(const nlohmann::ordered_json& value);

// Orders two UTF-8 keys as their UTF-16 forms would order (differs from byte
// order only between U+E000..U+FFFF and characters above U+FFFF).
bool utf16KeyLess(std::string_view a, std::string_view b);

// Appends `text` as a JSON string literal, escaped as canonicalJsonEncode does.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace vantor
