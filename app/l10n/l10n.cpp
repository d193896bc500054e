/*
 * Maps a locale to one of the catalogue objects and passes core messages through it. The lookup
 * throws for a language it does not know, so VantorL10n::l10n asks the delegate's isSupported
 * first and falls back to the Simplified Chinese catalogue. Both text methods start from that
 * choice, so neither throws for an unserved locale.
 */
#include "l10n/l10n.h"

#include <array>

#include "l10n/core_texts.h"
#include "l10n/generated/app_localizations.h"

namespace vantor {

namespace {

// These must be the same languages the lookup handles. A code listed only here would pass
// isSupported and then make the lookup throw; one handled only there would be shown in Chinese.
constexpr std::array<QStringView, 9> kSupported{u"de", u"en", u"es", u"fr", u"ja", u"ko", u"pt", u"ru", u"zh"};

}  // namespace

const AppLocalizations& lookupAppLocalizations(const UiLocale& locale) {
  const QString& language = locale.language();
  // The script and country cases stand before the plain language ones, which would otherwise catch
  // them. For zh only the script counts: zh_TW without a script gets the Simplified catalogue.
  if (language == u"zh" && locale.script() == QStringLiteral("Hant")) return appLocalizationsZhHant();
  if (language == u"pt" && locale.country() == QStringLiteral("BR")) return appLocalizationsPtBr();
  if (language == u"de") return appLocalizationsDe();
  if (language == u"en") return appLocalizationsEn();
  if (language == u"es") return appLocalizationsEs();
  if (language == u"fr") return appLocalizationsFr();
  if (language == u"ja") return appLocalizationsJa();
  if (language == u"ko") return appLocalizationsKo();
  if (language == u"pt") return appLocalizationsPt();
  if (language == u"ru") return appLocalizationsRu();
  if (language == u"zh") return appLocalizationsZh();
  throw L10nLookupError(
      QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". This is likely an issue "
                     "with the localizations generation tool. Please report it with a small sample app and the "
                     "catalogue generator's configuration.")
          .arg(locale.toString())
          .toStdString());
}

bool AppLocalizationsDelegate::isSupported(const UiLocale& locale) const {
  for (QStringView code : kSupported) {
    if (locale.language() == code) return true;
  }
  return false;
}

const AppLocalizations& AppLocalizationsDelegate::load(const UiLocale& locale) const {
  return lookupAppLocalizations(locale);
}

bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate&) const { return false; }

const AppLocalizations& VantorL10n::l10n(const std::optional<UiLocale>& scope) {
  if (!scope || !AppLocalizationsDelegate().isSupported(*scope)) return appLocalizationsZh();
  return lookupAppLocalizations(*scope);
}

QString VantorL10n::coreText(const std::optional<UiLocale>& scope, const QString& text) {
  return CoreTexts::localize(l10n(scope), text);
}

QString VantorL10n::failureText(const std::optional<UiLocale>& scope, const QString& text) {
  return CoreTexts::localize(l10n(scope), text, true);
}

}  // namespace vantor
