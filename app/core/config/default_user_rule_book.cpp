/*
 * Turns the text of a user rule into one canonical value per rule type, and uses those values to
 * order, deduplicate, edit and fingerprint rule lists. The centre is tryNormalizeAs: it trims,
 * hands the text to the parser for its type, and returns none when the text does not read. List
 * operations build on that result: ordered() puts narrower rules first within a type, then
 * sanitizedWith keeps the first rule holding a given key. Nothing is stored between calls except
 * constant patterns and the parsed LAN ranges, each built on first use. Bad input, duplicates and
 * missing ids in an edit surface as VantorFailure, while the plain queries return an empty
 * optional or skip the rule.
 */
#include "core/config/default_user_rule_book.h"

#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "core/model/apple_text.h"
#include "core/model/canonical_json.h"
#include "core/model/ecma_regex.h"
#include "core/model/vantor_failure.h"

namespace vantor {

namespace {

// ---- address ranges -------------------------------------------------------

struct Cidr {
  // Tells the families apart: insideLan skips a LAN range whose flag differs, since the same
  // leading bytes mean different addresses.
  bool v6 = false;
  // Most significant byte first. The unused twelve stay zero for IPv4, so whole arrays can be
  // compared.
  std::array<quint8, 16> bytes{};  // IPv4 uses the first four
  // Between 0 and fullLength(); clearHostBits uses it as a bit index.
  int prefix = 0;

  int fullLength() const { return v6 ? 128 : 32; }
};

std::optional<std::array<quint8, 4>> parseIpv4(QStringView text) {
  static const QRegularExpression pattern(QStringLiteral(
      "^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}\\z"));
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  std::array<quint8, 4> out{};
  int i = 0;
  for (QStringView part : text.split(u'.')) out[i++] = static_cast<quint8>(part.toInt());
  return out;
}

// The value of an ASCII hexadecimal digit, or -1.
int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// Groups of one side of "::"; a dotted IPv4 part is allowed as the last item
// when `lastMayBeIpv4`.
bool parseIpv6Groups(QStringView part, bool lastMayBeIpv4, QList<quint16>& out) {
  // An empty side is legal: "::1" has nothing on the left and "::" nothing on either side.
  if (part.isEmpty()) return true;
  const QList<QStringView> items = part.split(u':');
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QStringView item = items[i];
    if (lastMayBeIpv4 && i == items.size() - 1 && item.contains(u'.')) {
      const auto v4 = parseIpv4(item);
      if (!v4) return false;
      out.append(static_cast<quint16>(((*v4)[0] << 8) | (*v4)[1]));
      out.append(static_cast<quint16>(((*v4)[2] << 8) | (*v4)[3]));
      continue;
    }
    // An empty item comes from a stray single colon, as in "1:". The limit of four digits keeps
    // the value within 16 bits.
    if (item.isEmpty() || item.size() > 4) return false;
    quint16 value = 0;
    for (QChar c : item) {
      const int digit = hexValue(c);
      if (digit < 0) return false;
      value = static_cast<quint16>((value << 4) | digit);
    }
    out.append(value);
  }
  return true;
}

// Without "::" exactly eight groups are needed. With it, the groups before and after the gap are
// collected apart and the space between them stays zero.
std::optional<std::array<quint16, 8>> parseIpv6(QStringView text) {
  const qsizetype gap = text.indexOf(u"::");
  QList<quint16> head;
  QList<quint16> tail;
  if (gap < 0) {
    if (!parseIpv6Groups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    const QStringView left = text.left(gap);
    const QStringView right = text.mid(gap + 2);
    // Only one gap is allowed, because with two the number of zero groups in each would be
    // ambiguous.
    if (right.contains(u"::")) return std::nullopt;
    // The left side may not hold a dotted part, as IPv4 notation is valid only at the very end of
    // the address.
    if (!parseIpv6Groups(left, false, head) || !parseIpv6Groups(right, true, tail)) return std::nullopt;
    // The gap has to stand for at least one group, so eight written groups plus "::" are refused.
    if (head.size() + tail.size() > 7) return std::nullopt;
  }
  std::array<quint16, 8> groups{};
  for (qsizetype i = 0; i < head.size(); ++i) groups[i] = head[i];
  // The tail is aligned to the right: in "2001:db8::1" the head fills groups 0 and 1 and the
  // single tail group lands in 7.
  for (qsizetype i = 0; i < tail.size(); ++i) groups[8 - tail.size() + i] = tail[i];
  return groups;
}

void clearHostBits(Cidr& c) {
  const int total = c.fullLength();
  for (int bit = c.prefix; bit < total; ++bit) c.bytes[bit / 8] &= static_cast<quint8>(~(0x80u >> (bit % 8)));
}

std::optional<Cidr> parseCidr(const QString& text) {
  const qsizetype slash = text.indexOf(u'/');
  const QString address = AppleText::trimWhitespacesAndNewlines(slash < 0 ? text : text.left(slash));
  // No slash means a single address, while a slash with nothing after it is an error; the optional
  // keeps the two cases apart.
  const std::optional<QString> prefixText =
      slash < 0 ? std::nullopt : std::optional(AppleText::trimWhitespacesAndNewlines(text.mid(slash + 1)));
  // A "%" introduces an IPv6 zone such as fe80::1%eth0, which has no place in a range.
  if (address.isEmpty() || address.contains(u'%')) return std::nullopt;

  Cidr c;
  // IPv4 is tried first, and its pattern admits no colon, so an IPv6 address with a dotted tail
  // still reaches the branch below.
  if (const auto v4 = parseIpv4(address)) {
    std::copy(v4->begin(), v4->end(), c.bytes.begin());
  } else if (address.contains(u':')) {
    const auto v6 = parseIpv6(address);
    if (!v6) return std::nullopt;
    c.v6 = true;
    for (int i = 0; i < 8; ++i) {
      c.bytes[2 * i] = static_cast<quint8>((*v6)[i] >> 8);
      c.bytes[2 * i + 1] = static_cast<quint8>((*v6)[i] & 0xFF);
    }
  } else {
    return std::nullopt;
  }

  c.prefix = c.fullLength();
  if (prefixText) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}\\z"));
    if (!digits.match(*prefixText).hasMatch()) return std::nullopt;
    c.prefix = prefixText->toInt();
    if (c.prefix > c.fullLength()) return std::nullopt;
  }
  clearHostBits(c);
  return c;
}

