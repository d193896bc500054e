/*
 * Holds the home screen's decisions as plain functions: texts and dot tone for a connection phase,
 * what the switch does, and when labelled controls stack. No state is kept, so a result depends on
 * the arguments alone. The latency suffix begins with the same separator that the status line
 * uses, so it can be appended directly.
 */
#include "pages/home/home_rules.h"

#include <algorithm>

#include "l10n/generated/app_localizations.h"

namespace vantor {

namespace {
const QString kHomeSeparator = QStringLiteral(" · ");
}  // namespace

HomeStatus homeStatus(const AppLocalizations& texts, ConnectionPhase phase) {
  switch (phase) {
    case ConnectionPhase::connecting:
      return {texts.statusConnecting(), HomeDotTone::accent};
    case ConnectionPhase::failed:
      return {texts.statusFailed(), HomeDotTone::error};
    case ConnectionPhase::connected:
      return {texts.statusConnected(), HomeDotTone::success};
    // Leaves the switch for the return below, which also covers a value outside the enum; with no
    // default label, compilers can warn when a new phase is not handled.
    case ConnectionPhase::disconnected:
      break;
  }
  return {texts.statusDisconnected(), HomeDotTone::secondary};
}

QString homeStatusLine(const AppLocalizations& texts, ConnectionPhase phase, const std::optional<QString>& node) {
  const QString status = homeStatus(texts, phase).text;
  if (!node) return status;
  // While disconnected the server is merely selected, so its name is worded that way; in the other
  // phases the bare name follows the status.
  const QString server = phase == ConnectionPhase::disconnected ? texts.homeSelectedServer(*node) : *node;
  return status + kHomeSeparator + server;
}

QString homeLatencySuffix(ConnectionPhase phase, bool hasNode, const LatencyCell& cell) {
  if (phase != ConnectionPhase::connected || !hasNode || cell.testing || !cell.ms || *cell.ms < 1) return {};
  return kHomeSeparator + QString::number(*cell.ms) + QStringLiteral(" ms");
}

QString homeDuration(const AppLocalizations& texts, std::chrono::milliseconds connectedFor) {
  // Part seconds are cut off and a negative duration counts as 0. For 3661000 ms the total is
  // 3661, giving 1 hour, 1 minute and 1 second, and the hours branch then leaves the seconds out.
  const qint64 total = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(connectedFor).count());
  const int hours = static_cast<int>(total / 3600);
  const int minutes = static_cast<int>(total % 3600 / 60);
  const int seconds = static_cast<int>(total % 60);
  if (hours > 0) return texts.durationHoursMinutes(hours, minutes);
  // Seconds are padded to two digits here, so 61 s passes 1 and "01"; below a minute they stay
  // unpadded.
  if (minutes > 0)
    return texts.durationMinutesSeconds(minutes, QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0')));
  return texts.durationSeconds(seconds);
}

QString homeSecondLine(const AppLocalizations& texts, ConnectionPhase phase, bool hasSubscriptions, bool hasNode,
                       std::chrono::milliseconds connectedFor) {
  switch (phase) {
    case ConnectionPhase::connecting:
      return texts.homeWait();
    case ConnectionPhase::failed:
      return texts.homeRetryHint();
    case ConnectionPhase::connected:
      return texts.homeConnectedFor(homeDuration(texts, connectedFor));
    case ConnectionPhase::disconnected:
      break;
  }
  if (hasNode) return texts.homeSwitchToConnect();
  return hasSubscriptions ? texts.sidebarNoServer() : texts.homeAddToConnect();
}

HomeSwitchAction homeSwitchAction(bool turnOn, bool hasNode) {
  return turnOn && !hasNode ? HomeSwitchAction::addSubscription : HomeSwitchAction::toggleConnection;
}

bool homeSwitchOn(ConnectionPhase phase) {
  // Connecting already counts as on, so the switch does not fall back while the connection is
  // being made; a failed one shows as off.
  return phase == ConnectionPhase::connected || phase == ConnectionPhase::connecting;
}

double homeSegmentBoxWidth(double segmentWidth, double textScale, double wordsFitWidth) {
  // A width of 200 at scale 1.5 grows by the clamped 1.25 to 250, at scale 0.8 it stays 200, and
  // labels that need 260 win over both.
  return std::max(segmentWidth * std::clamp(textScale, 1.0, 1.25), wordsFitWidth);
}

bool homeControlStacked(double width, double segmentWidth, double textScale, double wordsFitWidth) {
  // The label's share uses the unclamped scale. For a segment of 200 at scale 1 the limit is 100 +
  // 200 + 14 = 314, so 314 keeps one row and 313 stacks; at scale 1.5 it is 150 + 250 + 14 = 414.
  return width < 100 * textScale + homeSegmentBoxWidth(segmentWidth, textScale, wordsFitWidth) + 14;
}

bool homeRulesLinkStacked(double width, double textScale) { return width < 260 * textScale; }

}  // namespace vantor
