#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "core/contracts/node_selector.h"
#include "core/diag/diagnostic_log.h"
#include "core/model/auto_selection.h"
#include "core/model/enum_text.h"
#include "core/model/subscriptions_snapshot.h"

namespace vantor {

// How an automatic choice within one subscription ended.
enum class GroupAutoSelectOutcome { noSource, noCandidates, userChangedSelection, allUnreachable, switchRejected, applied };

template <>
struct EnumNames<GroupAutoSelectOutcome> {
  static constexpr std::string_view type = "GroupAutoSelectOutcome";
  static constexpr std::array<std::string_view, 6> names{"noSource",       "noCandidates",   "userChangedSelection",
                                                         "allUnreachable", "switchRejected", "applied"};
};

struct GroupAutoSelectResult {
  GroupAutoSelectOutcome outcome = GroupAutoSelectOutcome::noSource;
  std::optional<QString> tag{};
  std::optional<AutoSelection> selection{};

  bool operator==(const GroupAutoSelectResult&) const = default;
};

// What the engine lends the group selector.
struct GroupAutoSelectPorts {
  std::function<SubscriptionsSnapshot()> snapshot{};
  std::function<QMap<QString, int>()> latencies{};  // tag → ms of the current results
  // A latency round requested by this subscription id; completes when it ends.
  std::function<QCoro::Task<void>(QString subscriptionId)> testGroup{};
  // Switches the running connection to the tag; false when refused.
  std::function<QCoro::Task<bool>(QString tag)> switchTo{};
  std::function<void(const QString& tag)> applySelection{};
  // Tags whose value came only from background retests.
  std::function<QSet<QString>()> backgroundOnly{};
};

// Chooses the best node of one subscription on the user's request, testing
// it first when nothing usable was measured, and switches to it. Keeps no
// state between runs; two runs may overlap. Failures of the ports propagate.
// The selector and the log must outlive every run.
class GroupAutoSelector final {
 public:
  GroupAutoSelector(GroupAutoSelectPorts ports, const NodeSelector& selector, DiagnosticLog& log);

  QCoro::Task<GroupAutoSelectResult> run(QString subscriptionId);

 private:
  GroupAutoSelectResult finish(GroupAutoSelectResult result);

  GroupAutoSelectPorts m_ports;
  const NodeSelector& m_selector;
  DiagnosticLog& m_log;
};

}  // namespace vantor