QString formatCidr(const Cidr& c) {
  QString address;
  if (!c.v6) {
    address = QStringLiteral("%1.%2.%3.%4").arg(c.bytes[0]).arg(c.bytes[1]).arg(c.bytes[2]).arg(c.bytes[3]);
  } else {
    std::array<quint16, 8> g{};
    for (int i = 0; i < 8; ++i) g[i] = static_cast<quint16>((c.bytes[2 * i] << 8) | c.bytes[2 * i + 1]);
    // Finds the longest run of at least two zero groups to shorten to "::". The strict comparison
    // keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 is written 2001:db8::1:0:0:1. A lone
    // zero group stays "0".
    int bestStart = -1;
    int bestLength = 0;
    for (int i = 0; i < 8;) {
      if (g[i] != 0) {
        ++i;
        continue;
      }
      int j = i;
      while (j < 8 && g[j] == 0) ++j;
      if (j - i >= 2 && j - i > bestLength) bestStart = i, bestLength = j - i;
      i = j;
    }
    // Joins groups from `from` up to but excluding `to`. An empty span gives an empty string,
    // which is how a run at either edge yields "::1" or "fc00::".
    const auto hex = [&g](int from, int to) {
      QStringList parts;
      for (int i = from; i < to; ++i) parts << QString::number(g[i], 16);
      return parts.join(u':');
    };
    address = bestStart < 0 ? hex(0, 8) : hex(0, bestStart) + QStringLiteral("::") + hex(bestStart + bestLength, 8);
  }
  return address + u'/' + QString::number(c.prefix);
}

// Parsed once and then shared. The dereference has no check, so each entry of localNetworkRanges()
// must parse. parseCidr is called directly because tryNormalizeAs would come back here through
// insideLan.
const QList<Cidr>& lanCidrs() {
  static const QList<Cidr> cidrs = [] {
    QList<Cidr> out;
    for (const QString& r : localNetworkRanges()) out.append(*parseCidr(r));
    return out;
  }();
  return cidrs;
}

