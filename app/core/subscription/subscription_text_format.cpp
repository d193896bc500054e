/*
 * Tells which kind of subscription a text holds and pulls share links out of it. The public detect
 * calls trim the text and run the plain tests in a fixed order; only when none fits is the text
 * decoded as base64 and tested once more, with further decoding switched off. shareLinkLines does
 * its own unwrapping and does not depend on an earlier detect. Nothing is kept between calls
 * except constant tables and one compiled pattern.
 */
#include "core/subscription/subscription_text_format.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <array>

#include "core/model/apple_text.h"
#include "core/model/json_reader.h"
#include "core/model/text_codecs.h"

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

std::optional<Json> jsonObject(const QString& text) {
  auto value = readJson(text.toUtf8());
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// The value of "version" is not looked at, and an empty "servers" array is enough.
bool isSip008Object(const Json& object) {
  if (!object.contains("version")) return false;
  const auto servers = object.find("servers");
  return servers != object.end() && servers->is_array();
}

const QRegularExpression& shareLinkLinePattern() {
  // Compiled on first use and then shared. The http and https schemes are not listed, so a list of
  // web addresses does not count as share links.
  static const QRegularExpression pattern(
      QStringLiteral("^[ \\t]*(?:vmess|vless|ssr|ss|trojan|hysteria2|hysteria|hy2|anytls|tuic|kesh|tandel|socks5|socks)://"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

// The line breaks AppleText::splitLines splits at.
bool isLineBreakUnit(char16_t u) { return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029; }

// Standard and URL-safe alphabets together.
constexpr std::array<signed char, 128> kBase64Digits = [] {
  std::array<signed char, 128> t{};
  // Zero is the value of the digit 'A', so characters that are no digit need -1 to be told apart.
  t.fill(-1);
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<signed char>(i);
    t['a' + i] = static_cast<signed char>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<signed char>(52 + i);
  t['+'] = t['-'] = 62;
  t['/'] = t['_'] = 63;
  return t;
}();

// The range test must come before the lookup, as the table covers ASCII only.
int base64Digit(char16_t c) { return c < 128 ? kBase64Digits[c] : -1; }

// Carriage return is named because containsConfigKeyLine splits at line feeds alone, which leaves
// one at the end of each CRLF line.
bool isKeyLineSpace(char16_t c) { return c == 0x000D || AppleText::isWhitespace(c); }

}  // namespace

SubscriptionFormat SubscriptionTextFormat::detect(const QString& text) { return detect(text, true, nullptr); }

// The pointer must not be null. The reset clears a value left from an earlier call, so the result
// stays empty for plain or unknown text.
SubscriptionFormat SubscriptionTextFormat::detectUnwrapping(const QString& text, std::optional<QString>* decoded) {
  decoded->reset();
  return detect(text, true, decoded);
}

SubscriptionFormat SubscriptionTextFormat::detect(const QString& text, bool allowBase64, std::optional<QString>* decodedOut) {
  const QString t = AppleText::trimWhitespacesAndNewlines(text);
  if (t.isEmpty()) return SubscriptionFormat::unknown;
  if (isSingleHttpUrl(t)) return SubscriptionFormat::unknown;
  if (containsShareLinkLine(t)) return SubscriptionFormat::shareLinkList;
  if (isSip008(t)) return SubscriptionFormat::shareLinkList;
  if (looksLikeConfig(t)) return SubscriptionFormat::fullConfig;
  if (!allowBase64) return SubscriptionFormat::unknown;
  if (auto decoded = decodedBase64(t)) {
    const SubscriptionFormat inner = detect(*decoded, false, nullptr);
    if (inner != SubscriptionFormat::unknown) {
      if (decodedOut) *decodedOut = std::move(decoded);
      return inner;
    }
  }
  return SubscriptionFormat::unknown;
}

bool SubscriptionTextFormat::isSingleHttpUrl(const QString& text) {
  // The cheap test first: most texts are no address at all.
  const QString head = text.left(8).toLower();
  if (!head.startsWith(QStringLiteral("http://")) && !head.startsWith(QStringLiteral("https://"))) return false;
  // Whitespace inside means more than one item, so two addresses separated by a space are not a
  // single one.
  return !AppleText::containsWhere(text, [](char32_t c) { return AppleText::isCharacterWhitespace(c); });
}

bool SubscriptionTextFormat::containsShareLinkLine(const QString& text) {
  // No link without "://": a base64 body is turned away in one search.
  if (!text.contains(QLatin1StringView("://"))) return false;
  // Line by line in place, stopping at the first link: no list of lines.
  const QRegularExpression& pattern = shareLinkLinePattern();
  const QStringView all(text);
  qsizetype start = 0;
  // Runs one step past the last character so that a final line without a line break is tested too.
  for (qsizetype i = 0; i <= all.size(); ++i) {
    if (i < all.size() && !isLineBreakUnit(all[i].unicode())) continue;
    if (i > start && pattern.match(all.mid(start, i - start)).hasMatch()) return true;
    start = i + 1;
  }
  return false;
}

bool SubscriptionTextFormat::isSip008(const QString& text) {
  const QString t = AppleText::trimWhitespacesAndNewlines(text);
  if (!t.startsWith(u'{')) return false;
  const auto object = jsonObject(t);
  return object && isSip008Object(*object);
}

bool SubscriptionTextFormat::looksLikeConfig(const QString& text) {
  const QString t = AppleText::trimWhitespacesAndNewlines(text);
  if (t.isEmpty()) return false;
  if (t.startsWith(u'{')) {
    // An object that parses is settled here: anything but SIP008 counts as a config, even "{}".
    // Text that starts with "{" but cannot be read as an object goes on to the key search, where a
    // line such as "outbounds": [ can still match.
    if (const auto object = jsonObject(t)) return !isSip008Object(*object);
  }
  return containsConfigKeyLine(t);
}

// Lines are trimmed first, so indented keys count as well. The colon must follow the key directly:
// "port: 80" matches, "port : 80" does not.
bool SubscriptionTextFormat::containsConfigKeyLine(const QString& text) {
  static constexpr std::array<QStringView, 10> keys{u"proxies",     u"proxy-groups", u"proxy-providers",
                                                    u"rule-providers", u"rules",   u"port",
                                                    u"mixed-port",  u"socks-port",   u"outbounds",
                                                    u"inbounds"};
  for (QStringView line : QStringView(text).split(u'\n')) {
    if (line.isEmpty()) continue;
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isKeyLineSpace(line.at(start).unicode())) ++start;
    while (end > start && isKeyLineSpace(line.at(end - 1).unicode())) --end;
    const QStringView trimmed = line.mid(start, end - start);
    if (trimmed.isEmpty() || trimmed.startsWith(u'#')) continue;
    // The longest key has 15 characters, 18 with quotes and colon, so 32 are enough and a very
    // long line is not copied whole.
    const QString head = trimmed.left(32).toString().toLower();
    for (QStringView key : keys) {
      if (head.startsWith(key.toString() + u':') || head.startsWith(u'"' + key.toString() + QStringLiteral("\":"))) {
        return true;
      }
    }
  }
  return false;
}

std::optional<QString> SubscriptionTextFormat::decodedBase64(const QString& text) {
  // One pass straight into a reserved buffer: white space skipped, the
  // URL-safe alphabet mapped, "=" only at the end.
  QByteArray bytes(text.size() / 4 * 3 + 3, Qt::Uninitialized);
  // The buffer fits even when every character is a digit: 10 digits give 7 bytes, and 10 / 4 * 3 +
  // 3 reserves 9.
  char* out = bytes.data();
  qsizetype written = 0;
  quint32 bits = 0;
  int bitCount = 0;
  qsizetype count = 0;
  qsizetype trailingPadding = 0;
  const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    // Whole groups of four digits at a byte boundary, the bulk of any body.
    while (bitCount == 0 && trailingPadding == 0 && i + 4 <= n) {
      const int a = base64Digit(units[i]);
      const int b = base64Digit(units[i + 1]);
      const int c2 = base64Digit(units[i + 2]);
      const int d = base64Digit(units[i + 3]);
      // A single -1 makes the combined value negative, which sends whitespace, padding and bad
      // characters to the slower path below.
      if ((a | b | c2 | d) < 0) break;
      // Four digits of 6 bits make three bytes: "TWFu" is 19, 22, 5, 46, which joins to 0x4D616E,
      // the text "Man".
      const quint32 group = (static_cast<quint32>(a) << 18) | (static_cast<quint32>(b) << 12) |
                            (static_cast<quint32>(c2) << 6) | static_cast<quint32>(d);
      out[written++] = static_cast<char>(group >> 16);
      out[written++] = static_cast<char>((group >> 8) & 0xFF);
      out[written++] = static_cast<char>(group & 0xFF);
      count += 4;
      i += 4;
    }
    // The inner loop may have used up the text; without this check the next read would lie beyond
    // its end.
    if (i >= n) break;
    const char16_t c = units[i];
    const int v = base64Digit(c);
    if (v < 0) {
      if (c == u'=') {
        ++count;
        ++trailingPadding;
        continue;
      }
      if (AppleText::isCharacterWhitespace(c)) continue;
      return std::nullopt;
    }
    ++count;
    // A digit after "=" is refused, so padded pieces joined together do not decode.
    if (trailingPadding > 0) return std::nullopt;
    bits = (bits << 6) | static_cast<quint32>(v);
    // For "TWE", T and W make 12 bits, so 'M' is written and 4 bits stay; E makes 10, so 'a' is
    // written and 2 stay. Bits left at the end are dropped unchecked.
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      out[written++] = static_cast<char>((bits >> bitCount) & 0xFF);
    }
  }
  bytes.truncate(written);
  if (count <= 7) return std::nullopt;
  // The count includes padding. One character over a multiple of four cannot complete a byte. Ten
  // digits without padding pass, as two "=" are supplied; nine digits with "==" give 11, need one
  // more, and fail with three in all.
  const qsizetype r = count % 4;
  if (r == 1) return std::nullopt;
  // Missing padding is supplied; with what was given at most two in all.
  if (trailingPadding + (r > 1 ? 4 - r : 0) > 2) return std::nullopt;
  // Plain words can get this far: "subscription" consists of valid digits, but its first byte is
  // 0xB2, which cannot start a UTF-8 character, so the result is none.
  return TextCodecs::utf8Strict(bytes);
}

// Keeps each line containing "://" whatever its scheme, https included, and keeps duplicates.
// Base64 is tried only if the text itself has no "://", and the decoded text is used only if it
// has one. The servers of a SIP008 document are not turned into links.
QStringList SubscriptionTextFormat::shareLinkLines(const QString& text) {
  QString source = text;
  const QString t = AppleText::trimWhitespacesAndNewlines(text);
  if (!t.isEmpty() && !t.contains(QStringLiteral("://"))) {
    if (const auto decoded = decodedBase64(t); decoded && decoded->contains(QStringLiteral("://"))) {
      source = *decoded;
    }
  }
  QStringList links;
  for (const QString& rawLine : AppleText::splitLines(source)) {
    if (rawLine.isEmpty()) continue;
    const QString line = AppleText::trimWhitespaces(rawLine);
    if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(QStringLiteral("//"))) continue;
    if (line.contains(QStringLiteral("://"))) links.append(line);
  }
  return links;
}

}  // namespace vantor
