#pragma once

#include <string>
#include <string_view>

namespace vantor::bridge {

// Appends `text` as a compact JSON string: only the quote, the backslash and
// bytes below 0x20 (as \u00xx) are escaped; every other byte, UTF-8
// included, passes unchanged. Every JSON text the host answers is quoted so.
void AppendJsonQuoted(std::string& out, std::string_view text);
std::string JsonQuoted(std::string_view text);

}  // namespace vantor::bridge
