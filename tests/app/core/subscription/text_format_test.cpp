#include <gtest/gtest.h>

#include "core/subscription/share_link_naming.h"
#include "core/subscription/subscription_text_format.h"

using namespace vantor;

namespace {
QString base64Of(const QString& s) { return QString::fromLatin1(s.toUtf8().toBase64()); }
std::string shownText(const std::optional<QString>& s) { return s ? s->toStdString() : "<none>"; }
}  // namespace

TEST(SubscriptionTextFormat, Detect) {
  const QString links = "vless://id@a.example:443#A\nss://xyz@b.example:8388#B";
  const QString yaml = "# comment\nmixed-port: 7890\nproxies:\n  - name: a\n";
  QString wrapped = base64Of(links);
  wrapped.insert(8, "\r\n");
  const std::pair<QString, SubscriptionFormat> cases[] = {
      {"", SubscriptionFormat::unknown},
      {"  \n ", SubscriptionFormat::unknown},
      {"https://sub.example.com/api?token=1", SubscriptionFormat::unknown},
      {"https://sub.example.com/api\nsecond line", SubscriptionFormat::unknown},
      {"first\n  VLESS://id@h:1#x", SubscriptionFormat::shareLinkList},
      {"proxies:\n  - url: x\n\ttrojan://x@y:1\n", SubscriptionFormat::shareLinkList},
      {links, SubscriptionFormat::shareLinkList},
      {wrapped, SubscriptionFormat::shareLinkList},
      {base64Of(links).remove('='), SubscriptionFormat::shareLinkList},
      {R"({"version":1,"servers":[]})", SubscriptionFormat::shareLinkList},
      {R"({"version":null,"servers":[{"server":"a"}]})", SubscriptionFormat::shareLinkList},
      {R"({"version":1})", SubscriptionFormat::fullConfig},
      {R"({"outbounds":[]})", SubscriptionFormat::fullConfig},
      {yaml, SubscriptionFormat::fullConfig},
      {base64Of(yaml), SubscriptionFormat::fullConfig},
      {"proxiesX: 1", SubscriptionFormat::unknown},
      {QString(40, ' ').prepend("x:") + "\n" + QString(33, 'a') + " proxies: 1", SubscriptionFormat::unknown},
      {"   \"outbounds\": [", SubscriptionFormat::fullConfig},
      {"{ not json\nrules:\n", SubscriptionFormat::fullConfig},
      {base64Of(base64Of(links)), SubscriptionFormat::unknown},  // base64 is undone once only
      {"abc", SubscriptionFormat::unknown},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(SubscriptionTextFormat::detect(text), expected) << text.left(60).toStdString();
  }
}

