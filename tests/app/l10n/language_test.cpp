/*
 * Checks the way from platform locales to a displayed catalogue. resolveAppLanguage reduces the
 * user's choice and the platform list to one AppLanguage, appLocale turns that into a locale, and
 * lookupAppLocalizations picks the catalogue for it. The first step is lenient and falls back to
 * Simplified Chinese, while the lookup is strict and throws for a language it does not have.
 * VantorL10n::l10n sits on the lenient side again and gives the zh catalogue for a missing or
 * unsupported locale.
 */
#include <gtest/gtest.h>

#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "support/failure_of.h"
#include "support/qt_printers.h"

using namespace vantor;
using vantor::test::failureOf;

namespace {

UiLocale loc(const char* tag) { return UiLocale::fromTag(QString::fromUtf8(tag)); }

}  // namespace

TEST(LanguageResolution, FollowsTheFirstPlatformLocale) {
  struct Case {
    QList<UiLocale> locales;
    AppLanguage expected;
  };
  // Only the first locale counts: it-IT before en-US gives Simplified Chinese, not English. For
  // Chinese an explicit script beats the region, so zh-Hant-CN is traditional and zh-Hans-TW
  // simplified; without a script, TW, HK and MO mean traditional. Cantonese (yue) is traditional
  // unless marked Hans. The script is matched in any case here, as HANT shows.
  const Case cases[] = {
      {{}, AppLanguage::simplifiedChinese},
      {{loc("fr-CA"), loc("en-US")}, AppLanguage::french},
      {{loc("it-IT"), loc("en-US")}, AppLanguage::simplifiedChinese},
      {{loc("zh-TW")}, AppLanguage::traditionalChinese},
      {{loc("zh-HK")}, AppLanguage::traditionalChinese},
      {{loc("zh-MO")}, AppLanguage::traditionalChinese},
      {{loc("zh-Hant-CN")}, AppLanguage::traditionalChinese},
      {{UiLocale(QStringLiteral("zh"), QStringLiteral("HANT"))}, AppLanguage::traditionalChinese},
      {{loc("zh-Hans-TW")}, AppLanguage::simplifiedChinese},
      {{loc("zh-SG")}, AppLanguage::simplifiedChinese},
      {{loc("zh-CN")}, AppLanguage::simplifiedChinese},
      {{loc("zh")}, AppLanguage::simplifiedChinese},
      {{loc("yue")}, AppLanguage::traditionalChinese},
      {{loc("yue-Hans-CN")}, AppLanguage::simplifiedChinese},
      {{loc("pt-PT")}, AppLanguage::brazilianPortuguese},
      {{loc("EN_us")}, AppLanguage::english},
      {{loc("iw-IL")}, AppLanguage::simplifiedChinese},
      {{loc("ru")}, AppLanguage::russian},
      {{UiLocale(QString())}, AppLanguage::simplifiedChinese},
      {{loc("")}, AppLanguage::simplifiedChinese},
      {{loc("zh-Hant")}, AppLanguage::traditionalChinese},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveAppLanguage(AppLanguage::system, c.locales), c.expected)
        << (c.locales.isEmpty() ? std::string("[]") : c.locales.front().toString().toStdString());
  }
  // A language chosen by the user wins over the platform. An unknown code behaves like the system
  // choice, so klingon on a German platform gives German.
  EXPECT_EQ(resolveAppLanguage(AppLanguage::japanese, {loc("fr-FR")}), AppLanguage::japanese);
  EXPECT_EQ(resolveAppLanguage(appLanguageFromCode(QStringLiteral("klingon")), {loc("de-DE")}), AppLanguage::german);
  EXPECT_EQ(resolveAppLanguage(appLanguageFromCode(QString()), {}), AppLanguage::simplifiedChinese);
}

TEST(LanguageResolution, PlatformTagsReadInCanonicalForm) {
  // Tags are brought to their current form on reading: the old code iw becomes he and the former
  // region DD becomes DE. Unicode extensions such as -u-ca-gregory are dropped, and toString joins
  // the parts with underscores.
  EXPECT_EQ(loc("iw-IL"), UiLocale(QStringLiteral("he"), std::nullopt, QStringLiteral("IL")));
  EXPECT_EQ(loc("de-DD").country(), QStringLiteral("DE"));
  EXPECT_EQ(loc("zh-Hant-TW").toString(), QStringLiteral("zh_Hant_TW"));
  EXPECT_EQ(loc("es-419").country(), QStringLiteral("419"));
  EXPECT_EQ(loc("en-US-u-ca-gregory").toString(), QStringLiteral("en_US"));
  // "C" and "POSIX" name no language and are left out.
  for (const UiLocale& l : platformLocales()) {
    // The list depends on the machine running the test, so only what must be absent is checked. An
    // empty list passes too.
    EXPECT_NE(l.language().compare(u"C", Qt::CaseInsensitive), 0);
    EXPECT_NE(l.language().compare(u"POSIX", Qt::CaseInsensitive), 0);
  }
}

