#pragma once

#include <string>
#include <string_view>

namespace vantor::host {

// The compact JSON string of every JSON text the host answers: only the
// quote, the backslash and bytes below 0x20 (as \u00xx) are escaped; every
// other byte, UTF-8 included, passes unchanged.
std::string JsonQuote(std::string_view text);

}  // namespace vantor::host