bool insideLan(const Cidr& c) {
  for (const Cidr& lan : lanCidrs()) {
    if (lan.v6 != c.v6 || lan.prefix > c.prefix) continue;
    Cidr masked = c;
    masked.prefix = lan.prefix;
    clearHostBits(masked);
    if (masked.bytes == lan.bytes) return true;
  }
  return false;
}


// ---- port lists -----------------------------------------------------------

std::optional<QString> normalizePort(const QString& input) {
  // Full-width digits, slash and space are first mapped to ASCII. The list is then split, sorted
  // and merged, so equal sets of ports give equal text: "443, 80-82 / 83" becomes "80-83/443".
  QString text = input;
  for (QChar& c : text) {
    const char16_t u = c.unicode();
    if (u >= 0xFF10 && u <= 0xFF19) {
      c = QChar(u'0' + (u - 0xFF10));
    } else if (u == 0xFF0F) {
      c = u'/';
    } else if (u == 0x3000) {
      c = u' ';
    }
  }
  text = AppleText::trimWhitespacesAndNewlines(text);
  if (text.isEmpty()) return std::nullopt;

  // Dash and tilde variants, with the white space around them, collapse to one "-". This has to
  // run before the split, where white space is a separator and "8000 - 9000" would fall into three
  // items.
  static const QRegularExpression dashes(kEcmaSpaceClass.toString() + QStringLiteral("*[-\\x{2013}\\x{2014}~\\x{ff5e}\\x{ff0d}\\x{2212}]+") +
                                         kEcmaSpaceClass.toString() + u'*');
  // The outer brackets of kEcmaSpaceClass are cut off so its content can sit inside this larger
  // class; the constant therefore has to remain a single bracketed class.
  static const QRegularExpression separators(QStringLiteral("[/,\\x{ff0c}\\x{3001}") +
                                             kEcmaSpaceClass.toString().mid(1, kEcmaSpaceClass.size() - 2) +
                                             QStringLiteral("]+"));
  // Five digits at most keeps toInt from overflowing; values such as 99999 pass here and fail the
  // range check below.
  static const QRegularExpression item(QStringLiteral("^([0-9]{1,5})(?:-([0-9]{1,5}))?\\z"));
  text.replace(dashes, QStringLiteral("-"));
  const QStringList items = text.split(separators, Qt::SkipEmptyParts);
  // The limit counts items as typed, before overlapping ones are merged. Text made only of
  // separators leaves no items and is refused.
  if (items.isEmpty() || items.size() > 16) return std::nullopt;

  struct Range {
    int start;
    int end;
  };
  QList<Range> ranges;
  for (const QString& i : items) {
    const auto m = item.match(i);
    if (!m.hasMatch()) return std::nullopt;
    int a = m.captured(1).toInt();
    int b = m.hasCaptured(2) ? m.captured(2).toInt() : a;
    if (a < 1 || a > 65535 || b < 1 || b > 65535) return std::nullopt;
    // A range typed backwards is accepted: 9000-8000 means 8000-9000.
    if (a > b) std::swap(a, b);
    ranges.append({a, b});
  }
  // Sorting by start lets the merge below look only at the last merged range.
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& x, const Range& y) { return x.start < y.start; });
  QList<Range> merged;
  for (const Range& r : ranges) {
    // The + 1 also joins ranges that merely touch, such as 80-82 and 83. Taking the larger end
    // matters for nested ranges: 5-10 after 1-100 must not shorten it.
    if (!merged.isEmpty() && r.start <= merged.last().end + 1) {
      merged.last().end = std::max(merged.last().end, r.end);
    } else {
      merged.append(r);
    }
  }
  QStringList out;
  for (const Range& r : merged) {
    out << (r.start == r.end ? QString::number(r.start) : QString::number(r.start) + u'-' + QString::number(r.end));
  }
  return out.join(u'/');
}

// ---- names ----------------------------------------------------------------

const QRegularExpression& suffixPattern() {
  // Needs at least two labels after the optional "*.", so "com" and "*.com" are refused. A label
  // has 1 to 63 characters and no hyphen at either end. Only lower case matches; normalizeName
  // folds the text first.
  static const QRegularExpression p(QStringLiteral(
      "^(\\*\\.)?([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\z"));
  return p;
}

