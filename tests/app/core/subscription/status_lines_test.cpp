/*
 * Feeds subscription bodies to StatusLineParser::fromBody and checks what it reads from STATUS=
 * and REMARKS= lines: traffic sizes, an expiry and a provider name. The time is passed in as
 * kStatusNow, so the date cases give the same answer whenever they run. Bodies come as plain text
 * lines or as Base64 of such lines, and a body without a usable line must give no result at all
 * rather than an empty one.
 */
#include <gtest/gtest.h>

#include "core/model/node_text_info_parser.h"
#include "core/subscription/status_line_parser.h"
#include "support/qt_printers.h"

using namespace vantor;

namespace {

// 2026-03-10 20:00 UTC, which is already 2026-03-11 in UTC+8.
const TimePoint kStatusNow = timeFromEpochMs(1'773'172'800'000);

QString list(const QStringList& lines) { return lines.join(u'\n'); }

const QString kLinkA = "vless://uuid@a.example.com:443?security=tls#A";
const QString kLinkB = "trojan://pw@b.example.com:443#B";

TEST(StatusLineParser, TrafficStatusLine) {
  const auto info = StatusLineParser::fromBody(
      list({kLinkA, kLinkB, "STATUS=↑:1.5GB,↓:2GB,TOT:100GB Expires: 2030-01-31"}), kStatusNow);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->uploadBytes, NodeTextInfoParser::parseSize("1.5GB"));
  EXPECT_EQ(info->downloadBytes, NodeTextInfoParser::parseSize("2GB"));
  EXPECT_EQ(info->totalBytes, NodeTextInfoParser::parseSize("100GB"));
  // The remaining size is not computed from 100 GB less the 3.5 GB used; it stays empty when the
  // line does not give it.
  EXPECT_EQ(info->remainingBytes, std::nullopt);
  EXPECT_EQ(info->expire, NodeTextExpire(NodeTextExpireDate{2030, 1, 31}));
  EXPECT_EQ(info->remarks, std::nullopt);
}

TEST(StatusLineParser, ExpiryRules) {
  // Gives nullopt both when no status line was accepted and when one had no believable expiry, so
  // these checks do not tell the two apart.
  const auto expireOf = [](const QString& expires) -> std::optional<NodeTextExpire> {
    const auto info = StatusLineParser::fromBody(
        list({kLinkA, "status=↑:1GB,↓:1GB,tot:10GB Expires: " + expires}), kStatusNow);  // keys in lower case
    return info ? info->expire : std::nullopt;
  };
  EXPECT_EQ(expireOf("2026-03-11"), std::nullopt);  // today in UTC+8: not believed
  EXPECT_EQ(expireOf("2026-03-10"), NodeTextExpire(NodeTextExpireDate{2026, 3, 10}));
  EXPECT_EQ(expireOf("n/a"), NodeTextExpire(NodeTextExpireLongTerm{}));
  EXPECT_EQ(expireOf("someday"), std::nullopt);
}

TEST(StatusLineParser, InformationalStatusForm) {
  // This form has full-width colons and .♥. between its fields; the dot inside 12.5 GB must not
  // end the first field.
  const auto info = StatusLineParser::fromBody(
      list({"STATUS=剩余流量：12.5 GB.♥.套餐到期：2030-06-30", kLinkA}), kStatusNow);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->remainingBytes, NodeTextInfoParser::parseSize("12.5 GB"));
  EXPECT_EQ(info->expire, NodeTextExpire(NodeTextExpireDate{2030, 6, 30}));
  EXPECT_EQ(info->uploadBytes, std::nullopt);
  EXPECT_EQ(info->totalBytes, std::nullopt);
}

TEST(StatusLineParser, RemarksInABase64List) {
  const auto encode = [](const QStringList& lines) { return QString::fromLatin1(list(lines).toUtf8().toBase64()); };
  const auto named = StatusLineParser::fromBody(encode({"REMARKS=极速云", kLinkA, kLinkB}), kStatusNow);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->remarks, QString("极速云"));
  EXPECT_EQ(StatusLineParser::fromBody(encode({"REMARKS=Default", kLinkA}), kStatusNow), std::nullopt);

  // Base64 wrapped at 76 columns, in the URL-safe alphabet, cut inside a group.
  QString wrapped = encode({"REMARKS=My Cloud ~~~>>>", kLinkA, kLinkB});
  // The first ~ closes a three-byte group here and encodes to +, so the swap has something to
  // change.
  wrapped.replace(u'+', u'-').replace(u'/', u'_');
  // Steps by 77 because each inserted newline takes a place itself. The 101 bytes encode to 136
  // characters, one newline makes 137, and the cut to 135 below leaves two characters of the last
  // group.
  for (qsizetype at = 76; at < wrapped.size(); at += 77) wrapped.insert(at, u'\n');
  EXPECT_EQ(StatusLineParser::fromBody(wrapped.left(wrapped.size() - 2), kStatusNow)->remarks, QString("My Cloud ~~~>>>"));
}

TEST(StatusLineParser, WhatIsNotAStatusLine) {
  // Only STATUS= (7 characters) is too short; the first line of each kind counts.
  EXPECT_EQ(StatusLineParser::fromBody(list({kLinkA, "STATUS="}), kStatusNow), std::nullopt);
  const auto first = StatusLineParser::fromBody(
      list({kLinkA, "REMARKS=First", "REMARKS=Second"}), kStatusNow);
  EXPECT_EQ(first->remarks, QString("First"));

  // Beyond the first 8,192 characters nothing is seen.
  const QString padded = list({kLinkA, QString(8200, u'#'), "REMARKS=Too Late"});
  // The REMARKS line starts at index 8,247 (45 + 1 + 8,200 + 1), past the limit.
  EXPECT_EQ(StatusLineParser::fromBody(padded, kStatusNow), std::nullopt);

  // Configurations never carry status lines.
  EXPECT_EQ(StatusLineParser::fromBody("{\"outbounds\":[],\n\"x\":\"\nSTATUS=↑:1GB,↓:1GB,TOT:10GB\"}", kStatusNow),
            std::nullopt);
  EXPECT_EQ(StatusLineParser::fromBody("proxies:\n  - name: a\n# STATUS=↑:1GB,↓:1GB,TOT:10GB\n", kStatusNow),
            std::nullopt);
}

}  // namespace