TEST(SubscriptionTextFormat, DetectionHandsOutWhatItDecoded) {
  const QString links = "vless://id@a.example:443#A\nss://xyz@b.example:8388#B";
  const QString sip008 = R"({"version":1,"servers":[{"server":"s.example"}]})";
  const QString yaml = "mixed-port: 7890\nproxies:\n";
  struct Case {
    QString text;
    SubscriptionFormat format;
    std::optional<QString> decoded;
  };
  const Case cases[] = {
      {links, SubscriptionFormat::shareLinkList, std::nullopt},
      {base64Of(links), SubscriptionFormat::shareLinkList, links},
      {base64Of(links).remove('=').insert(4, " \n"), SubscriptionFormat::shareLinkList, links},
      {base64Of(sip008), SubscriptionFormat::shareLinkList, sip008},
      {base64Of(yaml), SubscriptionFormat::fullConfig, yaml},
      {base64Of(base64Of(links)), SubscriptionFormat::unknown, std::nullopt},
      {base64Of("just words here"), SubscriptionFormat::unknown, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<QString> decoded = QStringLiteral("stale");
    EXPECT_EQ(SubscriptionTextFormat::detectUnwrapping(c.text, &decoded), c.format) << shownText(c.text);
    EXPECT_EQ(decoded, c.decoded) << shownText(c.text);
    // The links read from what was decoded are the links of the original.
    EXPECT_EQ(SubscriptionTextFormat::shareLinkLines(decoded.value_or(c.text)),
              SubscriptionTextFormat::shareLinkLines(c.text))
        << shownText(c.text);
  }
}

TEST(SubscriptionTextFormat, DecodedBase64) {
  EXPECT_EQ(SubscriptionTextFormat::decodedBase64("aGVsbG8gd29ybGQ"), QString("hello world"));  // 15 chars: pads "="
  EXPECT_EQ(SubscriptionTextFormat::decodedBase64("aGVs bG8g\nd29y bGQ="), QString("hello world"));
  EXPECT_EQ(SubscriptionTextFormat::decodedBase64("P_8-P_8-"), std::nullopt);  // bytes are not UTF-8
  EXPECT_EQ(SubscriptionTextFormat::decodedBase64("aGVsbG8"), std::nullopt);   // 7 characters
  EXPECT_EQ(SubscriptionTextFormat::decodedBase64("aGVsbG8gd"), std::nullopt);  // length 1 modulo 4
  EXPECT_EQ(SubscriptionTextFormat::decodedBase64("ZGFzaC1fc2FmZQ"), QString("dash-_safe"));
}

TEST(SubscriptionTextFormat, DecodedBase64Padding) {
  const std::pair<const char*, std::optional<QString>> cases[] = {
      {"aGVsbG8gd29ybGQ=", QString("hello world")},
      {"aGVsbG8gd29ybA==", QString("hello worl")},
      {"aGVsbG8gd29ybA", QString("hello worl")},
      {"aGVsbG8gd29ybA=", QString("hello worl")},
      {"aGVs bG8g d29y bA = =", QString("hello worl")},
      {"aG Vsb\tG8gd2\n9ybGQ", QString("hello world")},  // white space inside groups
      {"aGVsbG8gd29ybGQ==", std::nullopt},  // three in all with the one supplied
      {"aGVsbG8=d29ybGQ=", std::nullopt},   // data after "="
      {"aGVsbG8gd29ybGQ*", std::nullopt},
      {"========", std::nullopt},
      {"aGVsbG8g\u00e9", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(SubscriptionTextFormat::decodedBase64(QString::fromUtf8(text)), expected) << text;
  }
}

TEST(SubscriptionTextFormat, ShareLinkLines) {
  const QString list = "# header\n  ss://a@h:1#A  \r\n\n// note\nnot a link\ntrojan://p@h2:2#B\n";
  EXPECT_EQ(SubscriptionTextFormat::shareLinkLines(list), (QStringList{"ss://a@h:1#A", "trojan://p@h2:2#B"}));
  EXPECT_EQ(SubscriptionTextFormat::shareLinkLines(base64Of(list)), (QStringList{"ss://a@h:1#A", "trojan://p@h2:2#B"}));
  EXPECT_TRUE(SubscriptionTextFormat::shareLinkLines("").isEmpty());
}

TEST(ShareLinkNaming, FragmentName) {
  const std::pair<QString, std::optional<QString>> cases[] = {
      {"vless://id@h:1#%E9%A6%99%E6%B8%AF+01", QString::fromUtf8("香港 01")},
      {"vless://id@h:1#50%ZZ+off", QString("50%ZZ off")},
      {"vless://id@h:1#", std::nullopt},
      {"vless://id@h:1", std::nullopt},
      {"vless://id@h:1#%20%20", std::nullopt},
      {"a#b#c", QString("b#c")},
  };
  for (const auto& [link, expected] : cases) EXPECT_EQ(shownText(ShareLinkNaming::fragmentName(link)), shownText(expected));
}

TEST(ShareLinkNaming, Host) {
  const std::pair<QString, std::optional<QString>> cases[] = {
      {"trojan://user@info@[2001:db8::1]:443?sni=x#n", QString("2001:db8::1")},
      {"vmess://eyJhZGQiOiJhLmV4YW1wbGUifQ==", std::nullopt},
      {"socks://localhost:1080", QString("localhost")},
      {"ss://pw@node.example.com:8388/?plugin=x", QString("node.example.com")},
      {"ss://pw@nodot:8388", std::nullopt},
      {"no scheme", std::nullopt},
      {"vless://id@[]:1", std::nullopt},
      {"vless://id@[:1", std::nullopt},
  };
  for (const auto& [link, expected] : cases) {
    EXPECT_EQ(shownText(ShareLinkNaming::host(link)), shownText(expected)) << link.toStdString();
  }
  EXPECT_FALSE(ShareLinkNaming::isPlausibleHost(QString(254, 'a') + ".b"));
  EXPECT_FALSE(ShareLinkNaming::isPlausibleHost("a b.c"));
  EXPECT_TRUE(ShareLinkNaming::isPlausibleHost("[::1]"));
  EXPECT_FALSE(ShareLinkNaming::isPlausibleHost("[]"));
}
