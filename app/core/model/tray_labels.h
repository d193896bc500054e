#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace vantor {

// The localized tray and window texts.
struct TrayLabels {
  using Entry = std::pair<QString, QString>;

  QString connect{};
  QString disconnect{};
  QString open{};
  QString subscriptions{};
  QString settings{};
  QString quit{};
  QString tooltip{};
  QString statusRunning{};
  QString statusStarting{};
  QString statusStopping{};
  QString statusStopped{};
  QString statusUnknown{};
  QString disconnectFailed{};
  QString closeHintTitle{};
  QString closeHintBody{};
  QString helperInstallPrompt{};
  QList<Entry> extraMenu{};  // key → text; empty on Windows

  // The sixteen keys in order, then "menu." + key for each extra menu text.
  QList<Entry> wireEntries() const;
  // Equal wire maps: the same keys with the same texts, in any order.
  bool operator==(const TrayLabels& other) const;
};

}  // namespace vantor