const QRegularExpression& domainPattern() {
  static const QRegularExpression p(
      QStringLiteral("^([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\z"));
  return p;
}

// The length limit includes a leading "*.", which also stays in the result; callers that need the
// bare name use stripWildcard.
std::optional<QString> normalizeName(const QRegularExpression& pattern, const QString& trimmed) {
  const QString lower = trimmed.toLower();
  if (AppleText::graphemeLength(lower) > 253) return std::nullopt;
  if (!pattern.match(lower).hasMatch()) return std::nullopt;
  return lower;
}

// Looser than a domain name: one fragment is enough and "_" is allowed, but at least one letter or
// digit is required, so "..." or "-" alone is refused.
std::optional<QString> normalizeKeyword(const QString& trimmed) {
  static const QRegularExpression allowed(QStringLiteral("^[a-z0-9._-]+\\z"));
  static const QRegularExpression alnum(QStringLiteral("[a-z0-9]"));
  const QString lower = trimmed.toLower();
  if (lower.size() > 253) return std::nullopt;
  if (!allowed.match(lower).hasMatch() || !alnum.match(lower).hasMatch()) return std::nullopt;
  return lower;
}

// Refuses path separators, commas, control characters and white space other than a plain space.
// Brackets must pair in order: ")a(" fails although the counts match, because the depth drops
// below zero. Case is kept; dedupKey folds it for comparison.
std::optional<QString> normalizeProcessName(const QString& trimmed) {
  if (AppleText::graphemeLength(trimmed) > 255) return std::nullopt;
  int depth = 0;
  for (const char32_t c : trimmed.toUcs4()) {
    if (c < 32 || c == 127 || c == U',' || c == U'/' || c == U'\\' || c == U'\uFF0C') return std::nullopt;
    if (c != U' ' && AppleText::isWhitespaceOrNewline(c)) return std::nullopt;
    if (c == U'(') ++depth;
    if (c == U')' && --depth < 0) return std::nullopt;
  }
  if (depth != 0) return std::nullopt;
  return trimmed;
}

QString stripWildcard(const QString& value) { return value.startsWith(u"*.") ? value.mid(2) : value; }

// Position of a type in ordered(), lowest first. Exact names precede suffixes and keywords, so the
// narrower kind of name rule is met first.
int typeRank(UserRuleType type) {
  switch (type) {
    case UserRuleType::domain:
      return 0;
    case UserRuleType::domainSuffix:
      return 1;
    case UserRuleType::domainKeyword:
      return 2;
    case UserRuleType::ipCidr:
      return 3;
    case UserRuleType::dstPort:
      return 4;
    case UserRuleType::processName:
      return 5;
  }
  return 6;
}

// Below any readable value, the lowest of which is -65535 for a rule covering all ports, so
// unreadable rules sink to the end of their type.
constexpr qint64 kUnreadableSpecificity = -1048576;

qint64 specificity(const UserRule& rule) {
  const auto value = DefaultUserRuleBook::ruleValueOf(rule.type, rule.domain);
  if (!value) return kUnreadableSpecificity;
  switch (rule.type) {
    case UserRuleType::domainSuffix:
    case UserRuleType::domain:
    case UserRuleType::domainKeyword:
      return value->size();
    case UserRuleType::ipCidr:
      return value->mid(value->lastIndexOf(u'/') + 1).toInt();
    case UserRuleType::dstPort:
      return -DefaultUserRuleBook::portCount(*value);
    case UserRuleType::processName:
      return 0;
  }
  return 0;
}

QString hintFor(UserRuleType type) {
  switch (type) {
    case UserRuleType::domainSuffix:
      return QStringLiteral("请输入网站域名，例如 example.com 或 *.example.com");
    case UserRuleType::domain:
      return QStringLiteral("请输入完整域名，例如 www.example.com");
    case UserRuleType::domainKeyword:
      return QStringLiteral("请输入关键词，只能用英文字母、数字、点和连字符");
    case UserRuleType::ipCidr:
      return QStringLiteral("请输入 IP 段，例如 203.0.113.0/24 或 2001:db8::/32");
    case UserRuleType::dstPort:
      return QStringLiteral("请输入 1–65535 之间的端口，例如 443 或 8000-9000，多个用 / 隔开");
    case UserRuleType::processName:
      return QStringLiteral("请输入程序名，例如 chrome.exe，不要带路径或逗号，括号要成对");
  }
  return {};
}

