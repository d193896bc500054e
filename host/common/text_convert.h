#pragma once

#include <string>
#include <string_view>

// The one border between the host's UTF-8 texts and the UTF-16 texts of
// Windows names, paths, registry values and log lines. Malformed input is
// replaced with U+FFFD, never refused; only an empty input gives an empty
// result.
namespace vantor::host {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

}  // namespace vantor::host
