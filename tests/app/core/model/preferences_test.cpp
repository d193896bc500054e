/*
 * Pins how user-facing settings are chosen, copied and written as text. A list of system locales
 * is resolved to one supported language, and stored language codes are looked up by exact match
 * with the system setting as fallback. Preferences are changed by copying, so the source object
 * keeps its values. Enum and rule tests fix the words used in text forms, and some of them walk an
 * enum by index and so depend on its declaration order.
 */
#include <gtest/gtest.h>

#include "core/model/app_language.h"
#include "core/model/app_preferences.h"
#include "core/model/user_rule.h"

using namespace vantor;

namespace {

// Builds a locale from short literals, with script and region absent unless given. The subtags
// pass through unchanged in case, because the cases below test mixed-case input.
LocaleDescription locale(const char* language, std::optional<QString> script = std::nullopt,
                         std::optional<QString> region = std::nullopt) {
  return {QString::fromLatin1(language), std::move(script), std::move(region)};
}

}  // namespace

// Script decides before region: zh-Hans-TW is simplified although TW alone gives traditional.
// Language and region are compared without case. Later locales are not consulted, so Italian
// followed by English gives simplified Chinese, the fallback for an empty list and for unsupported
// languages.
TEST(AppLanguage, ResolveSystemUsesTheFirstLocaleOnly) {
  struct Case {
    QList<LocaleDescription> locales;
    AppLanguage expected;
  };
  const Case cases[] = {
      {{}, AppLanguage::simplifiedChinese},
      {{locale("zh", QStringLiteral("Hant"), QStringLiteral("HK"))}, AppLanguage::traditionalChinese},
      {{locale("zh", std::nullopt, QStringLiteral("TW"))}, AppLanguage::traditionalChinese},
      {{locale("zh", std::nullopt, QStringLiteral("mo"))}, AppLanguage::traditionalChinese},
      {{locale("zh", QStringLiteral("Hans"), QStringLiteral("TW"))}, AppLanguage::simplifiedChinese},
      {{locale("zh")}, AppLanguage::simplifiedChinese},
      {{locale("yue", std::nullopt, QStringLiteral("HK"))}, AppLanguage::traditionalChinese},
      {{locale("yue", QStringLiteral("Hans"), QStringLiteral("CN"))}, AppLanguage::simplifiedChinese},
      {{locale("pt", std::nullopt, QStringLiteral("PT"))}, AppLanguage::brazilianPortuguese},
      {{locale("it", std::nullopt, QStringLiteral("IT")), locale("en", std::nullopt, QStringLiteral("US"))},
       AppLanguage::simplifiedChinese},
      {{locale("EN", std::nullopt, QStringLiteral("gb"))}, AppLanguage::english},
      {{locale("ja")}, AppLanguage::japanese},
      {{locale("ko")}, AppLanguage::korean},
      {{locale("de")}, AppLanguage::german},
      {{locale("es", std::nullopt, QStringLiteral("MX"))}, AppLanguage::spanish},
      {{locale("fr")}, AppLanguage::french},
      {{locale("ru")}, AppLanguage::russian},
      {{locale("system")}, AppLanguage::simplifiedChinese},
  };
  for (const Case& c : cases) {
    // front() needs a non-empty list, so the first case gets a fixed label instead.
    SCOPED_TRACE(c.locales.isEmpty() ? std::string("none") : c.locales.front().language.toStdString());
    EXPECT_EQ(resolveSystemLanguage(c.locales), c.expected);
  }
}

