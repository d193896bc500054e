/*
 * Maps the settings record to single keys of the key-value store and back. Reading fills gaps
 * field by field, so one missing or unknown value does not spoil the others. Writing first reads
 * the stored record, then starts a store call for each field that differs and waits for the calls
 * at the end. A new field needs a key, a line in read and a comparison in write, or it is silently
 * lost.
 */
#include "core/storage/default_preferences_store.h"

#include <vector>

namespace vantor {

namespace {

// The strings are the stored format: changing one makes a value already saved look missing, and
// the default takes over.
const QString kTheme = QStringLiteral("vantor.theme");
const QString kMode = QStringLiteral("vantor.mode");
const QString kRuleSource = QStringLiteral("vantor.ruleSource");
const QString kAutomaticSelection = QStringLiteral("vantor.automaticSelection");
const QString kAutoConnect = QStringLiteral("vantor.autoConnect");
const QString kLaunchAtLogin = QStringLiteral("vantor.launchAtLogin");
const QString kKeepRunningOnClose = QStringLiteral("vantor.keepRunningOnClose");
const QString kConnectionMethod = QStringLiteral("vantor.connectionMethod");
const QString kAutoSelectFastestOnLaunch = QStringLiteral("vantor.autoSelectFastestOnLaunch");
const QString kAllowLocalNetwork = QStringLiteral("vantor.network.allowLocalNetwork");
const QString kAutoReconnect = QStringLiteral("vantor.network.autoReconnect");
const QString kLanguage = QStringLiteral("vantor.language");
const QString kNotificationsEnabled = QStringLiteral("vantor.notifications.enabled");

// The routing mode keeps its older stored words.
QString storedMode(RoutingMode mode) {
  // Rule mode is stored as "smart", not under its enumerator's name, so this key cannot go through
  // enumName and enumOr like the others.
  return mode == RoutingMode::global ? QStringLiteral("global") : QStringLiteral("smart");
}

// Falls back both when the key is absent and when its text names no enumerator.
template <typename E>
E enumOr(const KeyValueStore& store, const QString& key, E fallback) {
  const auto text = store.getString(key);
  if (!text) return fallback;
  return enumFromName<E>(*text).value_or(fallback);
}

}  // namespace

AppPreferences DefaultPreferencesStore::read() const {
  const AppPreferences defaults;
  AppPreferences p;
  p.appearance = enumOr(m_store, kTheme, defaults.appearance);
  // Anything but "global", a missing key included, reads as rule; the record's default is not
  // consulted here.
  p.routingMode = m_store.getString(kMode) == QStringLiteral("global") ? RoutingMode::global : RoutingMode::rule;
  p.ruleSource = enumOr(m_store, kRuleSource, defaults.ruleSource);
  p.automaticSelection = m_store.getBool(kAutomaticSelection).value_or(defaults.automaticSelection);
  p.autoConnect = m_store.getBool(kAutoConnect).value_or(defaults.autoConnect);
  p.launchAtLogin = m_store.getBool(kLaunchAtLogin).value_or(defaults.launchAtLogin);
  p.keepRunningOnClose = m_store.getBool(kKeepRunningOnClose).value_or(defaults.keepRunningOnClose);
  p.tunnelMethod = enumOr(m_store, kConnectionMethod, defaults.tunnelMethod);
  p.autoSelectFastestOnLaunch =
      m_store.getBool(kAutoSelectFastestOnLaunch).value_or(defaults.autoSelectFastestOnLaunch);
  p.allowLocalNetwork = m_store.getBool(kAllowLocalNetwork).value_or(defaults.allowLocalNetwork);
  p.autoReconnect = m_store.getBool(kAutoReconnect).value_or(defaults.autoReconnect);
  // The optional is passed on as it is, because a missing key has a meaning of its own: write
  // removes it for the system language.
  p.language = appLanguageFromCode(m_store.getString(kLanguage));
  p.notificationsEnabled = m_store.getBool(kNotificationsEnabled).value_or(defaults.notificationsEnabled);
  return p;
}

QCoro::Task<void> DefaultPreferencesStore::write(AppPreferences preferences) {
  // Missing keys show up here as defaults, so a field set to its default stays unstored: with no
  // autoConnect key, writing the default value starts no call.
  const AppPreferences current = read();
  const AppPreferences& next = preferences;
  std::vector<QCoro::Task<void>> writes;
  // Both helpers start the store call and keep its task; nothing is awaited until the comparisons
  // are done.
  const auto text = [&](const QString& key, const QString& value) { writes.push_back(m_store.setString(key, value)); };
  const auto flag = [&](const QString& key, bool value) { writes.push_back(m_store.setBool(key, value)); };

  if (next.appearance != current.appearance) text(kTheme, enumName(next.appearance));
  if (next.routingMode != current.routingMode) text(kMode, storedMode(next.routingMode));
  if (next.ruleSource != current.ruleSource) text(kRuleSource, enumName(next.ruleSource));
  if (next.automaticSelection != current.automaticSelection) flag(kAutomaticSelection, next.automaticSelection);
  if (next.autoConnect != current.autoConnect) flag(kAutoConnect, next.autoConnect);
  if (next.launchAtLogin != current.launchAtLogin) flag(kLaunchAtLogin, next.launchAtLogin);
  if (next.keepRunningOnClose != current.keepRunningOnClose) flag(kKeepRunningOnClose, next.keepRunningOnClose);
  if (next.tunnelMethod != current.tunnelMethod) text(kConnectionMethod, enumName(next.tunnelMethod));
  if (next.autoSelectFastestOnLaunch != current.autoSelectFastestOnLaunch) {
    flag(kAutoSelectFastestOnLaunch, next.autoSelectFastestOnLaunch);
  }
  if (next.allowLocalNetwork != current.allowLocalNetwork) flag(kAllowLocalNetwork, next.allowLocalNetwork);
  if (next.autoReconnect != current.autoReconnect) flag(kAutoReconnect, next.autoReconnect);
  if (next.language != current.language) {
    if (next.language == AppLanguage::system) {
      writes.push_back(m_store.remove(kLanguage));
    } else {
      text(kLanguage, appLanguageCode(next.language));
    }
  }
  if (next.notificationsEnabled != current.notificationsEnabled) {
    flag(kNotificationsEnabled, next.notificationsEnabled);
  }
  // The calls were started above; this loop only waits. An exception from one leaves the loop and
  // reaches the caller, though the others have already begun.
  for (auto& w : writes) co_await std::move(w);
}

}  // namespace vantor
