/*
 * Reads plan details out of node names that carry a notice instead of a server. Each name is split
 * into a key and a value; words in the key choose a value parser, and the first value that parser
 * can read is kept. The value parsers trim their input and match all of it, giving none when it
 * does not fit, so they also work on their own. Sizes are computed in 128-bit integers, without
 * floating point, so large values stay exact.
 */
#include "core/model/node_text_info_parser.h"

#include <QDate>
#include <QRegularExpression>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "core/model/apple_text.h"
#include "core/model/ecma_regex.h"
#include "core/model/informational_name_rule.h"

namespace vantor {

namespace {

using Int128 = __int128;

constexpr qint64 kMax = std::numeric_limits<qint64>::max();

bool containsAny(const QString& text, std::initializer_list<QStringView> words) {
  for (QStringView w : words) {
    if (text.contains(w)) return true;
  }
  return false;
}

// Each \s is swapped for the shared space class before compiling. \d keeps its default meaning of
// ASCII 0 to 9, which the digit arithmetic in scaledRound relies on when it subtracts u'0'.
QRegularExpression ecmaPattern(const QString& pattern, bool caseInsensitive) {
  QString p = pattern;
  p.replace(QStringLiteral("\\s"), kEcmaSpaceClass.toString());
  return QRegularExpression(p, caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                               : QRegularExpression::NoPatternOption);
}

// Digits of `text` as an exact decimal N × 1024^power ÷ 10^(fraction digits),
// rounded half up; none above the 64-bit range.
std::optional<qint64> scaledRound(QStringView intDigits, QStringView fracDigits, int power) {
  Int128 multiplier = 1;
  for (int i = 0; i < power; ++i) multiplier *= 1024;

  while (!intDigits.isEmpty() && intDigits.front() == u'0') intDigits = intDigits.mid(1);
  // Leading zeros are gone by now, so the length reflects the size. At most 19 digits times 1024^5
  // is about 10^34, which fits in 128 bits.
  if (intDigits.size() > 19) return std::nullopt;  // at least 10^19 before scaling
  Int128 whole = 0;
  for (QChar c : intDigits) whole = whole * 10 + (c.unicode() - u'0');
  whole *= multiplier;

  // Multiply the fraction 0.f1f2…fd by the multiplier digit by digit from the
  // right: the carry out of the first digit is the whole part it adds, and
  // the first digit of what stays decides the rounding (half up).
  Int128 carry = 0;
  int firstDigit = 0;
  // For "1.5 KB" the digit 5 gives 5 × 1024 = 5120: carry 512, first digit 0, so 1024 + 512 =
  // 1536. For "0.0005 KB" the carries run 512, 51, 5, and the last step leaves first digit 5 and
  // carry 0, so 0.512 rounds up to 1.
  for (qsizetype i = fracDigits.size() - 1; i >= 0; --i) {
    const Int128 v = Int128(fracDigits[i].unicode() - u'0') * multiplier + carry;
    if (i == 0) firstDigit = static_cast<int>(v % 10);
    carry = v / 10;
  }
  const Int128 result = whole + carry + (firstDigit >= 5 ? 1 : 0);
  // Compared before narrowing to 64 bits: 8192 PB is 2^63, one above the limit, and gives none.
  if (result > kMax) return std::nullopt;
  return static_cast<qint64>(result);
}

}  // namespace

std::optional<qint64> NodeTextInfoParser::parseSize(const QString& text) {
  static const QRegularExpression pattern =
      ecmaPattern(QStringLiteral(R"(^([+-]?(?:\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?)\s*(B|[KMGTP](?:i?B)?)?\z)"), true);
  const QString trimmed = AppleText::trimWhitespacesAndNewlines(text);
  const QRegularExpressionMatch m = pattern.match(trimmed);
  if (!m.hasMatch()) return std::nullopt;

  QString number = m.captured(1);
  // The pattern has already checked the grouping, so "1,23 GB" never gets here and dropping commas
  // cannot change a number's meaning.
  number.remove(u',');
  const QString unit = m.captured(2);
  bool negative = false;
  if (number.startsWith(u'+') || number.startsWith(u'-')) {
    negative = number.front() == u'-';
    number.remove(0, 1);
  }
  const qsizetype point = number.indexOf(u'.');
  const QStringView intDigits = point < 0 ? QStringView(number) : QStringView(number).left(point);
  const QStringView fracDigits = point < 0 ? QStringView() : QStringView(number).mid(point + 1);
  bool isZero = true;
  for (QChar c : number) {
    if (c != u'0' && c != u'.') isZero = false;
  }

  // Tested before the sign, so "-5" without a unit is none while "-5 GB" is 0. "0.00" and "-0"
  // count as zero.
  if (unit.isEmpty()) return isZero ? std::optional<qint64>(0) : std::nullopt;
  if (negative) return 0;

  int power = 0;
  // The first letter is enough: "K", "KB" and "KiB" all give power 1, and "B" falls to the
  // default.
  switch (unit.front().toUpper().unicode()) {
    case u'K': power = 1; break;
    case u'M': power = 2; break;
    case u'G': power = 3; break;
    case u'T': power = 4; break;
    case u'P': power = 5; break;
    default: power = 0; break;
  }
  return scaledRound(intDigits, fracDigits, power);
}

std::optional<NodeTextExpire> NodeTextInfoParser::parseExpire(const QString& text) {
  static const std::array<QStringView, 14> longTerm = {u"长期有效", u"长期",   u"永久",     u"永久有效", u"无限期",
                                                       u"不限期",   u"无期限", u"永不过期", u"不过期",   u"unlimited",
                                                       u"never",    u"forever", u"permanent", u"lifetime"};
  static const QRegularExpression date = ecmaPattern(
      QStringLiteral(
          R"(^(\d{4})\s*[-/.年]\s*(\d{1,2})\s*[-/.月]\s*(\d{1,2})\s*日?(?:\s*T?\s*\d{1,2}:\d{2}(?::\d{2})?)?\z)"),
      false);

  const QString trimmed = AppleText::trimWhitespacesAndNewlines(text);
  const QString lower = trimmed.toLower();
  for (QStringView word : longTerm) {
    // The whole text must equal the word, so a word inside a longer text does not count.
    if (lower == word) return NodeTextExpireLongTerm{};
  }
  const QRegularExpressionMatch m = date.match(trimmed);
  if (!m.hasMatch()) return std::nullopt;
  const int y = m.captured(1).toInt();
  const int mo = m.captured(2).toInt();
  const int d = m.captured(3).toInt();
  // Years 2001 to 2099 pass. The calendar check catches days a month lacks, such as 2025-02-30. A
  // time after the date is matched but dropped.
  if (y <= 2000 || y >= 2100 || mo < 1 || mo > 12 || d < 1 || !QDate::isValid(y, mo, d)) return std::nullopt;
  return NodeTextExpireDate{y, mo, d};
}

std::optional<int> NodeTextInfoParser::parseResetDays(const QString& text) {
  static const QRegularExpression pattern = ecmaPattern(QStringLiteral(R"(^(\d{1,4})\s*(天|日|days?|d)?\z)"), true);
  const QRegularExpressionMatch m = pattern.match(AppleText::trimWhitespacesAndNewlines(text));
  if (!m.hasMatch()) return std::nullopt;
  // Four digits at most, so the conversion cannot overflow.
  return m.captured(1).toInt();
}

std::optional<NodeTextInfo> NodeTextInfoParser::parse(const QStringList& names) {
  NodeTextInfo info;
  for (const QString& name : names) {
    const auto pair = InformationalNameRule::split(name);
    // The order matters: pair must be known to hold a value before its key is read.
    if (!pair || AppleText::graphemeLength(pair->first) > InformationalNameRule::kMaxKeyGraphemes ||
        !InformationalNameRule::keyIsInformational(pair->first)) {
      continue;
    }
    const QString key = pair->first.toLower();
    const QString& value = pair->second;
    // The first matching group wins, so a key such as "重置剩余流量", which also contains "剩余流量", is
    // read as reset days.
    if (containsAny(key, {u"距离下次重置", u"重置剩余", u"reset in"})) {
      // An unreadable value leaves the field empty, so a later name can still fill it.
      if (!info.resetDays) info.resetDays = parseResetDays(value);
    } else if (containsAny(key, {u"剩余流量", u"remaining traffic"})) {
      if (!info.remainingBytes) info.remainingBytes = parseSize(value);
    } else if (containsAny(key, {u"套餐到期", u"到期时间", u"订阅到期", u"过期时间"})) {
      if (!info.expire) info.expire = parseExpire(value);
    }
  }
  if (!info.remainingBytes && !info.expire && !info.resetDays) return std::nullopt;
  return info;
}

}  // namespace vantor
