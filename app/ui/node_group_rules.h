#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "core/model/latency_view.h"
#include "ui/latency_display.h"

namespace vantor {

class AppLocalizations;

// `notUpdatedYet` without a time, else `updatedAt` with the local "HH:mm", preceded by
// the local "yyyy-MM-dd " when that is not `today` (as the package cards write it).
QString nodeGroupUpdated(const AppLocalizations& texts, const std::optional<QDateTime>& time, const QDate& today);

// What a provider group's header line is made of at one moment.
struct NodeGroupStatusInput {
  int serverCount = 0;
  bool updating = false;
  QString lastError;  // already translated for display; empty for none
  bool expanded = false;
  bool currentGroup = false;
  std::optional<QString> currentServer;  // display name
  bool connected = false;
  std::optional<QDateTime> lastUpdate;  // local time
  QDate today;                          // local date
};

struct NodeGroupStatus {
  QString text;
  bool error = false;
  bool followsLatency = false;  // the current server's latency may follow as a suffix

  bool operator==(const NodeGroupStatus&) const = default;
};

NodeGroupStatus nodeGroupStatus(const AppLocalizations& texts, const NodeGroupStatusInput& in);

// " · <ms> ms" or " · failed" coloured by the latency rule; none while the cell
// tests or holds no value.
std::optional<LatencyLook> nodeGroupLatencySuffix(const AppLocalizations& texts, const LatencyCell& cell);

// A server row puts its trailing part on a second line when 13-point text scales
// past 1.35 times its size and the row is narrower than 400.
bool nodeRowNarrow(double scaledThirteen, double rowWidth);

}  // namespace vantor
