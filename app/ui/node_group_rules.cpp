#include "ui/node_group_rules.h"

#include "l10n/generated/app_localizations.h"

namespace vantor {

namespace {
const QString kGroupSeparator = QStringLiteral(" · ");
}  // namespace

QString nodeGroupUpdated(const AppLocalizations& texts, const std::optional<QDateTime>& time) {
  if (!time || !time->isValid()) return texts.notUpdatedYet();
  return texts.updatedAt(time->toLocalTime().toString(QStringLiteral("HH:mm")));
}

NodeGroupStatus nodeGroupStatus(const AppLocalizations& texts, const NodeGroupStatusInput& in) {
  if (in.updating) return {texts.commonUpdating(), false, false};
  if (!in.lastError.isEmpty()) return {in.lastError, true, false};
  if (in.expanded)
    return {texts.serverCount(in.serverCount) + kGroupSeparator + nodeGroupUpdated(texts, in.lastUpdate), false,
            false};
  if (!in.currentGroup || !in.currentServer) return {texts.serverCount(in.serverCount), false, false};
  return {in.connected ? texts.groupCurrent(*in.currentServer) : texts.groupSelected(*in.currentServer), false, true};
}

std::optional<LatencyLook> nodeGroupLatencySuffix(const AppLocalizations& texts, const LatencyCell& cell) {
  if (cell.testing || !cell.ms) return std::nullopt;
  LatencyLook look = latencyLook(texts, cell.ms);
  look.text.prepend(kGroupSeparator);
  return look;
}

bool nodeRowNarrow(double scaledThirteen, double rowWidth) { return scaledThirteen > 13 * 1.35 && rowWidth < 400; }

}  // namespace vantor
