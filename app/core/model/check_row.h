#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

enum class CheckRowState { waiting, running, passed, warning, failed, skipped };

template <>
struct EnumNames<CheckRowState> {
  static constexpr std::string_view type = "CheckRowState";
  static constexpr std::array<std::string_view, 6> names{"waiting", "running", "passed", "warning", "failed", "skipped"};
};

// One row of the connection check.
struct CheckRow {
  CheckRowState state = CheckRowState::skipped;
  QString detail{};                  // short finding (Chinese; translated at display)
  std::optional<QString> advice{};   // what the user should do about it
  int priority = 0;                  // among failed and warning rows: lower comes first
  QString code{};                    // the check code ("net.none"); empty for rows made without one
  std::optional<QString> badge{};    // short value beside the row ("120 ms", "超时")

  bool operator==(const CheckRow&) const = default;

  // The row for a part that was not checked.
  static CheckRow skippedRow() { return {}; }
  // "CheckRow(<state>, <detail>[, <code>])".
  QString toString() const;
};

inline size_t qHash(const CheckRow& r, size_t seed = 0) {
  return qHashMulti(seed, static_cast<int>(r.state), r.detail, r.advice.value_or(QString()), r.advice.has_value(),
                    r.priority, r.code, r.badge.value_or(QString()), r.badge.has_value());
}

}  // namespace vantor
