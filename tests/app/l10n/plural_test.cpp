/*
 * Checks how counts choose the wording of a message in languages with different plural rules.
 * cardinalCategory gives the grammatical category of a number in a language, pluralForm narrows it
 * to a form, and catalogue methods such as serverCount produce the finished text. The cases sit on
 * the borders of the rules: zero, one, the Russian endings, whole millions, negative numbers and
 * the limits of the integer types.
 */
#include <gtest/gtest.h>

#include <climits>

#include "l10n/generated/app_localizations.h"
#include "l10n/plural_rules.h"
#include "support/qt_printers.h"

using namespace vantor;

TEST(Plurals, ServerCountByLanguage) {
  struct Case {
    const AppLocalizations& l10n;
    int count;
    const char16_t* expected;
  };
  // Russian goes by the last digits: 1 and 21 take сервер, 2 takes сервера, and 0, 5 and 11 take
  // серверов, 11 being an exception to the ending in 1. French and Portuguese treat 0 as singular,
  // English and Spanish as plural. The sign does not affect the choice, so -1 reads as singular.
  // The number is written without digit grouping, even at 1000000.
  const Case cases[] = {
      {appLocalizationsEn(), 0, u"0 servers"},   {appLocalizationsEn(), 1, u"1 server"},
      {appLocalizationsEn(), 2, u"2 servers"},   {appLocalizationsEn(), 5, u"5 servers"},
      {appLocalizationsEn(), 21, u"21 servers"}, {appLocalizationsFr(), 0, u"0 serveur"},
      {appLocalizationsFr(), 1, u"1 serveur"},   {appLocalizationsFr(), 2, u"2 serveurs"},
      {appLocalizationsFr(), 1000000, u"1000000 serveurs"},
      {appLocalizationsRu(), 0, u"0 серверов"},  {appLocalizationsRu(), 1, u"1 сервер"},
      {appLocalizationsRu(), 2, u"2 сервера"},   {appLocalizationsRu(), 5, u"5 серверов"},
      {appLocalizationsRu(), 21, u"21 сервер"},  {appLocalizationsRu(), 11, u"11 серверов"},
      {appLocalizationsZh(), 0, u"0 条线路"},    {appLocalizationsZh(), 1, u"1 条线路"},
      {appLocalizationsZh(), 21, u"21 条线路"},  {appLocalizationsKo(), 0, u"서버 0개"},
      {appLocalizationsKo(), 5, u"서버 5개"},    {appLocalizationsEs(), 0, u"0 servidores"},
      {appLocalizationsPt(), 0, u"0 servidor"},  {appLocalizationsPtBr(), 0, u"0 servidor"},
      {appLocalizationsEn(), -1, u"-1 server"}, {appLocalizationsRu(), -1, u"-1 сервер"},
      {appLocalizationsEs(), 1000000, u"1000000 servidores"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.l10n.serverCount(c.count), QString::fromUtf16(c.expected)) << c.l10n.localeName().toStdString() << ' ' << c.count;
  }
}

TEST(Plurals, OtherKeysWithForms) {
  const AppLocalizations& ru = appLocalizationsRu();
  const AppLocalizations& en = appLocalizationsEn();
  // The Russian participle changes along with the noun: 1 and 21 take Импортирована, 3 and 5 take
  // Импортировано. Each form therefore has to be a whole sentence, not a swapped noun.
  EXPECT_EQ(ru.subsImported(1), QStringLiteral("Импортирована 1 подписка"));
  EXPECT_EQ(ru.subsImported(21), QStringLiteral("Импортирована 21 подписка"));
  EXPECT_EQ(ru.subsImported(3), QStringLiteral("Импортировано 3 подписки"));
  EXPECT_EQ(ru.subsImported(5), QStringLiteral("Импортировано 5 подписок"));
  EXPECT_EQ(appLocalizationsFr().subsImported(0), QStringLiteral("0 abonnement importé"));
  EXPECT_EQ(en.subsImported(0), QStringLiteral("0 subscriptions imported"));
  // 6, 12 and 48 share the Russian form часов, while 24 ends in 4 and needs часа, as checked
  // further down.
  for (int hours : {6, 12, 48}) {
    EXPECT_EQ(en.detailHours(hours), QString::number(hours) + QStringLiteral(" hours"));
    EXPECT_EQ(ru.detailHours(hours), QString::number(hours) + QStringLiteral(" часов"));
  }
  EXPECT_EQ(en.detailHours(1), QStringLiteral("1 hour"));
  EXPECT_EQ(en.detailHoursRecommended(24), QStringLiteral("24 hours (recommended)"));
  EXPECT_EQ(ru.detailHoursRecommended(24), QStringLiteral("24 часа (рекомендуется)"));
  EXPECT_EQ(appLocalizationsZh().detailHoursRecommended(24), QStringLiteral("24 小时（推荐）"));
  // Spanish uses the Portuguese wording with its own rules.
  EXPECT_EQ(appLocalizationsEs().detailHours(0), QStringLiteral("0 horas"));
  EXPECT_EQ(appLocalizationsPt().detailHours(0), QStringLiteral("1 hora"));
}

TEST(Plurals, AnyIntegerGetsAText) {
  // INT_MIN has no positive counterpart in int, so taking its absolute value in that type would
  // overflow. The text must still open with the number as given, minus sign included.
  for (int count : {INT_MIN, INT_MIN + 1, -21, -1, 0, 1000000, INT_MAX}) {
    for (const AppLocalizations* l10n : {&appLocalizationsRu(), &appLocalizationsFr(), &appLocalizationsEs()}) {
      EXPECT_TRUE(l10n->serverCount(count).startsWith(QString::number(count))) << count;
    }
  }
  // LLONG_MIN is -9223372036854775808. It ends in 8, which Russian counts as many, and its
  // absolute value does not fit in a signed 64-bit integer.
  EXPECT_EQ(cardinalCategory(u"ru", LLONG_MIN), PluralCategory::many);
  EXPECT_EQ(cardinalCategory(u"fr", -1), PluralCategory::one);
  // Whole millions are a category of their own in Portuguese, but not in German, where 1000000 is
  // other.
  EXPECT_EQ(cardinalCategory(u"pt_BR", 3000000), PluralCategory::many);
  EXPECT_EQ(cardinalCategory(u"de", 1000000), PluralCategory::other);
  EXPECT_EQ(cardinalCategory(u"ja", 1), PluralCategory::other);
  // A count of 1 selects the form one even in Japanese, although its category there is other. For
  // Russian, 112 belongs to many, and with both flags false the form ends up as other.
  EXPECT_EQ(pluralForm(u"ja", 1, false, false), PluralForm::one);
  EXPECT_EQ(pluralForm(u"ru", 112, false, false), PluralForm::other);
}
