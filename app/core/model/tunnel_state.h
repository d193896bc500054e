#pragma once

#include <array>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

// The tunnel as the platform reports it; the host's status words use the same names.
enum class TunnelState { disconnected, connecting, connected, disconnecting };

template <>
struct EnumNames<TunnelState> {
  static constexpr std::string_view type = "TunnelState";
  static constexpr std::array<std::string_view, 4> names{"disconnected", "connecting", "connected", "disconnecting"};
};

}  // namespace vantor
