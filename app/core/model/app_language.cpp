/*
 * Converts between language choices, their stored codes and the platform's locales through one
 * table. The table is indexed by the enum's ordinal in both directions, so its rows must keep the
 * order of AppLanguage. Unknown codes fall back to system, and unknown locales to simplified
 * Chinese.
 */
#include "core/model/app_language.h"

namespace vantor {

namespace {

struct LanguageInfo {
  QStringView code;
  QStringView ownName;  // empty for system
};

// Indexed by ordinal.
constexpr std::array<LanguageInfo, 11> kLanguages{{
    {u"system", u""},
    {u"zh-Hans", u"简体中文"},
    {u"zh-Hant", u"繁體中文"},
    {u"en", u"English"},
    {u"ja", u"日本語"},
    {u"ko", u"한국어"},
    {u"de", u"Deutsch"},
    {u"es", u"Español"},
    {u"fr", u"Français"},
    {u"pt-BR", u"Português (Brasil)"},
    {u"ru", u"Русский"},
}};

}  // namespace

// The index is not range-checked, so the argument must be a declared enumerator.
QString appLanguageCode(AppLanguage language) { return kLanguages[static_cast<std::size_t>(language)].code.toString(); }

std::optional<QString> appLanguageOwnName(AppLanguage language) {
  if (language == AppLanguage::system) return std::nullopt;
  return kLanguages[static_cast<std::size_t>(language)].ownName.toString();
}

AppLanguage appLanguageFromCode(const std::optional<QString>& code) {
  if (!code) return AppLanguage::system;
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    // Exact and case-sensitive: "zh-hans" and "en-US" both end as system.
    if (*code == kLanguages[i].code) return static_cast<AppLanguage>(i);
  }
  return AppLanguage::system;
}

AppLanguage resolveSystemLanguage(const QList<LocaleDescription>& locales) {
  if (locales.isEmpty()) return AppLanguage::simplifiedChinese;
  const LocaleDescription& first = locales.front();
  const QString language = first.language.toLower();
  const QString script = first.script.value_or(QString()).toLower();
  const QString region = first.region.value_or(QString()).toUpper();

  // The script outweighs the region: zh with Hans and HK is simplified, while zh with HK alone is
  // traditional.
  if (language == u"zh") {
    if (script == u"hant") return AppLanguage::traditionalChinese;
    if (script == u"hans") return AppLanguage::simplifiedChinese;
    if (region == u"TW" || region == u"HK" || region == u"MO") return AppLanguage::traditionalChinese;
    return AppLanguage::simplifiedChinese;
  }
  // Cantonese defaults to traditional, the reverse of zh, and ignores the region.
  if (language == u"yue") return script == u"hans" ? AppLanguage::simplifiedChinese : AppLanguage::traditionalChinese;
  // Handled apart because the loop below skips codes with a hyphen, "pt-BR" among them. Every
  // region of Portuguese ends here.
  if (language == u"pt") return AppLanguage::brazilianPortuguese;
  // Starts at 1 because row 0, "system", is a choice and not a language code.
  for (std::size_t i = 1; i < kLanguages.size(); ++i) {
    const QStringView code = kLanguages[i].code;
    if (!code.contains(u'-') && code == language) return static_cast<AppLanguage>(i);
  }
  return AppLanguage::simplifiedChinese;
}

}  // namespace vantor
