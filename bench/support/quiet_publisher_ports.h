#pragma once

#include "core/engine/engine_publisher.h"

namespace vantor::bench {

// Ports of a publisher with nothing around it: default preferences, no rules, no
// removal, no note, notifications allowed. A bench overrides what it measures.
inline EnginePublisherPorts quietPublisherPorts(bool started) {
  return EnginePublisherPorts{
      .prefs = [] { return AppPreferences{}; },
      .setPrefs = [](AppPreferences) {},
      .rules = [] { return QList<UserRule>{}; },
      .removingIds = [] { return QSet<QString>{}; },
      .engineNote = [] { return std::optional<QString>(); },
      .clearEngineNote = [] {},
      .notificationsBlockedBySystem = [] { return false; },
      .started = [started] { return started; },
      .subscriptionsChanged = [](QList<SubscriptionSource>) {},
  };
}

}  // namespace vantor::bench
