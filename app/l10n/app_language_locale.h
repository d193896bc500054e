#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "core/model/app_language.h"
#include "l10n/ui_locale.h"

namespace vantor {

class AppLocalizations;

// The language in effect: a chosen language stays as it is (the locales are not read);
// system resolves from the first platform locale, and to simplifiedChinese when there
// is none or it matches no language. Never system.
AppLanguage resolveAppLanguage(AppLanguage language, const QList<UiLocale>& locales);

// The language of an interface that runs in the given locale; without one,
// simplifiedChinese. Never system.
AppLanguage appLanguageOf(const std::optional<UiLocale>& scopeLocale);

// The locale the interface runs in for a language: zh_CN for system and
// simplifiedChinese, zh_Hant_TW, pt_BR, else the code alone.
UiLocale appLocale(AppLanguage language);

// The language's own name in every interface language; for system the catalogue's
// languageSystem text.
QString appLanguageLabel(AppLanguage language, const AppLocalizations& l10n);

// The ten supported locales in the order of AppLanguage, system left out.
const QList<UiLocale>& appLocales();

}  // namespace vantor
