#pragma once

#include <array>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

// Where the kernel runs and how it is started; the order is the index.
enum class KernelConfigTarget { android, windowsTun, windowsQuick, macos };

template <>
struct EnumNames<KernelConfigTarget> {
  static constexpr std::string_view type = "KernelConfigTarget";
  static constexpr std::array<std::string_view, 4> names{"android", "windowsTun", "windowsQuick", "macos"};
};

// True where the routing mode is baked into the rules (android only); the
// other targets build rule-mode rules and carry the mode as "mode".
constexpr bool routingModeInConfig(KernelConfigTarget target) { return target == KernelConfigTarget::android; }

}  // namespace vantor
