#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/subscription/header_number.h"
#include "core/subscription/subscription_profile_parser.h"
#include "core/subscription/subscription_user_info_parser.h"
#include "support/qt_printers.h"

using namespace vantor;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using Entries = QList<std::pair<QString, QString>>;

std::optional<QString> titleOf(const Entries& entries) {
  const auto p = SubscriptionProfileParser::parse(entries);
  return p ? p->title : std::nullopt;
}

QString b64(const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); }

TEST(HeaderNumber, DecimalAndHexadecimalForms) {
  const std::pair<QString, std::optional<double>> cases[] = {
      {"12", 12},      {"12.", 12},        {".5", 0.5},     {"+1.5E3", 1500}, {"1.6e3", 1600},
      {"0x10", 16},    {"0x1p4", 16},      {"0x.8", 0.5},   {"-0x10", -16},   {"0X1P-1", 0.5},
      {"1,000", {}},   {" 12", {}},        {"0x", {}},      {"inf", {}},      {"NaN", {}},
      {"", {}},        {"1e-400", 0.0},    {"-2.5", -2.5},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(HeaderNumber::parseDouble(text), value) << text.toStdString();
  // Out of range in either direction, exponents of any length included.
  const std::pair<const char*, double> beyond[] = {
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e9223372036854775807", kInf},
      {"1e99999999999999999999999999", kInf},
      {"0.000001e9223372036854775807", kInf},
      {"1e-9223372036854775808", 0.0},
      {"1e-99999999999999999999999999", 0.0},
      {"0.0001e-320", 0.0},
      {"1000000e-330", 0.0},
  };
  for (const auto& [text, value] : beyond) EXPECT_EQ(HeaderNumber::parseDouble(text), value) << text;
  EXPECT_EQ(HeaderNumber::parseDouble("0.00001e310"), 1e305);

  EXPECT_EQ(HeaderNumber::parseInt("+24"), 24);
  EXPECT_EQ(HeaderNumber::parseInt("-9223372036854775808"), std::numeric_limits<qint64>::min());
  EXPECT_EQ(HeaderNumber::parseInt("9223372036854775808"), std::nullopt);
  EXPECT_EQ(HeaderNumber::parseInt("1.5"), std::nullopt);
  EXPECT_EQ(HeaderNumber::parseInt("24h"), std::nullopt);
}

TEST(SubscriptionUserInfoParser, ReadsUsageAndTotal) {
  const auto info = SubscriptionUserInfoParser::parse(" Upload = 1024 ; DOWNLOAD=2048;total=0; expire = 1000000000;");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->upload, 1024);
  EXPECT_EQ(info->download, 2048);
  EXPECT_EQ(info->total, std::nullopt);  // 0 means none
  EXPECT_EQ(info->expire, timeFromEpochMs(1'000'000'000'000));  // 2001-09-09 01:46:40 UTC
  EXPECT_FALSE(info->expireNever);

  const std::pair<QString, std::optional<qint64>> uploads[] = {
      {"upload=1.6e3", 1600}, {"upload=0x10", 16}, {"upload=2.5", 3}, {"upload=-2.5", -3}, {"upload=1e30", {}},
      {"upload=1e9223372036854775807", {}}, {"upload=-1e9223372036854775807", {}}};
  for (const auto& [header, upload] : uploads) {
    const auto i = SubscriptionUserInfoParser::parse(header);
    EXPECT_EQ(i ? i->upload : std::nullopt, upload) << header.toStdString();
  }
  EXPECT_EQ(SubscriptionUserInfoParser::parse("download=abc"), std::nullopt);
  EXPECT_EQ(SubscriptionUserInfoParser::parse("upload=1e9223372036854775807"), std::nullopt);  // unreadable
  EXPECT_EQ(SubscriptionUserInfoParser::parse("foo=1; bar"), std::nullopt);
  EXPECT_EQ(SubscriptionUserInfoParser::parse("total=5; total=7")->total, 7);
  EXPECT_EQ(SubscriptionUserInfoParser::parse("upload=1; download=2; total=10;")->remaining(), 7);
}

