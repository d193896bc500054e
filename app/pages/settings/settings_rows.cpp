/*
 * Maps setting values to their localized row texts and decides from the platform which rows exist.
 * SettingsModel calls these functions for its getters, and they keep no state beyond the fixed
 * language list.
 */
#include "pages/settings/settings_rows.h"

#include "l10n/generated/app_localizations.h"

namespace vantor {

QString connectionMethodValue(const AppLocalizations& l10n, ui::ConnectionMethod method) {
  return method == ui::ConnectionMethod::tun ? l10n.methodTun() : l10n.methodQuick();
}

QString closeBehaviourValue(const AppLocalizations& l10n, bool keepRunningOnClose) {
  return keepRunningOnClose ? l10n.closeKeepRunning() : l10n.quitApp();
}

QString themeModeValue(const AppLocalizations& l10n, ui::ThemeMode mode) {
  switch (mode) {
    case ui::ThemeMode::light:
      return l10n.themeLight();
    case ui::ThemeMode::dark:
      return l10n.themeDark();
    case ui::ThemeMode::system:
      break;
  }
  // Serves the system mode and also any value outside the enumerators, so the row never ends up
  // blank.
  return l10n.themeSystem();
}

QString ruleSourceValue(const AppLocalizations& l10n, ui::RuleSource source) {
  return source == ui::RuleSource::system ? l10n.rulesSystem() : l10n.rulesCustom();
}

bool settingsHasDesktopGroup(VantorPlatform platform) {
  return platform == VantorPlatform::windows || platform == VantorPlatform::macos;
}

// SettingsModel also uses this to refuse a method change, so widening it enables the command as
// well as the row.
bool settingsHasMethodRow(VantorPlatform platform) { return platform == VantorPlatform::windows; }

const QList<AppLanguage>& settingsLanguageChoices() {
  // Built on the first call and shared afterwards, which keeps the returned reference valid.
  // SettingsModel exposes these entries as a CONSTANT property, so they must not vary at run time.
  static const QList<AppLanguage> choices = {
      AppLanguage::system,  AppLanguage::simplifiedChinese, AppLanguage::traditionalChinese,
      AppLanguage::english, AppLanguage::japanese,          AppLanguage::korean,
      AppLanguage::german,  AppLanguage::spanish,           AppLanguage::french,
      AppLanguage::brazilianPortuguese, AppLanguage::russian};
  return choices;
}

}  // namespace vantor
