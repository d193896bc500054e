#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

// Why the automatic choice fell on a node.
enum class AutoSelectionReason { preferredFastest, preferredUntested, fallbackFastest, fallbackUntested };

template <>
struct EnumNames<AutoSelectionReason> {
  static constexpr std::string_view type = "AutoSelectionReason";
  static constexpr std::array<std::string_view, 4> names{"preferredFastest", "preferredUntested", "fallbackFastest",
                                                         "fallbackUntested"};
};

// An automatic node choice.
struct AutoSelection {
  QString tag{};
  AutoSelectionReason reason = AutoSelectionReason::fallbackUntested;
  std::optional<QString> region{};  // the region code the choice was made for
  std::optional<int> ms{};          // the latency that decided it

  bool operator==(const AutoSelection&) const = default;
  // "AutoSelection(<tag>, <reason>, <region>, <ms>)", absent values "null".
  QString toString() const;
};

}  // namespace vantor
