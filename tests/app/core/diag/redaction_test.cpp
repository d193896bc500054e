#include <gtest/gtest.h>

#include "core/diag/default_log_redactor.h"
#include "core/diag/failure_kind.h"
#include "core/diag/log_secret_masker.h"
#include "core/model/vantor_failure.h"
#include "support/secret_spellings.h"

using namespace vantor;

namespace {

struct Case {
  const char* in;
  const char* out;
};

void expectAll(const Case* begin, const Case* end, QString (*fn)(const QString&)) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->in);
    const QString out = fn(QString::fromUtf8(c->in));
    EXPECT_EQ(out.toStdString(), std::string(c->out));
    EXPECT_EQ(fn(out).toStdString(), std::string(c->out));  // stable when applied again
  }
}

QString redact(const QString& text) { return DefaultLogRedactor().redact(text); }

}  // namespace

TEST(LogSecretMasker, HidesTokensOfAddressesAndShareLinks) {
  const Case cases[] = {
      {"订阅 https://sub.example.com/api/v1/client/subscribe?token=abc123 下载失败",
       "订阅 https://sub.example.com/〈已隐去〉 下载失败"},
      {"https://user:pa55@sub.example.com:8443/s/XYZ#frag", "https://〈已隐去〉@sub.example.com:8443/〈已隐去〉"},
      {"HTTP://h.example?key=1", "HTTP://h.example/〈已隐去〉"},
      {"地址（https://a.example/t0k3n），请检查", "地址（https://a.example/〈已隐去〉），请检查"},
      {"\"url\":\"https://a.example/t\"", "\"url\":\"https://a.example/〈已隐去〉\""},
      {"plain https://example.com/ and https://example.com stay", "plain https://example.com/ and https://example.com stay"},
      {"vmess://eyJhZGQiOiIxLjIuMy40IiwiaWQiOiJ1dWlkIn0=", "vmess://〈已隐去〉"},
      {"ss://YWVzLTI1Ni1nY206cGFzcw@1.2.3.4:8388#香港%2001 ok", "ss://〈已隐去〉#香港%2001 ok"},
      {"trojan://secretpass@host.example:443?sni=x#JP", "trojan://〈已隐去〉#JP"},
      {"hysteria2://pw@h:1 tuic://u:p@h:2", "hysteria2://〈已隐去〉 tuic://〈已隐去〉"},
      {"vantor://import?url=https%3A%2F%2Fsub.example%2F%3Ftoken%3Dx", "vantor://〈已隐去〉"},
      {"Authorization: Bearer 0f3a9c2b7e", "Authorization: Bearer 〈已隐去〉"},
      {"bearer=x; BEARER abc,def", "bearer=x; BEARER 〈已隐去〉,def"},
      {R"({"type":"trojan","password":"p\"w","uuid":"u-1","secret" : "s"})",
       R"({"type":"trojan","password":"〈已隐去〉","uuid":"〈已隐去〉","secret" : "〈已隐去〉"})"},
      // Secret members outside JSON double quotes, and more key names.
      {"yaml: line 4: password: hunter2", "yaml: line 4: password: 〈已隐去〉"},
      {"{'password': 'hunter2', 'psk': 'it''s', 'port': 443}",
       "{'password': '〈已隐去〉', 'psk': '〈已隐去〉', 'port': 443}"},
      {"- {name: HK, type: wireguard, private-key: cHJpdmF0ZQ==, pre-shared-key: \"c2hhcmVk\", port: 51820}",
       "- {name: HK, type: wireguard, private-key: 〈已隐去〉, pre-shared-key: \"〈已隐去〉\", port: 51820}"},
      {R"({"private_key":"k1","pre_shared_key":"k2","auth_str":"a","Token": "t","uuid":"u"})",
       R"({"private_key":"〈已隐去〉","pre_shared_key":"〈已隐去〉","auth_str":"〈已隐去〉","Token": "〈已隐去〉","uuid":"〈已隐去〉"})"},
      {"auth-str: my pass phrase\n  port: 443", "auth-str: 〈已隐去〉\n  port: 443"},
      {"token:\tabc]; secret : 's'", "token:\t〈已隐去〉]; secret : '〈已隐去〉'"},
      // JSON inside a JSON string: a "start" request line as the helper logs it.
      {R"(recv: {"cmd":"start","config":"{\"outbounds\":[{\"password\":\"hunter2\",\"uuid\":\"u-1\",\"port\":443}]}"})",
       R"(recv: {"cmd":"start","config":"{\"outbounds\":[{\"password\":\"〈已隐去〉\",\"uuid\":\"〈已隐去〉\",\"port\":443}]}"})"},
      {R"({"c":"{\"password\":\"a\\\"b\"}"})", R"({"c":"{\"password\":\"〈已隐去〉\"}"})"},
      // Hyphenated and prefixed keys, key=value, headers.
      {"obfs-password: x\nprivate_key_passphrase: y", "obfs-password: 〈已隐去〉\nprivate_key_passphrase: 〈已隐去〉"},
      {"uuid=0b9e-11 port=443; password = x y", "uuid=〈已隐去〉 port=443; password = 〈已隐去〉 y"},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic 〈已隐去〉"},
      {"proxy-authorization=Digest abc, realm", "proxy-authorization=Digest 〈已隐去〉, realm"},
      // Key names and header names in any case.
      {"PASSWORD: x, Private-Key: k, UUID=u", "PASSWORD: 〈已隐去〉, Private-Key: 〈已隐去〉, UUID=〈已隐去〉"},
      {"PROXY-AUTHORIZATION: NTLM abc", "PROXY-AUTHORIZATION: NTLM 〈已隐去〉"},
      // Only whole key names count.
      {"passwords: 2, my_token: x, token_count: 3, 12:30", "passwords: 2, my_token: x, token_count: 3, 12:30"},
      // Words of prose that name no secret member stay.
      {"session restored; token refresh failed: retry; api key and cookie policy; session=3 sessions: 2 "
       "Cookies: 1 my_api_key_count=4 access tokens=5",
       "session restored; token refresh failed: retry; api key and cookie policy; session=3 sessions: 2 "
       "Cookies: 1 my_api_key_count=4 access tokens=5"},
      {"no secrets here: TCP 1.2.3.4:443", "no secrets here: TCP 1.2.3.4:443"},
      {"", ""},
  };
  expectAll(std::begin(cases), std::end(cases), &LogSecretMasker::mask);
}

