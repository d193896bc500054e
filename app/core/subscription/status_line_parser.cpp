/*
 * Recovers plan facts from the first part of a subscription body. The head is tried as plain text,
 * then as base64, and a form is read only if it holds a share-link line. One pass over the lines
 * picks the status and remarks texts, which are then interpreted separately, so an unreadable one
 * does not spoil the other. The result is none unless at least one field was filled.
 */
#include "core/subscription/status_line_parser.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

#include "core/model/apple_text.h"
#include "core/model/ecma_regex.h"
#include "core/model/node_text_info_parser.h"
#include "core/subscription/subscription_profile_parser.h"
#include "core/subscription/subscription_text_format.h"
#include "core/model/text_codecs.h"

namespace vantor {
namespace {

struct StatusFacts {
  std::optional<qint64> upload;
  std::optional<qint64> download;
  std::optional<qint64> total;
  std::optional<qint64> remaining;
  std::optional<NodeTextExpire> expire;
};

// Every "\s" is swapped as text for the shared space class before compiling, and the resulting
// pattern ignores case.
QRegularExpression ecma(QString pattern) {
  pattern.replace(QStringLiteral("\\s"), kEcmaSpaceClass.toString());
  return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

std::optional<QString> decodedHead(const QString& head) {
  QString compact;
  compact.reserve(head.size());
  for (const char32_t c : head.toUcs4()) {
    if (!AppleText::isCharacterWhitespace(c)) compact += QString::fromUcs4(&c, 1);
  }
  // Maps the URL-safe base64 alphabet to the standard one, so both kinds of body decode.
  compact.replace(u'-', u'+').replace(u'_', u'/');
  compact.truncate(compact.size() - compact.size() % 4);  // a head cut inside a group still decodes
  if (compact.isEmpty()) return std::nullopt;
  const auto bytes = TextCodecs::base64Decode(compact);
  if (!bytes) return std::nullopt;
  // The cut can fall inside a multi-byte character. The lenient conversion puts a replacement
  // character there instead of rejecting the whole head.
  return QString::fromUtf8(*bytes);
}

// A panel that prints today's date (in China standard time) as the expiry is not believed.
std::optional<NodeTextExpire> guarded(std::optional<NodeTextExpire> expiry, TimePoint now) {
  if (!expiry) return std::nullopt;
  if (const auto* date = std::get_if<NodeTextExpireDate>(&*expiry)) {
    // Adding eight hours to UTC gives the calendar day at UTC+8: 17:00 UTC on 1 May is already 2
    // May. Only a date equal to that day is dropped; an expiry of another kind passes unchanged.
    const QDate today = QDateTime::fromMSecsSinceEpoch(epochMsFloor(now), Qt::UTC).addSecs(8 * 3600).date();
    if (date->year == today.year() && date->month == today.month() && date->day == today.day()) return std::nullopt;
  }
  return expiry;
}

std::optional<NodeTextExpire> readExpire(const QString& text) {
  const QString t = AppleText::trimWhitespacesAndNewlines(text);
  if (t.toUpper() == u"N/A") return NodeTextExpireLongTerm{};
  return NodeTextInfoParser::parseExpire(t);
}

// Tries the labelled traffic form first, such as "↑: 1.5 GB, ↓: 20 GB, TOT: 100 GB", which fills
// upload, download and total. Otherwise the text is split at ".♥." and read like node names, which
// can give only the remaining bytes and the expiry.
std::optional<StatusFacts> readStatus(const QString& text, TimePoint now) {
  static const QRegularExpression kTraffic = ecma(QStringLiteral(
      "↑\\s*:\\s*([0-9.]+)\\s*GB\\s*,\\s*↓\\s*:\\s*([0-9.]+)\\s*GB\\s*,\\s*TOT\\s*:\\s*([0-9.]+)\\s*GB"));
  static const QRegularExpression kExpires =
      ecma(QStringLiteral("Expires\\s*:\\s*([^\\n\\r\\x{2028}\\x{2029}]+)\\z"));

  if (const QRegularExpressionMatch m = kTraffic.match(text); m.hasMatch()) {
    StatusFacts facts;
    // The capture holds the number alone, so the unit is put back for the size reader.
    facts.upload = NodeTextInfoParser::parseSize(m.captured(1) + QStringLiteral("GB"));
    facts.download = NodeTextInfoParser::parseSize(m.captured(2) + QStringLiteral("GB"));
    facts.total = NodeTextInfoParser::parseSize(m.captured(3) + QStringLiteral("GB"));
    // A total of zero, as in "TOT: 0 GB", is reported as unknown and not as an empty plan.
    if (facts.total && *facts.total < 1) facts.total.reset();
    if (const QRegularExpressionMatch e = kExpires.match(text); e.hasMatch()) {
      facts.expire = guarded(readExpire(e.captured(1)), now);
    }
    return facts;
  }
  const auto info = NodeTextInfoParser::parse(text.split(QStringLiteral(".♥.")));
  if (!info) return std::nullopt;
  StatusFacts facts;
  facts.remaining = info->remainingBytes;
  facts.expire = guarded(info->expire, now);
  return facts;
}

std::optional<QString> readRemarks(const QString& text) {
  const auto title = SubscriptionProfileParser::cleanedTitle(text);
  if (!title || SubscriptionProfileParser::isGenericTitle(*title)) return std::nullopt;
  return title;
}

QStringList splitAtLineFeeds(const QString& text) {
  // "\r\n" stands first so that a CRLF pair counts as one break.
  static const QRegularExpression kBreak(QStringLiteral("\\r\\n|\\r|\\n"));
  return text.split(kBreak);
}

}  // namespace

std::optional<SubscriptionStatusInfo> StatusLineParser::fromBody(const QString& text, TimePoint now) {
  const QString head = text.left(kHeadLength);
  if (SubscriptionTextFormat::containsShareLinkLine(head)) return parseLines(head, now);
  if (const auto decoded = decodedHead(head); decoded && SubscriptionTextFormat::containsShareLinkLine(*decoded)) {
    return parseLines(*decoded, now);
  }
  return std::nullopt;
}

std::optional<SubscriptionStatusInfo> StatusLineParser::parseLines(const QString& text, TimePoint now) {
  std::optional<QString> status;
  std::optional<QString> remarks;
  for (const QString& raw : splitAtLineFeeds(text)) {
    const QString line = AppleText::trimWhitespacesAndNewlines(raw);
    // With a minimum of 8, a "STATUS=" line (7 characters) has at least one character of content,
    // while a bare "REMARKS=" still passes and is rejected later as an empty title.
    if (line.size() < kMinLineLength) continue;
    const QString key = line.left(kMinLineLength).toUpper();
    // Only the first line of each kind counts. The key is upper-cased for the comparison, but the
    // value is cut from the original line and keeps its case.
    if (!status && key.startsWith(u"STATUS=")) {
      status = line.mid(7);
    } else if (!remarks && key.startsWith(u"REMARKS=")) {
      remarks = line.mid(8);
    }
    if (status && remarks) break;
  }
  if (!status && !remarks) return std::nullopt;

  SubscriptionStatusInfo info;
  if (status) {
    if (const auto facts = readStatus(*status, now)) {
      info.uploadBytes = facts->upload;
      info.downloadBytes = facts->download;
      info.totalBytes = facts->total;
      info.remainingBytes = facts->remaining;
      info.expire = facts->expire;
    }
  }
  if (remarks) info.remarks = readRemarks(*remarks);
  if (info == SubscriptionStatusInfo{}) return std::nullopt;
  return info;
}

}  // namespace vantor
