/*
 * Connects the language setting, the platform's locales and the locale the interface runs in.
 * resolveAppLanguage turns a setting into a concrete language, and appLanguageOf reuses it for a
 * single locale. appLocale goes the other way, and the list of supported locales is built from it.
 */
#include "l10n/app_language_locale.h"

#include "l10n/generated/app_localizations.h"

namespace vantor {

AppLanguage resolveAppLanguage(AppLanguage language, const QList<UiLocale>& locales) {
  if (language != AppLanguage::system) return language;
  QList<LocaleDescription> records;
  records.reserve(locales.size());
  for (const UiLocale& locale : locales) records.append({locale.language(), locale.script(), locale.country()});
  return resolveSystemLanguage(records);
}

AppLanguage appLanguageOf(const std::optional<UiLocale>& scopeLocale) {
  if (!scopeLocale) return AppLanguage::simplifiedChinese;
  return resolveAppLanguage(AppLanguage::system, {*scopeLocale});
}

UiLocale appLocale(AppLanguage language) {
  switch (language) {
    case AppLanguage::system:
    case AppLanguage::simplifiedChinese:
      return UiLocale(QStringLiteral("zh"), std::nullopt, QStringLiteral("CN"));
    case AppLanguage::traditionalChinese:
      return UiLocale(QStringLiteral("zh"), QStringLiteral("Hant"), QStringLiteral("TW"));
    case AppLanguage::brazilianPortuguese:
      return UiLocale(QStringLiteral("pt"), std::nullopt, QStringLiteral("BR"));
    // Languages without a case of their own get a locale with neither script nor country.
    default:
      return UiLocale(appLanguageCode(language));
  }
}

QString appLanguageLabel(AppLanguage language, const AppLocalizations& l10n) {
  return appLanguageOwnName(language).value_or(l10n.languageSystem());
}

const QList<UiLocale>& appLocales() {
  static const QList<UiLocale> locales = [] {
    QList<UiLocale> out;
    // Starts at 1 to leave out system, which has the value 0. The cast needs the enumerators to be
    // contiguous and in step with the names.
    for (std::size_t i = 1; i < EnumNames<AppLanguage>::names.size(); ++i) {
      out.append(appLocale(static_cast<AppLanguage>(i)));
    }
    return out;
  }();
  return locales;
}

}  // namespace vantor
