/*
 * Derives a new settings value from the current one and a set of optional changes, leaving the
 * original untouched. An explicit false counts as a change, because value_or() looks at presence
 * and not at the value.
 */
#include "core/model/app_preferences.h"

namespace vantor {

AppPreferences AppPreferences::copyWith(const AppPreferencesChanges& c) const {
  // A field added to AppPreferencesChanges needs its own line below, or its change is silently
  // lost.
  AppPreferences p = *this;
  p.appearance = c.appearance.value_or(appearance);
  p.routingMode = c.routingMode.value_or(routingMode);
  p.ruleSource = c.ruleSource.value_or(ruleSource);
  p.automaticSelection = c.automaticSelection.value_or(automaticSelection);
  p.autoConnect = c.autoConnect.value_or(autoConnect);
  p.launchAtLogin = c.launchAtLogin.value_or(launchAtLogin);
  p.keepRunningOnClose = c.keepRunningOnClose.value_or(keepRunningOnClose);
  p.tunnelMethod = c.tunnelMethod.value_or(tunnelMethod);
  p.language = c.language.value_or(language);
  p.notificationsEnabled = c.notificationsEnabled.value_or(notificationsEnabled);
  return p;
}

}  // namespace vantor
