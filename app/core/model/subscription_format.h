/*
 * Lists the kinds of subscription text and gives each one a name as text.
 */
#pragma once

#include <array>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

// The container of a subscription text.
enum class SubscriptionFormat { unknown, shareLinkList, fullConfig };

template <>
struct EnumNames<SubscriptionFormat> {
  static constexpr std::string_view type = "SubscriptionFormat";
  // Same order as the enumerators: unknown, value 0, is names[0].
  static constexpr std::array<std::string_view, 3> names{"unknown", "shareLinkList", "fullConfig"};
};

}  // namespace vantor
