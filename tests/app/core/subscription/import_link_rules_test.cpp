#include <gtest/gtest.h>

#include <QString>

#include "core/subscription/default_import_link_rules.h"

using namespace vantor;

namespace {

const QString kAddress = QStringLiteral("https://sub.example.com/api/v1/client?token=abc");
const QString kEncoded = QStringLiteral("https%3A%2F%2Fsub.example.com%2Fapi%2Fv1%2Fclient%3Ftoken%3Dabc");

std::string show(const std::optional<DeepLinkRequest>& r) {
  if (!r) return "<none>";
  if (const auto* i = std::get_if<DeepLinkImport>(&*r)) return "import " + i->url.toStdString();
  return "error " + std::get<DeepLinkError>(*r).message.toStdString();
}

std::string imp(const QString& url) { return "import " + url.toStdString(); }
std::string err(const char* text) { return std::string("error ") + text; }

}  // namespace

TEST(ImportLinkRules, DeepLinks) {
  const DefaultImportLinkRules rules;
  const std::pair<QString, std::string> cases[] = {
      // The three accepted forms, with the address plain or encoded once.
      {"vantor://import?url=" + kEncoded, imp(kAddress)},
      {"clash://install-config?url=" + kEncoded, imp(kAddress)},
      {"sing-box://import-remote-profile?url=" + kEncoded + "&name=x", imp(kAddress)},
      {"vantor://import?url=https://sub.example.com/s", imp("https://sub.example.com/s")},
      // Scheme, action and parameter name in any case; surrounding blanks.
      {"  VANTOR://IMPORT?URL=" + kEncoded + "\n", imp(kAddress)},
      // No "//": the action is the first path segment.
      {"vantor:import?url=" + kEncoded, imp(kAddress)},
      {"clash:/install-config/?url=" + kEncoded, imp(kAddress)},
      // Encoded twice: decoded once more.
      {"vantor://import?url=https%253A%252F%252Fsub.example.com%252Fs", imp("https://sub.example.com/s")},
      // An empty or blank first "url" item is passed over.
      {"vantor://import?url=&URL=%20%20&url=" + kEncoded, imp(kAddress)},
      {"vantor://import?url=HTTP://sub.example.com/s", imp("HTTP://sub.example.com/s")},
      // Unrecognised forms and their labels.
      {"vantor://open?url=" + kEncoded, err("无法识别这个链接（vantor://open）。")},
      {"clash://import?url=" + kEncoded, err("无法识别这个链接（clash://import）。")},
      {"sing-box://?url=" + kEncoded, err("无法识别这个链接（sing-box://）。")},
      {"otherapp://import?url=" + kEncoded, err("无法识别这个链接（otherapp）。")},
      {"HTTPS://example.com/sub", err("无法识别这个链接（https）。")},
      {"vantor://bad host/import", err("无法识别这个链接（vantor）。")},
      {"1vantor://import?url=x", err("无法识别这个链接（1vantor）。")},
      {":import?url=x", err("无法识别这个链接。")},
      // Missing or unusable address.
      {"vantor://import", err("链接缺少参数「url」，请手动导入订阅地址。")},
      {"vantor://import?url=%20&name=x", err("链接缺少参数「url」，请手动导入订阅地址。")},
      {"vantor://import?url=ftp://example.com/s", err("链接里的订阅地址不可用：ftp://example.com/s")},
      {"vantor://import?url=https%3A%2F%2F%2Fpath", err("链接里的订阅地址不可用：https:///path")},
      // Nothing to act on.
      {"", "<none>"},
      {" \n\t", "<none>"},
      {"just some words", "<none>"},
      {"/import?url=x", "<none>"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(show(rules.parseDeepLink(text)), expected) << text.toStdString();
  }
}

TEST(ImportLinkRules, QrPayloads) {
  const DefaultImportLinkRules rules;
  EXPECT_EQ(rules.classifyQrPayload("hysteria2+realm://pw@h.example.com:443#x"), QrCandidate(QrSingleNode{}));
  EXPECT_EQ(rules.classifyQrPayload(" VLESS://uuid@h.example.com:443?security=tls#n \n"), QrCandidate(QrSingleNode{}));
  for (const char* scheme : {"ss", "ssr", "vmess", "trojan", "hysteria", "hysteria2", "tuic", "wireguard", "anytls",
                             "hy2", "hy2+realm", "socks", "socks5", "socks5h", "kesh", "orvo", "tandel"}) {
    EXPECT_EQ(rules.classifyQrPayload(QString(scheme) + "://abc@h.example.com:1"), QrCandidate(QrSingleNode{}))
        << scheme;
  }
  EXPECT_EQ(rules.classifyQrPayload("  https://sub.example.com/s?t=1\n"),
            QrCandidate(QrSubscriptionUrl{"https://sub.example.com/s?t=1"}));
  EXPECT_EQ(rules.classifyQrPayload("https://user:pw@sub.example.com/s"), QrCandidate(QrNotSubscription{}));
  EXPECT_EQ(rules.classifyQrPayload("vantor://import?url=" + kEncoded), QrCandidate(QrNotSubscription{}));
  EXPECT_EQ(rules.classifyQrPayload("hello world"), QrCandidate(QrNotSubscription{}));
  EXPECT_EQ(rules.classifyQrPayload(""), QrCandidate(QrNotSubscription{}));
}

TEST(ImportLinkRules, Preview) {
  const DefaultImportLinkRules rules;
  EXPECT_EQ(rules.previewOf("https://user:secret@sub.example.com:8443/api/v1?token=abc#frag"),
            QStringLiteral("https://sub.example.com:8443/…"));
  EXPECT_EQ(rules.previewOf("https://sub.example.com/"), QStringLiteral("https://sub.example.com"));
  EXPECT_EQ(rules.previewOf("https://sub.example.com?token=abc"), QStringLiteral("https://sub.example.com/…"));
  EXPECT_EQ(rules.previewOf("//sub.example.com/x"), QStringLiteral("//sub.example.com/…"));
  EXPECT_EQ(rules.previewOf("https://[::1]:8080"), QStringLiteral("https://[::1]:8080"));
  const QString words = QString(130, u'字');
  EXPECT_EQ(rules.previewOf(words), QString(120, u'字'));
  EXPECT_EQ(rules.previewOf("vantor:import?url=x"), QStringLiteral("vantor:import?url=x"));
}