TEST(AppLanguage, CodesNamesAndExactLookup) {
  // Lookup is case-sensitive: the lower-case "hans" is an unknown code and falls back to system,
  // as a missing code does.
  EXPECT_EQ(appLanguageFromCode(QStringLiteral("zh-hans")), AppLanguage::system);
  EXPECT_EQ(appLanguageFromCode(QStringLiteral("system")), AppLanguage::system);
  EXPECT_EQ(appLanguageFromCode(std::nullopt), AppLanguage::system);
  EXPECT_EQ(appLanguageFromCode(QStringLiteral("pt-BR")), AppLanguage::brazilianPortuguese);
  // Casting the index works only while the enumerators run from 0 without gaps. The round trip
  // also catches two languages sharing a code, since the lookup could return only one of them.
  for (std::size_t i = 0; i < enumCount<AppLanguage>(); ++i) {
    const auto language = static_cast<AppLanguage>(i);
    EXPECT_EQ(appLanguageFromCode(appLanguageCode(language)), language);
  }
  EXPECT_EQ(appLanguageOwnName(AppLanguage::system), std::nullopt);
  EXPECT_EQ(appLanguageOwnName(AppLanguage::traditionalChinese), QStringLiteral("繁體中文"));
  EXPECT_EQ(appLanguageOwnName(AppLanguage::brazilianPortuguese), QStringLiteral("Português (Brasil)"));
  EXPECT_EQ(enumText(AppLanguage::brazilianPortuguese), QStringLiteral("AppLanguage.brazilianPortuguese"));
}

TEST(AppPreferences, DefaultsAndCopyWith) {
  const AppPreferences defaults;
  EXPECT_EQ(defaults.tunnelMethod, TunnelMethod::quick);
  EXPECT_TRUE(defaults.keepRunningOnClose);
  EXPECT_FALSE(defaults.notificationsEnabled);

  // Fields not named in the braces keep their value from the source object.
  const AppPreferences changed = defaults.copyWith({.routingMode = RoutingMode::global, .language = AppLanguage::korean});
  EXPECT_EQ(changed.routingMode, RoutingMode::global);
  EXPECT_EQ(changed.language, AppLanguage::korean);
  // Setting just the two changed fields back must equal the defaults, which proves that the first
  // copy altered nothing else and that rule and system are the default values.
  EXPECT_EQ(changed.copyWith({.routingMode = RoutingMode::rule, .language = AppLanguage::system}), defaults);
  EXPECT_EQ(defaults.withTunnelMethod(TunnelMethod::tun).tunnelMethod, TunnelMethod::tun);

  // Settings without a copy-with parameter are carried over as read.
  AppPreferences stored;
  // Both are assigned directly because copyWith does not offer them; the copy below changes two
  // other settings and must not reset these to their defaults.
  stored.autoReconnect = false;
  stored.allowLocalNetwork = false;
  const AppPreferences copy = stored.copyWith({.appearance = Appearance::dark, .autoConnect = true});
  EXPECT_FALSE(copy.autoReconnect);
  EXPECT_FALSE(copy.allowLocalNetwork);
  EXPECT_NE(stored, defaults);
}

TEST(RoutingAndRules, TextFormsAndWords) {
  EXPECT_EQ(enumText(RoutingMode::global), QStringLiteral("RoutingMode.global"));
  EXPECT_EQ(wireText(RoutingMode::rule), QStringLiteral("rule"));
  EXPECT_EQ(enumFromName<TunnelMethod>(u"quick"), TunnelMethod::quick);

  // Listed in the declaration order of UserRuleType, which the loop uses as its index. A new or
  // moved enumerator needs the matching change here, or the loop compares the wrong word or reads
  // past the list.
  const QStringList words = {QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("DOMAIN"), QStringLiteral("DOMAIN-KEYWORD"),
                             QStringLiteral("IP-CIDR"),       QStringLiteral("DST-PORT"), QStringLiteral("PROCESS-NAME")};
  for (std::size_t i = 0; i < enumCount<UserRuleType>(); ++i) {
    EXPECT_EQ(kernelWord(static_cast<UserRuleType>(i)), words[qsizetype(i)]);
  }
  // Parsing takes the enumerator's own spelling, not the kernel word, and is case-sensitive.
  EXPECT_EQ(tryParseUserRuleType(u"ipCidr"), UserRuleType::ipCidr);
  EXPECT_EQ(tryParseUserRuleType(u"IpCidr"), std::nullopt);

  UserRule rule{QStringLiteral("r1"), QStringLiteral("alpha"), UserRuleAction::direct, UserRuleType::domainSuffix};
  // The type is left out of the text for a domain suffix and written before the value for a domain
  // keyword. The id does not appear in either.
  EXPECT_EQ(rule.toString(), QStringLiteral("UserRule(alpha, direct)"));
  rule.type = UserRuleType::domainKeyword;
  EXPECT_EQ(rule.toString(), QStringLiteral("UserRule(domainKeyword:alpha, direct)"));
}