// Expects rules already passed through ordered(), since the first holder of a key wins and later
// ones are dropped, whatever their action. Suffix rules "*.example.com" and "example.com" share a
// key, so one survives. `make` receives both the normalised text and the match value and picks
// which to store.
template <typename Out, typename Make>
QList<Out> sanitizedWith(const QList<UserRule>& ordered, Make make) {
  QList<Out> out;
  QSet<QString> seen;
  for (const UserRule& rule : ordered) {
    const auto normalized = DefaultUserRuleBook().tryNormalizeAs(rule.type, rule.domain);
    if (!normalized) continue;
    const QString match = rule.type == UserRuleType::domainSuffix ? stripWildcard(*normalized) : *normalized;
    // The type is part of the key, so a domain rule and a suffix rule for the same name both stay.
    const QString key = DefaultUserRuleBook::dedupKey(rule.type, match);
    if (seen.contains(key)) continue;
    seen.insert(key);
    out.append(make(rule, *normalized, match));
  }
  return out;
}

}  // namespace

// Adding a range here also makes user rules inside it unreadable, because tryNormalizeAs tests
// against this list. Entries must be valid for parseCidr.
const QStringList& localNetworkRanges() {
  static const QStringList ranges = {
      QStringLiteral("10.0.0.0/8"),     QStringLiteral("172.16.0.0/12"),  QStringLiteral("192.168.0.0/16"),
      QStringLiteral("127.0.0.0/8"),    QStringLiteral("169.254.0.0/16"), QStringLiteral("100.64.0.0/10"),
      QStringLiteral("224.0.0.0/4"),    QStringLiteral("255.255.255.255/32"), QStringLiteral("::1/128"),
      QStringLiteral("fc00::/7"),       QStringLiteral("fe80::/10"),      QStringLiteral("ff00::/8")};
  return ranges;
}

// Feeding a result back in returns it unchanged, so stored values can be normalised again without
// drifting.
std::optional<QString> DefaultUserRuleBook::tryNormalizeAs(UserRuleType type, const QString& text) const {
  const QString trimmed = AppleText::trimWhitespacesAndNewlines(text);
  if (trimmed.isEmpty()) return std::nullopt;
  switch (type) {
    case UserRuleType::domainSuffix:
      return normalizeName(suffixPattern(), trimmed);
    case UserRuleType::domain:
      return normalizeName(domainPattern(), trimmed);
    case UserRuleType::domainKeyword:
      return normalizeKeyword(trimmed);
    case UserRuleType::ipCidr: {
      const auto c = parseCidr(trimmed);
      // A LAN range is treated like unreadable text, so sanitize drops such a rule even if it is
      // already in the list.
      if (!c || insideLan(*c)) return std::nullopt;
      return formatCidr(*c);
    }
    case UserRuleType::dstPort:
      return normalizePort(trimmed);
    case UserRuleType::processName:
      return normalizeProcessName(trimmed);
  }
  return std::nullopt;
}

// The returned `value` keeps a typed "*." and is what upsert stores; `key` lacks it and is what
// upsert compares.
NormalizedRuleDomain DefaultUserRuleBook::normalizeAs(UserRuleType type, const QString& text) const {
  const auto value = tryNormalizeAs(type, text);
  if (!value) throw VantorFailure(FailureCode::invalidRuleDomain, problemWith(type, text).value_or(hintFor(type)));
  return {*value, type == UserRuleType::domainSuffix ? stripWildcard(*value) : *value};
}

std::optional<QString> DefaultUserRuleBook::problemWith(UserRuleType type, const QString& text) const {
  if (tryNormalizeAs(type, text)) return std::nullopt;
  const QString trimmed = AppleText::trimWhitespacesAndNewlines(text);
  if (type == UserRuleType::ipCidr) {
    // Parsed again because tryNormalizeAs gives the same empty result for a malformed range and a
    // LAN one, and only the latter gets this message.
    const auto c = parseCidr(trimmed);
    if (c && insideLan(*c)) return QStringLiteral("局域网地址一律直连，这条规则不会生效");
  }
  if (type == UserRuleType::domain &&
      (trimmed.startsWith(u'*') || trimmed.startsWith(u'.') || trimmed.startsWith(u"+."))) {
    return QStringLiteral("「精确域名」只管这一个域名，不能以 *. 或 . 开头；要连子域名一起管，请选「域名及子域名」");
  }
  return hintFor(type);
}

