/*
 * Decides the wording of a provider group's header and when a server row wraps. nodeGroupStatus
 * chooses one line by priority and says whether the text of nodeGroupLatencySuffix may follow it.
 */
#include "ui/node_group_rules.h"

#include "l10n/generated/app_localizations.h"

namespace vantor {

namespace {
const QString kGroupSeparator = QStringLiteral(" · ");
}  // namespace

QString nodeGroupUpdated(const AppLocalizations& texts, const std::optional<QDateTime>& time, const QDate& today) {
  if (!time || !time->isValid()) return texts.notUpdatedYet();
  const QDateTime local = time->toLocalTime();
  const QString clock = local.toString(QStringLiteral("HH:mm"));
  if (local.date() == today) return texts.updatedAt(clock);
  return texts.updatedAt(local.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + clock);
}

NodeGroupStatus nodeGroupStatus(const AppLocalizations& texts, const NodeGroupStatusInput& in) {
  // The order is the priority: a running update hides an earlier error, and an error hides counts
  // and the current server.
  if (in.updating) return {texts.commonUpdating(), false, false};
  if (!in.lastError.isEmpty()) return {in.lastError, true, false};
  if (in.expanded)
    return {texts.serverCount(in.serverCount) + kGroupSeparator + nodeGroupUpdated(texts, in.lastUpdate, in.today), false,
            false};
  if (!in.currentGroup || !in.currentServer) return {texts.serverCount(in.serverCount), false, false};
  return {in.connected ? texts.groupCurrent(*in.currentServer) : texts.groupSelected(*in.currentServer), false, true};
}

std::optional<LatencyLook> nodeGroupLatencySuffix(const AppLocalizations& texts, const LatencyCell& cell) {
  // A failed test holds a value of 0 or less, so it still gets a suffix, in the error tone.
  if (cell.testing || !cell.ms) return std::nullopt;
  LatencyLook look = latencyLook(texts, cell.ms);
  look.text.prepend(kGroupSeparator);
  return look;
}

// The limit is 13 * 1.35 = 17.55: text at 18 in a row 399 wide wraps, at 400 it does not.
bool nodeRowNarrow(double scaledThirteen, double rowWidth) { return scaledThirteen > 13 * 1.35 && rowWidth < 400; }

}  // namespace vantor
