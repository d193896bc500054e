#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "base/async/lifetime.h"
#include "core/contracts/node_selector.h"
#include "core/diag/diagnostic_log.h"
#include "core/model/connection_snapshot.h"
#include "core/model/enum_text.h"
#include "core/model/subscriptions_snapshot.h"

namespace vantor {

// How the choice of the fastest node at launch ended.
enum class LaunchAutoSelectOutcome {
  skippedAutoConnect,
  skippedAutomaticOff,
  skippedPreferenceOff,
  skippedNoGroup,
  skippedTooFewNodes,
  skippedBusy,
  skippedBusyAfterCalibration,
  notApplied,
  noEvidence,
  unchanged,
  applied
};

template <>
struct EnumNames<LaunchAutoSelectOutcome> {
  static constexpr std::string_view type = "LaunchAutoSelectOutcome";
  static constexpr std::array<std::string_view, 11> names{
      "skippedAutoConnect", "skippedAutomaticOff",         "skippedPreferenceOff", "skippedNoGroup",
      "skippedTooFewNodes", "skippedBusy",                 "skippedBusyAfterCalibration",
      "notApplied",         "noEvidence",                  "unchanged",            "applied"};
};

// What the engine lends the launch selector.
struct LaunchAutoSelectPorts {
  std::function<bool()> automaticSelection{};  // preference: automatic node selection
  std::function<bool()> launchPreference{};    // preference: choose the fastest node at launch
  std::function<bool()> autoConnect{};         // preference: connect at launch
  std::function<SubscriptionsSnapshot()> snapshot{};
  // The connection service adopts a tunnel that is already up.
  std::function<QCoro::Task<void>()> refreshFromSystem{};
  std::function<ConnectionSnapshot()> connection{};
  std::function<bool()> latencyBusy{};  // a latency round runs or was requested
  std::function<QCoro::Task<void>()> calibrate{};
  std::function<QCoro::Task<void>()> preconnectRound{};  // a latency round without a requester
  std::function<QMap<QString, int>()> latencies{};
  std::function<void(const QString& tag)> select{};
};

// Once per start of the engine: when the user wants the fastest node at
// launch and does not connect automatically, measures before connecting and
// selects the fastest node of the current subscription. Gives up as soon as
// the user or the connection acts meanwhile. Keeps no state between runs.
// A run outliving its selector ends quietly after its next wait.
class LaunchAutoSelector final {
 public:
  LaunchAutoSelector(LaunchAutoSelectPorts ports, const NodeSelector& selector, DiagnosticLog& log);

  // Completes after the outcome is logged; failures of the ports propagate.
  QCoro::Task<void> run();

 private:
  bool idle() const;
  void finish(LaunchAutoSelectOutcome outcome, const std::optional<QString>& tag = std::nullopt);

  LaunchAutoSelectPorts m_ports;
  const NodeSelector& m_selector;
  DiagnosticLog& m_log;
  Lifetime m_lifetime;
};

}  // namespace vantor
