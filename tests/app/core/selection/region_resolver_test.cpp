/*
 * Checks how DefaultRegionResolver reads a place out of a node name and how FlagAssets maps a code
 * to a picture. regionCode looks at the text alone, for place names anywhere in it and for codes
 * standing as whole words, and answers in upper case. countryCodeOf takes the first flag emoji,
 * falls back to the text and answers in lower case. nameWithoutFlag strips flags and tidies
 * blanks, and flagOf joins both results, dropping a code that has no picture.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/selection/default_region_resolver.h"
#include "core/selection/flag_assets.h"

using namespace vantor;

namespace {

// The flag emoji of a two-letter code: two regional indicator symbols.
QString flag(const char* code) {
  // The letters must be lower case, since the offset is counted from 'a'. For "hk", h is 7 and k
  // is 10, which gives U+1F1ED and U+1F1F0.
  const char32_t points[2] = {char32_t(0x1F1E6 + (code[0] - 'a')), char32_t(0x1F1E6 + (code[1] - 'a'))};
  return QString::fromUcs4(points, 2);
}

// Keeps the case of the letters, so HK and hk are different answers in the comparisons below.
std::optional<QString> code(const char* c) { return QString::fromLatin1(c); }

// Shared by two tests: region is upper case where regionCode is checked and lower case where
// countryCodeOf is.
struct RegionCase {
  QString text;
  std::optional<QString> region;
};

}  // namespace

TEST(DefaultRegionResolver, RegionCodeOfNodeNames) {
  // The whole-word rule explains the near misses: BUS and Plus hold US inside a longer word, and
  // HK01 fails because the digits join the word, while the hyphen in US-LA ends it. Flags are not
  // read here, so a jp flag before Premium gives nothing.
  const RegionCase cases[] = {
      // Chinese place names, simplified and traditional, anywhere in the name.
      {QStringLiteral("香港 IEPL 01"), code("HK")},
      {QStringLiteral("【台灣】HiNet 動態"), code("TW")},
      {QStringLiteral("东京 02"), code("JP")},
      {QStringLiteral("洛杉磯 x2"), code("US")},
      {QStringLiteral("迪拜"), code("AE")},
      {QStringLiteral("利雅得 1"), code("SA")},
      // An earlier entry wins an overlap.
      {QStringLiteral("印度尼西亚"), code("ID")},
      {QStringLiteral("印度 孟买"), code("IN")},
      {QStringLiteral("法兰克福 01"), code("DE")},
      {QStringLiteral("澳大利亚 悉尼"), code("AU")},
      {QStringLiteral("澳门 01"), code("MO")},
      // English names, any case, as substrings.
      {QStringLiteral("JAPANESE"), code("JP")},
      {QStringLiteral("Los Angeles 02"), code("US")},
      {QStringLiteral("hong kong 03"), code("HK")},
      {QStringLiteral("RUSSIA"), code("RU")},
      {QStringLiteral("Premium-London"), code("GB")},
      // Codes as whole words.
      {QStringLiteral("US-LA 2"), code("US")},
      {QStringLiteral("usa|3"), code("US")},
      {QStringLiteral("uk-01"), code("GB")},
      {QStringLiteral("KSA-1"), code("SA")},
      {QStringLiteral("UAE 1"), code("AE")},
      {QStringLiteral("专线 HK 01"), code("HK")},
      {flag("us") + QStringLiteral("US 01"), code("US")},
      // A code glued to Chinese text is part of a longer word; the names
      // pass still finds the place.
      {QStringLiteral("专线HK 01"), std::nullopt},
      {QStringLiteral("香港HK"), code("HK")},
      // Must not match.
      {QStringLiteral("BUS 1"), std::nullopt},
      {QStringLiteral("Plus 01"), std::nullopt},
      {QStringLiteral("SGP 01"), std::nullopt},
      {QStringLiteral("HK01"), std::nullopt},
      {QStringLiteral("IEPL 专线"), std::nullopt},
      {flag("jp") + QStringLiteral(" Premium"), std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral(" - "), std::nullopt},
      // Circled letters are Alphabetic, so they join the word.
      {QStringLiteral("HK\u24B6 1"), std::nullopt},
      {QStringLiteral("HK\u2460 1"), std::nullopt},
  };
  const DefaultRegionResolver resolver;
  for (const auto& c : cases) {
    EXPECT_EQ(resolver.regionCode(c.text), c.region) << c.text.toStdString();
  }
}

TEST(DefaultRegionResolver, CountryCodePrefersTheFirstFlagOfAnyCountry) {
  // A flag outranks the text, so 香港 followed by the us flag gives us, and of two flags the first
  // counts. Without a flag the region found in the text is returned in lower case: Tokyo gives jp.
  const RegionCase cases[] = {
      {flag("jp") + QStringLiteral(" Tokyo"), code("jp")},
      {flag("fi") + QStringLiteral(" Helsinki"), code("fi")},
      {QStringLiteral("香港 ") + flag("us"), code("us")},
      {flag("hk") + flag("us"), code("hk")},
      {QStringLiteral("Tokyo 01"), code("jp")},
      // One regional indicator alone is no flag.
      {QString::fromUcs4(U"\U0001F1ED HK"), code("hk")},
      {QStringLiteral("Node 1"), std::nullopt},
  };
  const DefaultRegionResolver resolver;
  for (const auto& c : cases) {
    EXPECT_EQ(resolver.countryCodeOf(c.text), c.region) << c.text.toStdString();
  }
}

TEST(DefaultRegionResolver, NameWithoutFlagDropsFlagsAndCollapsesBlanks) {
  // Where stripping would leave nothing, the name comes back untouched, trailing blanks included.
  // Otherwise each run of blanks becomes one space and the ends are trimmed; tab, line breaks,
  // U+3000, U+00A0 and U+2028 count as blanks, the zero-width U+200B does not. Removing a flag
  // adds no space, so 香港, flag, 01 becomes 香港01.
  const struct {
    QString name;
    QString expected;
  } cases[] = {
      {flag("hk") + QStringLiteral("  香港   01 "), QStringLiteral("香港 01")},
      {flag("hk"), flag("hk")},
      {flag("hk") + QStringLiteral("   "), flag("hk") + QStringLiteral("   ")},
      {QStringLiteral("   "), QStringLiteral("   ")},
      {flag("hk") + flag("us") + QStringLiteral(" X"), QStringLiteral("X")},
      {QStringLiteral("香港") + flag("hk") + QStringLiteral("01"), QStringLiteral("香港01")},
      {QStringLiteral("HK\t01\r\n02\u300003\u00A004\u2028"), QStringLiteral("HK 01 02 03 04")},
      {QStringLiteral("A\u200BB  C"), QStringLiteral("A\u200BB C")},
      {QStringLiteral("Plain"), QStringLiteral("Plain")},
  };
  const DefaultRegionResolver resolver;
  for (const auto& c : cases) {
    EXPECT_EQ(resolver.nameWithoutFlag(c.name), c.expected) << c.name.toStdString();
  }
}

// Clusters of several code points (indicators paired from the start of
// their run, marks, joiners, modifiers, Hangul) are read whole wherever they
// stand beside plain text.
TEST(DefaultRegionResolver, ClustersOfSeveralCodePointsStayWhole) {
  // One indicator without a partner: it is not a flag, so it has to survive in the name.
  const QString loneJ = QString::fromUcs4(U"\U0001F1EF");
  // Pairing runs from the left. The lone J followed by the hk flag is the run J, H, K, which reads
  // as the pair JH and a left-over K (U+1F1F0), hence the code jh, which is not checked against
  // real countries.
  const struct {
    QString name;
    std::optional<QString> country;
    QString withoutFlag;
  } cases[] = {
      {flag("hk") + loneJ + QStringLiteral(" 01"), code("hk"), loneJ + QStringLiteral(" 01")},
      {loneJ + flag("hk"), code("jh"), QString::fromUcs4(U"\U0001F1F0")},
      {QString::fromUcs4(U"\U0001F44D\U0001F3FB US"), code("us"), QString::fromUcs4(U"\U0001F44D\U0001F3FB US")},
      {flag("jp") + QStringLiteral(" Tokyo\u0301"), code("jp"), QStringLiteral("Tokyo\u0301")},
      {QString::fromUcs4(U"\U0001F3F3\uFE0F\u200D\U0001F308 ") + flag("us"), code("us"),
       QString::fromUcs4(U"\U0001F3F3\uFE0F\u200D\U0001F308")},
      {QStringLiteral("서울 KR"), code("kr"), QStringLiteral("서울 KR")},
  };
  const DefaultRegionResolver resolver;
  // Both methods run on the same names because they must agree on where a flag starts and ends;
  // otherwise the code reported and the text removed would belong to different pairs.
  for (const auto& c : cases) {
    EXPECT_EQ(resolver.countryCodeOf(c.name), c.country) << c.name.toStdString();
    EXPECT_EQ(resolver.nameWithoutFlag(c.name), c.withoutFlag) << c.name.toStdString();
  }
}

TEST(DefaultRegionResolver, FlagOfKeepsOnlyCodesWithAPicture) {
  const DefaultRegionResolver resolver;
  EXPECT_EQ(resolver.flagOf(flag("hk") + QStringLiteral(" 香港 01")), (NodeFlag{code("hk"), QStringLiteral("香港 01")}));
  // The fi flag has no picture, so the code is dropped, but the emoji is still taken out of the
  // name.
  EXPECT_EQ(resolver.flagOf(flag("fi") + QStringLiteral(" Helsinki")), (NodeFlag{std::nullopt, QStringLiteral("Helsinki")}));
  // There is no flag to strip: the code comes from the word Tokyo and the name stays whole.
  EXPECT_EQ(resolver.flagOf(QStringLiteral("Tokyo 01")), (NodeFlag{code("jp"), QStringLiteral("Tokyo 01")}));
  EXPECT_EQ(resolver.flagOf(QStringLiteral("Node")), (NodeFlag{std::nullopt, QStringLiteral("Node")}));
}

TEST(DefaultRegionResolver, TableHasTwentyFiveRegionsWithUpperCaseNames) {
  const auto& table = DefaultRegionResolver::table();
  // A wrong size ends the test here, so first() and last() are not reached with an empty table.
  ASSERT_EQ(table.size(), 25);
  EXPECT_EQ(table.first().code, QStringLiteral("HK"));
  EXPECT_EQ(table.last().code, QStringLiteral("SA"));
  for (const RegionEntry& entry : table) {
    // Chinese names pass as well, since toUpper leaves characters without case unchanged.
    for (const QString& name : entry.names) EXPECT_EQ(name, name.toUpper()) << name.toStdString();
    for (const QString& token : entry.tokens) EXPECT_EQ(token, token.toUpper()) << token.toStdString();
  }
}

TEST(FlagAssets, HasTheTableCodesInAnyCase) {
  EXPECT_TRUE(FlagAssets::has(code("HK")));
  EXPECT_TRUE(FlagAssets::has(code("hk")));
  EXPECT_TRUE(FlagAssets::has(code("sa")));
  EXPECT_FALSE(FlagAssets::has(code("fi")));
  // An empty string and an absent code are separate inputs, and both must be answered with false.
  EXPECT_FALSE(FlagAssets::has(QString()));
  EXPECT_FALSE(FlagAssets::has(std::nullopt));
  // The same count as the resolver's table, so a region added on one side alone shows up as a
  // failure in one of the two tests.
  EXPECT_EQ(FlagAssets::codes().size(), 25);
  // The file name is lower case even for an upper-case code, which matters on case-sensitive file
  // systems.
  EXPECT_EQ(FlagAssets::assetPath(code("JP")), QStringLiteral("assets/flags/jp.svg"));
  EXPECT_EQ(FlagAssets::assetPath(code("fi")), std::nullopt);
}
