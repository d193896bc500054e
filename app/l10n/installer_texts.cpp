/*
 * Pairs a language code with the administrator prompt for the installer; system is replaced first,
 * as it names no language.
 */
#include "l10n/installer_texts.h"

#include "l10n/generated/app_localizations.h"

namespace vantor {

InstallerTexts installerTextsFor(AppLanguage language, const AppLocalizations& l10n) {
  const AppLanguage tagged = language == AppLanguage::system ? AppLanguage::simplifiedChinese : language;
  return InstallerTexts{appLanguageCode(tagged), l10n.macUpdateAdminPrompt()};
}

}  // namespace vantor