TEST(SubscriptionUserInfoParser, Expiry) {
  struct Case {
    QString value;
    std::optional<qint64> seconds;
    bool never;
  };
  const Case cases[] = {
      {"", std::nullopt, true},
      {"0", std::nullopt, true},
      {"-5", std::nullopt, true},
      {"4102444800", 4'102'444'800, false},
      {"4102444801", std::nullopt, true},
      {"1000000000000", 1'000'000'000, false},  // milliseconds
      {"1000000000999", 1'000'000'000, false},
      {"999999999", std::nullopt, false},
      {"1.7e9", 1'700'000'000, false},
  };
  for (const Case& c : cases) {
    const auto info = SubscriptionUserInfoParser::parse("expire=" + c.value);
    ASSERT_TRUE(info) << c.value.toStdString();
    EXPECT_EQ(info->expire, c.seconds ? std::optional(timeFromEpochMs(*c.seconds * 1000)) : std::nullopt)
        << c.value.toStdString();
    EXPECT_EQ(info->expireNever, c.never) << c.value.toStdString();
  }
  EXPECT_EQ(SubscriptionUserInfoParser::parse("expire=soon"), std::nullopt);  // unreadable: ignored
}

TEST(SubscriptionProfileParser, Titles) {
  const QString chinese = QString::fromUtf8("极速云");
  struct Case {
    const char* name;
    Entries entries;
    std::optional<QString> title;
  };
  const Case cases[] = {
      {"plain title", {{"profile-title", "  My  Cloud\t"}}, QString("My Cloud")},
      {"base64 title", {{"profile-title", "base64:" + b64(chinese)}}, chinese},
      {"base64 url-safe without padding", {{"Profile-Title", "BASE64:" + b64("a>b?").replace('+', '-').replace('/', '_').remove('=')}},
       QString("a>b?")},
      {"bad base64 falls to filename*, not filename",
       {{"profile-title", "base64:%%%"},
        {"content-disposition", "attachment; filename=\"Plain.yaml\""}},
       std::nullopt},
      {"bad base64 then filename*",
       {{"profile-title", "base64:%%%"},
        {"content-disposition", "attachment; filename*=UTF-8''%E6%9E%81%E9%80%9F%E4%BA%91.yaml"}},
       chinese},
      {"filename* in UTF-8",
       {{"content-disposition", "attachment; filename*=UTF-8''%E6%9E%81%E9%80%9F%E4%BA%91.yaml"}},
       chinese},
      {"filename* in Latin-1", {{"content-disposition", "attachment; filename*=iso-8859-1'en'caf%E9.txt"}},
       QString::fromLatin1("caf\xE9")},
      {"quoted filename with escapes and a semicolon",
       {{"content-disposition", "attachment; filename=\"My \\\"Best\\\"; Cloud.yml\""}},
       QString("My \"Best\"; Cloud")},
      {"generic filename", {{"content-disposition", "attachment; filename=\"config.yaml\""}}, std::nullopt},
      {"stamped filename", {{"content-disposition", "inline; filename=clash_1700000000.yaml"}}, std::nullopt},
      {"generic title", {{"profile-title", "V2Board"}}, std::nullopt},
      {"name then empty", {{"profile-title", "Named"}, {"profile-title", ""}}, QString("Named")},
      {"empty then name", {{"profile-title", ""}, {"profile-title", "Named"}}, QString("Named")},
      {"control characters", {{"profile-title", QString("A\x01" "B\x7F C")}}, QString("AB C")},
  };
  for (const Case& c : cases) EXPECT_EQ(titleOf(c.entries), c.title) << c.name;

  const QString hundred = QString::fromUtf8("云").repeated(100);
  EXPECT_EQ(titleOf({{"profile-title", hundred}}), QString::fromUtf8("云").repeated(64));
}

TEST(SubscriptionProfileParser, GenericTitlesAndCleaning) {
  EXPECT_TRUE(SubscriptionProfileParser::isGenericTitle("Clash.Meta"));
  EXPECT_TRUE(SubscriptionProfileParser::isGenericTitle("subscribe_1700000000"));
  EXPECT_FALSE(SubscriptionProfileParser::isGenericTitle("subscribe_17000000"));  // 8 digits
  EXPECT_FALSE(SubscriptionProfileParser::isGenericTitle("My Cloud"));

  EXPECT_EQ(SubscriptionProfileParser::cleanedTitle(" \u3000 "), std::nullopt);
  EXPECT_EQ(SubscriptionProfileParser::cleanedTitle(".yaml"), QString(".yaml"));  // the dot is first
  EXPECT_EQ(SubscriptionProfileParser::cleanedTitle("x .JSON"), QString("x"));
  EXPECT_EQ(SubscriptionProfileParser::cleanedTitle("a\u200B\u200Bb"), QString("a b"));
}

TEST(SubscriptionProfileParser, UpdateInterval) {
  const std::pair<QString, std::optional<int>> cases[] = {
      {"24", 24}, {" 720 ", 720}, {"0", {}}, {"721", {}}, {"24h", {}}, {"1.5", {}}, {"", {}}};
  for (const auto& [value, hours] : cases) {
    const auto p = SubscriptionProfileParser::parse({{"profile-update-interval", value}});
    EXPECT_EQ(p ? p->updateIntervalHours : std::nullopt, hours) << value.toStdString();
  }
  EXPECT_EQ(SubscriptionProfileParser::parse({{"x-other", "1"}}), std::nullopt);

  const QMap<QString, QStringList> headers{{"profile-update-interval", {"12"}}, {"profile-title", {"A", ""}}};
  EXPECT_EQ(SubscriptionProfileParser::parseHeaderMap(headers), (SubscriptionProfile{QString("A"), 12}));
}

}  // namespace
