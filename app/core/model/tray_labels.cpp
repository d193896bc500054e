/*
 * Flattens the tray texts into one ordered list of keys and texts, and compares two sets of labels
 * through that list. Because equality rests on wireEntries(), a new field counts as a difference
 * only once it is listed there.
 */
#include "core/model/tray_labels.h"

#include <QMap>

namespace vantor {

QList<TrayLabels::Entry> TrayLabels::wireEntries() const {
  QList<Entry> entries = {
      {QStringLiteral("connect"), connect},
      {QStringLiteral("disconnect"), disconnect},
      {QStringLiteral("open"), open},
      {QStringLiteral("subscriptions"), subscriptions},
      {QStringLiteral("settings"), settings},
      {QStringLiteral("quit"), quit},
      {QStringLiteral("tooltip"), tooltip},
      {QStringLiteral("statusRunning"), statusRunning},
      {QStringLiteral("statusStarting"), statusStarting},
      {QStringLiteral("statusStopping"), statusStopping},
      {QStringLiteral("statusStopped"), statusStopped},
      {QStringLiteral("statusUnknown"), statusUnknown},
      {QStringLiteral("disconnectFailed"), disconnectFailed},
      {QStringLiteral("closeHintTitle"), closeHintTitle},
      {QStringLiteral("closeHintBody"), closeHintBody},
      {QStringLiteral("helperInstallPrompt"), helperInstallPrompt},
  };
  // The prefix keeps extra texts apart from the fixed keys: an extra "open" becomes "menu.open".
  for (const Entry& extra : extraMenu) entries.append({QStringLiteral("menu.") + extra.first, extra.second});
  return entries;
}

bool TrayLabels::operator==(const TrayLabels& other) const {
  // As maps: a repeated key keeps its last text.
  const auto asMap = [](const QList<Entry>& entries) {
    QMap<QString, QString> map;
    for (const Entry& e : entries) map.insert(e.first, e.second);
    return map;
  };
  // Maps sort by key, so two extraMenu lists in a different order still compare equal.
  return asMap(wireEntries()) == asMap(other.wireEntries());
}

}  // namespace vantor