TEST(LanguageResolution, InterfaceLocaleMapsBack) {
  EXPECT_EQ(appLanguageOf(loc("zh-Hant-TW")), AppLanguage::traditionalChinese);
  EXPECT_EQ(appLanguageOf(std::nullopt), AppLanguage::simplifiedChinese);
  // Sends the enum values 0 to 10 through appLocale and back. Values 1 to 10 must return as
  // themselves, while 0 comes back as Simplified Chinese. A new language means raising the bound
  // and extending the list of names below.
  for (int i = 0; i < 11; ++i) {
    const auto language = static_cast<AppLanguage>(i);
    const AppLanguage shown = i == 0 ? AppLanguage::simplifiedChinese : language;
    EXPECT_EQ(appLanguageOf(appLocale(language)), shown) << i;
  }
  QStringList names;
  for (const UiLocale& l : appLocales()) names << l.toString();
  // The script in zh_Hant_TW matters, because the lookup would give the Simplified catalogue for
  // zh_TW alone.
  EXPECT_EQ(names, QStringList({"zh_CN", "zh_Hant_TW", "en", "ja", "ko", "de", "es", "fr", "pt_BR", "ru"}));
}

TEST(Lookup, PicksTheCatalogueExactly) {
  struct Case {
    UiLocale locale;
    const char* localeName;
  };
  // Unlike resolveAppLanguage, the lookup does not infer a script from the region: zh-TW gives zh,
  // and only the exact spelling Hant selects zh_Hant, so hant does not. Regions other than BR fall
  // back to the plain language, as pt-PT does to pt.
  const Case cases[] = {
      {loc("zh-TW"), "zh"},
      {UiLocale(QStringLiteral("zh"), QStringLiteral("hant")), "zh"},
      {loc("zh-Hant-TW"), "zh_Hant"},
      {loc("pt-PT"), "pt"},
      {loc("pt-BR"), "pt_BR"},
      {loc("ja-JP"), "ja"},
      {loc("ru"), "ru"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookupAppLocalizations(c.locale).localeName(), QString::fromUtf8(c.localeName))
        << c.locale.toString().toStdString();
  }
  const auto unsupported = failureOf<L10nLookupError>([&] { lookupAppLocalizations(loc("it-IT")); });
  // The result is dereferenced below, so the test has to end here if nothing was thrown.
  ASSERT_TRUE(unsupported);
  EXPECT_TRUE(
      QString::fromUtf8(unsupported->what())
          .startsWith(QStringLiteral(
              "AppLocalizations.delegate failed to load unsupported locale \"it_IT\". This is likely an issue with the "
              "localizations generation tool.")))
      << unsupported->what();
}

TEST(Lookup, DelegateAndAccessors) {
  const AppLocalizationsDelegate delegate;
  EXPECT_TRUE(delegate.isSupported(loc("zh-Hant-TW")));
  EXPECT_TRUE(delegate.isSupported(loc("pt-PT")));
  EXPECT_FALSE(delegate.isSupported(loc("it-IT")));
  // resolveAppLanguage understands yue but the delegate does not, so a platform locale has to be
  // resolved before it is loaded.
  EXPECT_FALSE(delegate.isSupported(loc("yue")));
  EXPECT_EQ(delegate.load(loc("fr-CA")).localeName(), QStringLiteral("fr"));
  EXPECT_THROW(delegate.load(loc("it")), L10nLookupError);
  EXPECT_FALSE(delegate.shouldReload(AppLocalizationsDelegate()));

  // These accessors do not throw where the delegate does: no locale and it-IT both end at the zh
  // catalogue.
  EXPECT_EQ(VantorL10n::l10n(std::nullopt).localeName(), QStringLiteral("zh"));
  EXPECT_EQ(VantorL10n::l10n(loc("it-IT")).localeName(), QStringLiteral("zh"));
  EXPECT_EQ(VantorL10n::l10n(appLocale(AppLanguage::russian)).localeName(), QStringLiteral("ru"));
  const QString core = QStringLiteral("操作没有完成，请稍后重试。");
  // The core's message is already Chinese, so a Chinese locale gets it back unchanged.
  EXPECT_EQ(VantorL10n::coreText(loc("zh-CN"), core), core);
  EXPECT_EQ(VantorL10n::failureText(std::nullopt, QString()), QString());
}

TEST(Lookup, LanguageLabels) {
  // A language is labelled in its own language whatever the interface shows, so that its speakers
  // can find it. Only the system entry checked below is translated.
  for (const AppLocalizations* l10n : {&appLocalizationsZh(), &appLocalizationsEn(), &appLocalizationsRu()}) {
    EXPECT_EQ(appLanguageLabel(AppLanguage::german, *l10n), QStringLiteral("Deutsch"));
    EXPECT_EQ(appLanguageLabel(AppLanguage::brazilianPortuguese, *l10n), QStringLiteral("Português (Brasil)"));
  }
  EXPECT_EQ(appLanguageLabel(AppLanguage::system, appLocalizationsEn()), QStringLiteral("Follow system"));
  EXPECT_EQ(appLanguageLabel(AppLanguage::system, appLocalizationsZh()), QStringLiteral("跟随系统"));
}