TEST(LogSecretMasker, HidesEverySpellingOfASecret) {
  for (const vantor::test::SecretSpelling& spelling : vantor::test::secretSpellings()) {
    SCOPED_TRACE(spelling.name);
    const QString masked = LogSecretMasker::mask(QString::fromUtf8(spelling.line));
    EXPECT_EQ(masked.toStdString(), spelling.masked);
    EXPECT_EQ(LogSecretMasker::mask(masked), masked);  // stable when applied again
    EXPECT_EQ(LogSecretMasker::mask(std::string(spelling.line)), spelling.masked);
  }
}

// Masking keeps every line break, so a tail cut from the masked text shows
// the same lines as one cut from the text; a lone surrogate (a cut through a
// pair) masks nothing less.
TEST(LogSecretMasker, KeepsLineBreaksAndMasksAroundALoneSurrogate) {
  for (const vantor::test::SecretSpelling& spelling : vantor::test::secretSpellings()) {
    SCOPED_TRACE(spelling.name);
    const QString line = QString::fromUtf8(spelling.line);
    EXPECT_EQ(LogSecretMasker::mask(line).count(u'\n'), line.count(u'\n'));
    const QString cut = QChar(0xDE00) + (u' ' + line);
    EXPECT_EQ(LogSecretMasker::mask(cut), QChar(QChar::ReplacementCharacter) + (u' ' + QString::fromUtf8(spelling.masked)));
  }
  EXPECT_EQ(LogSecretMasker::mask(QStringLiteral("😀 password: x")), QStringLiteral("😀 password: 〈已隐去〉"));
}

TEST(DefaultLogRedactor, HidesAddressesAndKeepsPorts) {
  const Case cases[] = {
      {"inbound TCP 1.2.3.4:443 then dial tcp4 example.com:8443 failed",
       "inbound TCP 〈已隐去〉:443 then dial tcp4 〈已隐去〉:8443 failed"},
      {"UDP [2001:db8::1]:53 TUNNEL h:1", "UDP 〈已隐去〉:53 TUNNEL 〈已隐去〉:1"},
      {"dial udp 8.8.8.8:53", "dial udp 〈已隐去〉:53"},
      {"lookup example.com: no such host", "lookup 〈已隐去〉: no such host"},
      {"tcp 1.2.3.4:443 (lower case is left alone)", "tcp 1.2.3.4:443 (lower case is left alone)"},
      {"TCP host-without-port", "TCP host-without-port"},
      {"", ""},
  };
  expectAll(std::begin(cases), std::end(cases), &redact);
}

TEST(FailureKind, NamesTheTypeWithoutItsScope) {
  EXPECT_EQ(failureKindName(std::runtime_error("x")), QStringLiteral("runtime_error"));
  EXPECT_EQ(failureKindName(VantorFailure(FailureCode::unknown, QString())), QStringLiteral("VantorFailure"));
  EXPECT_EQ(failureKindName(std::make_exception_ptr(42)), QStringLiteral("unknown"));
}
