#pragma once

#include <string>
#include <string_view>

namespace vantor::bridge {

// Appends `text` as a compact JSON string: only the quote, the backslash and
// bytes below 0x20 (as \u00xx) are escaped; well-formed UTF-8 passes
// unchanged and each malformed sequence becomes U+FFFD, so the result is
// valid UTF-8 whatever a helper or the system handed over. Every JSON text
// the host answers is quoted so.
void AppendJsonQuoted(std::string& out, std::string_view text);
std::string JsonQuoted(std::string_view text);

}  // namespace vantor::bridge
