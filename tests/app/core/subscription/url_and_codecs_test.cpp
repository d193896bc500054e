#include <gtest/gtest.h>

#include "core/model/vantor_failure.h"
#include "core/subscription/punycode.h"
#include "core/subscription/subscription_url.h"
#include "core/model/text_codecs.h"
#include "core/subscription/url_components.h"
#include "support/failure_of.h"

using namespace vantor;
using vantor::test::failureOf;

namespace {
std::string showOpt(const std::optional<QString>& s) { return s ? s->toStdString() : "<none>"; }
}  // namespace

TEST(SubscriptionUrl, Validation) {
  const QString zwsp(QChar(0x200B));
  const QString rlm(QChar(0x200F));
  const std::pair<QString, std::optional<QString>> cases[] = {
      {" \thttps://sub.example.com/api?token=abc\n", QString("https://sub.example.com/api?token=abc")},
      {"https://sub.example.com/a b", std::nullopt},
      {"https://user:pass@sub.example.com/x", std::nullopt},
      {"https://@sub.example.com/x", std::nullopt},
      {"https://sub.example.com:0/x", std::nullopt},
      {"https://sub.example.com:65536/x", std::nullopt},
      {"https://sub.example.com:00443/x", QString("https://sub.example.com:00443/x")},
      {"https://sub.example.com:0000065535/x", QString("https://sub.example.com:0000065535/x")},
      {"https://sub.example.com:1234567890/x", std::nullopt},
      {"https://sub" + zwsp + ".example.com/", std::nullopt},
      {"https://sub" + rlm + ".example.com/", std::nullopt},
      {QString::fromUtf8("https://订阅.例子.com/s"), QString::fromUtf8("https://订阅.例子.com/s")},
      {"ftp://example.com/x", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"http://example.com/plain", QString("http://example.com/plain")},
      {"HTTPS://Example.COM", QString("HTTPS://Example.COM")},
      {"https://%41bc.example.com/", QString("https://%41bc.example.com/")},
      {"https://%4.example.com/", std::nullopt},
      {"https:///path-only", std::nullopt},
      {"https://[::1]:8443/x", QString("https://[::1]:8443/x")},
      {"https://[::1/x", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(showOpt(SubscriptionUrl::tryValidate(input)), showOpt(expected)) << input.toStdString();
  }
  const auto refused = failureOf<VantorFailure>([&] { SubscriptionUrl::validate("nope"); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), FailureCode::invalidSubscriptionUrl);
  EXPECT_EQ(refused->message(), QString::fromUtf8("请输入有效的 HTTP 或 HTTPS 订阅链接"));
}

TEST(SubscriptionUrl, RequestUriCarriesAsciiHost) {
  const auto uri = SubscriptionUrl::requestUri(QString::fromUtf8("https://订阅.例子.com/s?x=1"));
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->toString(QUrl::FullyEncoded).toStdString(), "https://xn--xc3ao8r.xn--fsqu00a.com/s?x=1");
  EXPECT_EQ(SubscriptionUrl::displayHost(QString::fromUtf8("https://%E4%B8%AD.com/")), QString::fromUtf8("中.com"));
  EXPECT_TRUE(SubscriptionUrl::isFetchable("HtTp://a.b"));
  EXPECT_FALSE(SubscriptionUrl::isFetchable("https:///x"));
  EXPECT_FALSE(SubscriptionUrl::requestUri("not a url"));
}

// Every link the rules accept gets a request URL, with what RFC 3986 does not
// allow where it stands percent-encoded and escapes already there kept.
TEST(SubscriptionUrl, EveryAcceptedLinkGetsARequestUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://conv.example/sub?target=clash&url=https://a.example/1|https://b.example/2",
       "https://conv.example/sub?target=clash&url=https://a.example/1%7Chttps://b.example/2"},
      {R"(https://a.example/{x}/"q"/`b`/^/\/[i]?k={v}&q="w"&b=`^\[])",
       "https://a.example/%7Bx%7D/%22q%22/%60b%60/%5E/%5C/%5Bi%5D?k=%7Bv%7D&q=%22w%22&b=%60%5E%5C%5B%5D"},
      {"https://a.example/%zz/%4?q=%zz&r=%E4%B8%AD&s=%", "https://a.example/%25zz/%254?q=%25zz&r=%E4%B8%AD&s=%25"},
      {"https://a.example/订阅?名=值", "https://a.example/%E8%AE%A2%E9%98%85?%E5%90%8D=%E5%80%BC"},
      {"https://a.example?x=1/?:@!$'()*+,;=", "https://a.example?x=1/?:@!$'()*+,;="},
      {"https://%73ub.%45xample/x", "https://sub.example/x"},
      {"https://%E8%AE%A2%E9%98%85.example/x", "https://xn--xc3ao8r.example/x"},
      {"HTTPS://a.example:00443/x#frag", "https://a.example:443/x"},
      {"https://[::1]:8443/s?t=1", "https://[::1]:8443/s?t=1"},
  };
  for (const auto& [link, expected] : cases) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(SubscriptionUrl::tryValidate(QString::fromUtf8(link)));
    const auto uri = SubscriptionUrl::requestUri(QString::fromUtf8(link));
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->toString(QUrl::FullyEncoded).toStdString(), expected);
  }
  // A host whose escapes hide what no host may hold is refused after decoding.
  for (const char* link : {"https://a%2Fb.example/", "https://a%40b.example/", "https://a%3A1.example/",
                           "https://a%2541.example/"}) {
    SCOPED_TRACE(link);
    EXPECT_TRUE(SubscriptionUrl::tryValidate(QString::fromUtf8(link)));
    EXPECT_FALSE(SubscriptionUrl::requestUri(QString::fromUtf8(link)));
  }
}

