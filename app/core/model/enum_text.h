#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vantor {

// Names of an enumeration's values in ordinal order. Each enumeration of the
// core specialises this beside its declaration:
//   template <> struct EnumNames<RoutingMode> {
//     static constexpr std::string_view type = "RoutingMode";
//     static constexpr std::array<std::string_view, 2> names{"rule", "global"};
//   };
template <typename E>
struct EnumNames;

template <typename E>
constexpr std::size_t enumCount() {
  return EnumNames<E>::names.size();
}

// The value's own name ("global"); stored values and wire texts use it.
template <typename E>
QString enumName(E value) {
  const auto i = static_cast<std::size_t>(value);
  if (i >= EnumNames<E>::names.size()) return QStringLiteral("?");
  const std::string_view n = EnumNames<E>::names[i];
  return QString::fromLatin1(n.data(), static_cast<qsizetype>(n.size()));
}

// The log form "<Type>.<name>" ("RoutingMode.global").
template <typename E>
QString enumText(E value) {
  const std::string_view t = EnumNames<E>::type;
  return QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size())) + u'.' + enumName(value);
}

// The value whose name equals `name` exactly (case-sensitive), or none.
template <typename E>
std::optional<E> enumFromName(QStringView name) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (name == QLatin1StringView(names[i].data(), static_cast<qsizetype>(names[i].size()))) {
      return static_cast<E>(i);
    }
  }
  return std::nullopt;
}

}  // namespace vantor
