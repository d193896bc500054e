#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

enum class NetworkKind { none, wifi, cellular, ethernet, other };

template <>
struct EnumNames<NetworkKind> {
  static constexpr std::string_view type = "NetworkKind";
  static constexpr std::array<std::string_view, 5> names{"none", "wifi", "cellular", "ethernet", "other"};
};

// The current network. The unknown network is kind other, both flags false.
struct NetworkSnapshot {
  NetworkKind kind = NetworkKind::other;
  bool expensive = false;  // metered
  bool flagged = false;    // a second property flag; always false on Windows
  std::optional<QString> interfaceName{};

  bool operator==(const NetworkSnapshot&) const = default;
};

inline size_t qHash(const NetworkSnapshot& n, size_t seed = 0) {
  return qHashMulti(seed, static_cast<int>(n.kind), n.expensive, n.flagged, n.interfaceName.has_value(),
                    n.interfaceName.value_or(QString()));
}

}  // namespace vantor
