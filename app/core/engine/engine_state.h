#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

#include "core/model/app_preferences.h"
#include "core/model/connection_snapshot.h"
#include "core/model/time_point.h"
#include "core/model/user_rule.h"

namespace vantor {

// One node as the interface lists it; immutable. The screens list these very values
// (a gadget), so a list of thousands reaches them shared, never copied on the loop.
struct NodeView {
  Q_GADGET
  Q_PROPERTY(QString tag MEMBER tag CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  // Empty when the node has no flag picture.
  Q_PROPERTY(QString flagCode READ flagCodeText CONSTANT)

 public:
  QString tag{};                      // the key for selection and latency
  QString name{};                     // the display name without its flag emoji
  std::optional<QString> flagCode{};  // none when no flag asset exists

  bool operator==(const NodeView&) const = default;
  QString flagCodeText() const { return flagCode.value_or(QString()); }
};

// One subscription as the interface shows it.
struct SubscriptionView {
  QString id{};
  QString displayName{};
  QString url{};
  QList<NodeView> nodes{};  // connectable nodes only, in node order
  std::optional<double> totalGb{};
  std::optional<double> usedGb{};
  std::optional<double> remainingGb{};
  std::optional<TimePoint> expireAt{};
  bool longTerm = false;
  bool autoUpdate = false;
  int frequencyHours = 0;
  std::optional<TimePoint> lastRefreshedAt{};
  bool refreshing = false;
  bool testing = false;              // a latency round covers this subscription
  std::optional<QString> lastError{};  // user text of the last refresh failure

  bool operator==(const SubscriptionView&) const = default;
};

// Everything the interface shows of the core, composed anew on every publication.
struct EngineState {
  QList<SubscriptionView> subscriptions{};  // in repository order, those under removal left out
  std::optional<QString> selectedTag{};     // only when a listed node has it
  bool automaticSelection = true;
  DisplayPhase phase = DisplayPhase::disconnected;
  std::optional<QString> failureText{};  // only while phase is failed
  std::optional<TimePoint> connectedSince{};
  AppPreferences prefs{};  // routingMode is the mode the running tunnel applies
  QList<UserRule> rules{};
  bool notificationsBlockedBySystem = false;

  bool operator==(const EngineState&) const = default;
};

}  // namespace vantor

Q_DECLARE_METATYPE(vantor::NodeView)
