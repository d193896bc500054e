#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/check_row.h"
#include "core/model/enum_text.h"

namespace vantor {

// The connection phase a check was run in.
enum class CheckPhase { connected, failed, connecting, disconnecting, disconnected };

template <>
struct EnumNames<CheckPhase> {
  static constexpr std::string_view type = "CheckPhase";
  static constexpr std::array<std::string_view, 5> names{"connected", "failed", "connecting", "disconnecting",
                                                         "disconnected"};
};

// The parameters of ConnectionCheckReport::copyWith; absent keeps the old value.
struct ConnectionCheckReportChanges {
  std::optional<CheckRow> localNetwork{};
  std::optional<CheckRow> subscriptions{};
  std::optional<CheckRow> currentNode{};
  std::optional<CheckRow> proxy{};
  std::optional<bool> pending{};
};

// One state of a connection check.
struct ConnectionCheckReport {
  CheckRow localNetwork{};
  CheckRow subscriptions{};
  CheckRow currentNode{};
  CheckRow proxy{};
  CheckPhase phase = CheckPhase::disconnected;
  bool pending = false;  // more reports follow

  bool operator==(const ConnectionCheckReport&) const = default;

  // The phase cannot be changed.
  ConnectionCheckReport copyWith(const ConnectionCheckReportChanges& changes) const;
  // localNetwork, subscriptions, currentNode, proxy.
  QList<CheckRow> rows() const { return {localNetwork, subscriptions, currentNode, proxy}; }
  // Not pending, and no row waiting or running.
  bool finished() const;
  QString summary() const { return summarize(phase, rows()); }

  // The headline: the advice of the most important failed or warning row
  // (lowest priority, then earliest), else a fixed sentence for the phase.
  static QString summarize(CheckPhase phase, const QList<CheckRow>& rows);
};

}  // namespace vantor
