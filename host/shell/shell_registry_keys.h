#pragma once

#include <string_view>

namespace vantor::host {

// The host's own key under HKEY_CURRENT_USER.
inline constexpr std::u16string_view kVantorSettingsKey = u"Software\\Vantor";

}  // namespace vantor::host