std::optional<QString> DefaultUserRuleBook::editorProblem(UserRuleType type, const QString& normalizedValue,
                                                          bool processRulesSupported) const {
  const bool nameType = type == UserRuleType::domainSuffix || type == UserRuleType::domain ||
                        type == UserRuleType::domainKeyword;
  // "chrome.exe" is a well-formed two-label name and passes the domain patterns, so this check is
  // separate from normalisation.
  if (!nameType || !normalizedValue.toLower().endsWith(u".exe")) return std::nullopt;
  return processRulesSupported ? QStringLiteral("这是程序名，请把规则类型改成「程序名」")
                               : QStringLiteral("这是电脑程序的名字，不是网站；这台设备不能按程序分流");
}

QString DefaultUserRuleBook::inputHint(UserRuleType type) { return hintFor(type); }

bool DefaultUserRuleBook::isReadable(const UserRule& rule) const {
  return tryNormalizeAs(rule.type, rule.domain).has_value();
}

QList<UserRule> DefaultUserRuleBook::ordered(const QList<UserRule>& rules) const {
  struct Keyed {
    int rank;
    qint64 specificity;
    qsizetype position;
  };
  // Keys are computed once per rule, since specificity normalises the text and the comparator
  // would repeat that many times.
  QList<Keyed> keys;
  keys.reserve(rules.size());
  for (qsizetype i = 0; i < rules.size(); ++i) keys.append({typeRank(rules[i].type), specificity(rules[i]), i});
  // The original position breaks ties, which makes the result stable and repeatable although
  // std::sort itself is not stable.
  std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.specificity != b.specificity) return a.specificity > b.specificity;
    return a.position < b.position;
  });
  QList<UserRule> out;
  out.reserve(rules.size());
  for (const Keyed& k : keys) out.append(rules[k.position]);
  return out;
}

// Keeps ids and any "*.", so the result is still an editable rule list, unlike sanitizedForConfig,
// which carries only what is matched.
QList<UserRule> DefaultUserRuleBook::sanitize(const QList<UserRule>& rules) const {
  return sanitizedWith<UserRule>(ordered(rules), [](const UserRule& rule, const QString& normalized, const QString&) {
    return UserRule{rule.id, normalized, rule.action, rule.type};
  });
}

QList<SanitizedUserRule> DefaultUserRuleBook::sanitizedForConfig(const QList<UserRule>& rules) const {
  return sanitizedWith<SanitizedUserRule>(ordered(rules),
                                          [](const UserRule& rule, const QString&, const QString& match) {
                                            return SanitizedUserRule{rule.type, match, rule.action};
                                          });
}

QList<UserRule> DefaultUserRuleBook::upsert(const QList<UserRule>& rules, UserRuleAction action, const QString& text,
                                            const std::optional<QString>& id, const IdGenerator& newId,
                                            UserRuleType type) const {
  // Runs first, so unreadable text throws before an id is generated. The caller's list is never
  // changed; edits go to the copy made below.
  const NormalizedRuleDomain normalized = normalizeAs(type, text);
  const QString ruleId = id ? *id : newId();
  const QString key = dedupKey(type, normalized.key);
  for (const UserRule& other : rules) {
    // Skipping the rule's own id lets an edit keep its value and change only the action.
    if (other.type != type || other.id == ruleId) continue;
    // Rules that no longer read have no match value and cannot count as duplicates.
    const auto otherValue = ruleValueOf(other.type, other.domain);
    if (otherValue && dedupKey(type, *otherValue) == key) {
      const bool site = type == UserRuleType::domainSuffix || type == UserRuleType::domain;
      throw VantorFailure(FailureCode::duplicateRule,
                          site ? QStringLiteral("这个网站已经有一条规则") : QStringLiteral("已经有一条相同的规则"));
    }
  }
  QList<UserRule> next = rules;
  const UserRule rule{ruleId, normalized.value, action, type};
  if (!id) {
    next.append(rule);
  } else {
    // An edit whose id has vanished fails instead of adding the rule back. The duplicate check has
    // already run, so a duplicate is reported before a missing rule.
    const auto it = std::find_if(next.begin(), next.end(), [&](const UserRule& r) { return r.id == *id; });
    if (it == next.end()) throw VantorFailure(FailureCode::ruleRemoved, QStringLiteral("这条规则已被移除"));
    *it = rule;
  }
  // Unreadable rules stay in the returned list; only the sanitizing methods drop them.
  return ordered(next);
}

