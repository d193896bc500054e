/*
 * Defines the events of the connection layer as a variant of small value types, so a listener
 * tells them apart by type. A drop also carries a hint about its cause.
 */
#pragma once

#include <QString>

#include <array>
#include <string_view>
#include <variant>

#include "core/model/enum_text.h"

namespace vantor {

// What a tunnel drop was attributed to, as told to listeners.
enum class DropKindHint { kernelFatal, helperExited, dropped };

template <>
struct EnumNames<DropKindHint> {
  static constexpr std::string_view type = "DropKindHint";
  // Must keep the enumerators' order, because enumName uses the value as an index: helperExited is
  // 1 and reads the second entry.
  static constexpr std::array<std::string_view, 3> names{"kernelFatal", "helperExited", "dropped"};
};

struct TunnelCameUpIncident {
  // With no fields to compare, two of these are always equal.
  bool operator==(const TunnelCameUpIncident&) const = default;
};
struct TunnelDroppedIncident {
  DropKindHint hint = DropKindHint::dropped;
  bool operator==(const TunnelDroppedIncident&) const = default;
};
struct ReconnectPausedIncident {
  bool operator==(const ReconnectPausedIncident&) const = default;
};
struct UserStoppedIncident {
  bool operator==(const UserStoppedIncident&) const = default;
};

// An event the connection layer emits.
using ConnectionIncident =
    std::variant<TunnelCameUpIncident, TunnelDroppedIncident, ReconnectPausedIncident, UserStoppedIncident>;

// "TunnelCameUpIncident()", "TunnelDroppedIncident(kernelFatal)", …
QString toString(const ConnectionIncident& incident);

}  // namespace vantor