TEST(Punycode, HostsAndLabels) {
  EXPECT_EQ(Punycode::encode(QString::fromUtf8("bücher")), "bcher-kva");
  EXPECT_EQ(Punycode::encode(QString::fromUtf8("例子")), "fsqu00a");
  EXPECT_EQ(Punycode::encode(QString::fromUtf8("他们为什么不说中文")), "ihqwcrb4cv8a8dqg056pqjye");
  EXPECT_EQ(Punycode::hostToAscii("Example.COM"), "Example.COM");
  EXPECT_EQ(Punycode::hostToAscii(QString::fromUtf8("例子．Example。测试")), "xn--fsqu00a.Example.xn--0zwm56d");
  EXPECT_EQ(Punycode::hostToAscii(QString::fromUtf8("BÜCHER.de")), "xn--bcher-kva.de");
}

TEST(UrlComponents, PartsAndQueryItems) {
  const auto p = UrlComponents::parse("https://u:p:q@[fe80::1%25en0]:0080/a/b?x=1#frag");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, QString("https"));
  EXPECT_EQ(p->user, QString("u"));
  EXPECT_EQ(p->password, QString("p:q"));
  EXPECT_EQ(p->rawHost, QString("[fe80::1%25en0]"));
  EXPECT_EQ(p->port, 80);
  EXPECT_EQ(p->path, "/a/b");
  EXPECT_EQ(p->query, QString("x=1"));

  const auto noAuthority = UrlComponents::parse("vantor:import?url=x");
  ASSERT_TRUE(noAuthority);
  EXPECT_EQ(noAuthority->path, "import");
  EXPECT_FALSE(noAuthority->rawHost);
  EXPECT_FALSE(UrlComponents::parse("1bad://x"));
  EXPECT_FALSE(UrlComponents::parse("https://host:12ab/"));
  EXPECT_FALSE(UrlComponents::parse("https://[]/"));
  EXPECT_FALSE(UrlComponents::parse("https://[::1]x/"));

  const auto q = UrlComponents::parse("https://h/?a=1&b&c=%E4%B8%AD&d=%FF&e=a+b");
  const auto items = q->queryItems();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 5);
  EXPECT_EQ((*items)[0], (std::pair<QString, std::optional<QString>>{"a", QString("1")}));
  EXPECT_EQ((*items)[1], (std::pair<QString, std::optional<QString>>{"b", std::nullopt}));
  EXPECT_EQ((*items)[2], (std::pair<QString, std::optional<QString>>{"c", QString::fromUtf8("中")}));
  EXPECT_EQ((*items)[3], (std::pair<QString, std::optional<QString>>{"d", std::nullopt}));
  EXPECT_EQ((*items)[4], (std::pair<QString, std::optional<QString>>{"e", QString("a+b")}));
  EXPECT_FALSE(UrlComponents::parse("https://h/")->queryItems());
}

TEST(TextCodecs, Base64Strict) {
  const std::pair<QString, std::optional<QByteArray>> cases[] = {
      {"QQ==", QByteArray("A")},
      {"QUI=", QByteArray("AB")},
      {"QUJD", QByteArray("ABC")},
      {"", QByteArray()},
      {"QUJDRA", std::nullopt},
      {"QQ", std::nullopt},
      {"Q Q=", std::nullopt},
      {"Q-_=", std::nullopt},
      {"Q=Q=", std::nullopt},
      {"====", std::nullopt},
      {"QUJD\n", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(TextCodecs::base64Decode(text), expected) << text.toStdString();
  }
}

TEST(TextCodecs, Utf8AndPercent) {
  EXPECT_EQ(TextCodecs::utf8OrLatin1(QByteArray("\xC3\xA9")), QString::fromUtf8("é"));
  EXPECT_EQ(TextCodecs::utf8OrLatin1(QByteArray("\xE9")), QString::fromUtf8("é"));
  EXPECT_EQ(TextCodecs::utf8Strict(QByteArray("\xEF\xBB\xBF" "abc")), QString("abc"));
  EXPECT_FALSE(TextCodecs::utf8Strict(QByteArray("\xED\xA0\x80")));  // encoded surrogate
  EXPECT_FALSE(TextCodecs::utf8Strict(QByteArray("\xC0\xAF")));      // overlong
  EXPECT_FALSE(TextCodecs::utf8Strict(QByteArray("\xE4\xB8")));      // cut
  // Past a long run of ASCII, read eight bytes at a time.
  EXPECT_EQ(TextCodecs::utf8Strict(QByteArray("0123456789abcdef\xE4\xB8\xAD" "0123456789")),
            QString::fromUtf8("0123456789abcdef\u4e2d0123456789"));
  EXPECT_FALSE(TextCodecs::utf8Strict(QByteArray("0123456789abcdefg\xC0\xAF" "0123456789")));
  EXPECT_EQ(TextCodecs::removingPercentEncoding("a%20b%e4%b8%ad"), QString::fromUtf8("a b中"));
  EXPECT_EQ(TextCodecs::removingPercentEncoding("plain"), QString("plain"));
  EXPECT_FALSE(TextCodecs::removingPercentEncoding("bad%4"));
  EXPECT_FALSE(TextCodecs::removingPercentEncoding("bad%zz"));
  EXPECT_FALSE(TextCodecs::removingPercentEncoding("%FF"));
  EXPECT_TRUE(TextCodecs::hasOnlyValidPercentEscapes("%aF%00"));
  EXPECT_FALSE(TextCodecs::hasOnlyValidPercentEscapes("%a"));
  EXPECT_FALSE(TextCodecs::hasOnlyValidPercentEscapes("%"));
}