// An unknown id is not an error and yields an equal list in the same order.
QList<UserRule> DefaultUserRuleBook::remove(const QList<UserRule>& rules, const QString& id) const {
  QList<UserRule> out;
  for (const UserRule& r : rules) {
    if (r.id != id) out.append(r);
  }
  return out;
}

// Built from the sanitized rules, so ids, spelling differences, unreadable entries and shadowed
// duplicates do not change it. With the system source the list stays empty, whatever rules are
// stored.
QString DefaultUserRuleBook::signature(UserRuleSource source, const QList<UserRule>& rules) const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (source != UserRuleSource::system) {
    for (const SanitizedUserRule& r : sanitizedForConfig(rules)) {
      nlohmann::ordered_json item = nlohmann::ordered_json::array();
      item.push_back(r.value.toStdString());
      item.push_back(enumName(r.action).toStdString());
      // An item of two elements means a suffix rule; other types add their name, which keeps a
      // domain and a suffix rule of equal value distinct.
      if (r.type != UserRuleType::domainSuffix) item.push_back(enumName(r.type).toStdString());
      list.push_back(std::move(item));
    }
  }
  return QString::fromStdString(canonicalJsonEncode(list));
}

// Cuts to at most 31 bytes of UTF-8 without splitting a character: eleven three-byte characters
// need 33 bytes, so ten remain.
QString DefaultUserRuleBook::truncateMacProcessName(const QString& text) const {
  const QString trimmed = AppleText::trimWhitespacesAndNewlines(text);
  QString cut;
  int bytes = 0;
  for (const char32_t c : trimmed.toUcs4()) {
    const int width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (bytes + width > 31) break;
    bytes += width;
    cut.append(QString::fromUcs4(&c, 1));
  }
  // The cut may fall just after a space, so the end is trimmed again.
  cut = AppleText::trimWhitespacesAndNewlines(cut);
  // Cutting can lose a closing bracket and leave a name that does not read; the full trimmed text
  // is returned in that case.
  return tryNormalizeAs(UserRuleType::processName, cut) ? cut : trimmed;
}

std::optional<QString> DefaultUserRuleBook::ruleValueOf(UserRuleType type, const QString& text) {
  const auto value = DefaultUserRuleBook().tryNormalizeAs(type, text);
  if (!value) return std::nullopt;
  return type == UserRuleType::domainSuffix ? stripWildcard(*value) : *value;
}

// Expects a value from ruleValueOf or the like. Only process names still carry mixed case at this
// point.
QString DefaultUserRuleBook::dedupKey(UserRuleType type, const QString& matchValue) {
  return enumName(type) + u':' + (type == UserRuleType::processName ? matchValue.toLower() : matchValue);
}

// Also takes text not yet normalised, since parseCidr trims and masks it. Text that does not parse
// gives false.
bool DefaultUserRuleBook::isLocalNetworkCidr(const QString& cidr) {
  const auto c = parseCidr(cidr);
  return c && insideLan(*c);
}

// Relies on the merge in normalizePort: "80-83/443" counts 5, but an overlapping list such as
// "80-90/85" would count port 85 twice.
qint64 DefaultUserRuleBook::portCount(const QString& portList) {
  qint64 count = 0;
  for (const QString& item : portList.split(u'/', Qt::SkipEmptyParts)) {
    const qsizetype dash = item.indexOf(u'-');
    if (dash < 0) {
      count += 1;
    } else {
      count += item.mid(dash + 1).toLongLong() - item.left(dash).toLongLong() + 1;
    }
  }
  return count;
}

bool isReadableUserRule(const UserRule& rule) { return DefaultUserRuleBook().isReadable(rule); }

}  // namespace vantor
