#pragma once

#include <QString>

#include <chrono>
#include <optional>

#include "core/model/latency_view.h"
#include "models/interface_enums.h"

namespace vantor {

class AppLocalizations;

// The colour role of the status dot.
enum class HomeDotTone { accent, error, success, secondary };

struct HomeStatus {
  QString text;
  HomeDotTone dot = HomeDotTone::secondary;

  bool operator==(const HomeStatus&) const = default;
};

HomeStatus homeStatus(const AppLocalizations& texts, ConnectionPhase phase);

// The status line without its latency: the status text alone without a current
// node, else the status text, " · " and the server part.
QString homeStatusLine(const AppLocalizations& texts, ConnectionPhase phase, const std::optional<QString>& node);

// " · <ms> ms" while connected with a finished result of at least 1 ms; else empty.
QString homeLatencySuffix(ConnectionPhase phase, bool hasNode, const LatencyCell& cell);

// The header's second line. While disconnected without a server it asks for a
// subscription only when there is none: one that is listed (if refused or empty)
// is not to be added again.
QString homeSecondLine(const AppLocalizations& texts, ConnectionPhase phase, bool hasSubscriptions, bool hasNode,
                       std::chrono::milliseconds connectedFor);

// "59 s", "1 min 01 s", "1 h 1 min" in the interface language.
QString homeDuration(const AppLocalizations& texts, std::chrono::milliseconds connectedFor);

// What turning the connect switch does.
enum class HomeSwitchAction { addSubscription, toggleConnection };
HomeSwitchAction homeSwitchAction(bool turnOn, bool hasNode);
bool homeSwitchOn(ConnectionPhase phase);

// A labelled segment keeps one row when the width holds 100·s + b + 14, where the
// segment's box b is w·c (s the text scale, c that scale clamped to 1..1.25), or
// the width its labels need for their longest words when that is more; below it
// stacks.
bool homeControlStacked(double width, double segmentWidth, double textScale, double wordsFitWidth = 0);
double homeSegmentBoxWidth(double segmentWidth, double textScale, double wordsFitWidth = 0);

// The rules link puts its value under the title below 260·s.
bool homeRulesLinkStacked(double width, double textScale);

}  // namespace vantor
