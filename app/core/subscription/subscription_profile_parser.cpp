/*
 * Turns response headers into a profile made of a title and a refresh interval. Headers are first
 * folded into one table keyed by lower-cased name, from which both values are read independently.
 * Title candidates, whether from the title header or a download file name, pass through the same
 * cleaning and generic-name test, which the status line parser uses too. A candidate that fails is
 * dropped, and the profile is none only when both values are missing.
 */
#include "core/subscription/subscription_profile_parser.h"

#include <QHash>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cctype>

#include "core/model/apple_text.h"
#include "core/subscription/header_number.h"
#include "core/model/text_codecs.h"

namespace vantor {
namespace {

QString trim(const QString& text) { return AppleText::trimWhitespacesAndNewlines(text); }

// Working in clusters keeps a combining mark with its base character, so a quote or semicolon that
// carries one is not taken for a delimiter.
QStringList graphemes(const QString& text) {
  QStringList out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (finder.toNextBoundary() >= 0) {
    const qsizetype end = finder.position();
    if (end > start) out << text.mid(start, end - start);
    start = end;
  }
  return out;
}

std::optional<QByteArray> base64Decoded(const QString& text) {
  QString t = trim(text);
  t.replace(u'-', u'+').replace(u'_', u'/');
  // No base64 text has a length of 4n+1, so that is refused. Other lengths are padded: "YWJjZA"
  // becomes "YWJjZA==" and decodes to "abcd".
  if (t.isEmpty() || t.size() % 4 == 1) return std::nullopt;
  while (t.size() % 4 != 0) t += u'=';
  return TextCodecs::base64Decode(t);
}

std::optional<QString> decodeProfileTitle(const QString& value) {
  const QString text = trim(value);
  if (text.isEmpty()) return std::nullopt;
  const QString prefix = AppleText::graphemePrefix(text, 7);
  // Text without the prefix is the title as it stands. With it, "base64:SGk=" gives "Hi", and a
  // payload that is not base64 or not UTF-8 gives none instead of showing the encoded text.
  if (prefix.toLower() != u"base64:") return text;
  const auto bytes = base64Decoded(text.mid(prefix.size()));
  if (!bytes) return std::nullopt;
  const auto decoded = TextCodecs::utf8Strict(*bytes);
  if (!decoded || trim(*decoded).isEmpty()) return std::nullopt;
  return decoded;
}

// Splits a content-disposition value at ";" outside double quotes; a
// backslash inside quotes takes the next cluster along.
QList<std::pair<QString, QString>> dispositionParameters(const QString& value) {
  QStringList segments;
  QString current;
  bool quoted = false;
  const QStringList clusters = graphemes(value);
  for (qsizetype i = 0; i < clusters.size(); ++i) {
    const QString& c = clusters.at(i);
    // The backslash is kept together with the cluster it escapes, because unquoted() resolves the
    // pair later. An escaped quote therefore does not end the quoted part, and a ";" after it does
    // not split the value.
    if (quoted && c == u"\\") {
      current += c;
      if (i + 1 < clusters.size()) current += clusters.at(++i);
      continue;
    }
    if (c == u"\"") quoted = !quoted;
    if (c == u";" && !quoted) {
      segments << current;
      current.clear();
      continue;
    }
    current += c;
  }
  segments << current;

  QList<std::pair<QString, QString>> parameters;
  for (const QString& segment : segments) {
    // Splits at the first "=", so later ones stay in the value. A segment without any, such as
    // "attachment", is no parameter and is skipped.
    const qsizetype eq = segment.indexOf(u'=');
    if (eq < 0) continue;
    const QString name = trim(segment.left(eq)).toLower();
    if (name.isEmpty()) continue;
    parameters.append({name, trim(segment.mid(eq + 1))});
  }
  return parameters;
}

// Reads the charset'language'text form: "UTF-8''a%20b.yaml" gives "a b.yaml". The language is
// ignored, and fewer than two apostrophes means the value is malformed.
std::optional<QString> decodeExtendedFilename(const QString& value) {
  const QStringList pieces = value.split(u'\'');
  if (pieces.size() < 3) return std::nullopt;
  const QString charset = trim(pieces.first()).toLower();
  const QString encoded = pieces.last();
  if (encoded.isEmpty()) return std::nullopt;
  const QByteArray utf8 = encoded.toUtf8();
  QByteArray bytes;
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const auto hex = [&](qsizetype at) { return at < utf8.size() && std::isxdigit(static_cast<unsigned char>(utf8[at])); };
    // A "%" without two hex digits after it is kept literally, and the bounds check in the helper
    // covers a "%" at the very end.
    if (utf8[i] == '%' && hex(i + 1) && hex(i + 2)) {
      bytes += static_cast<char>(utf8.mid(i + 1, 2).toInt(nullptr, 16));
      i += 2;
    } else {
      bytes += utf8[i];
    }
  }
  if (bytes.isEmpty()) return std::nullopt;
  // A declared UTF-8 value must be valid or the name is refused. An unknown or missing charset
  // falls back to trying both encodings.
  if (charset == u"utf-8" || charset == u"utf8") return TextCodecs::utf8Strict(bytes);
  if (charset == u"iso-8859-1" || charset == u"iso8859-1" || charset == u"latin1") return QString::fromLatin1(bytes);
  return TextCodecs::utf8OrLatin1(bytes);
}

QString unquoted(const QString& value) {
  const QString text = trim(value);
  const QStringList clusters = graphemes(text);
  if (clusters.size() < 2 || clusters.first() != u"\"" || clusters.last() != u"\"") return text;
  QString out;
  for (qsizetype i = 1; i + 1 < clusters.size(); ++i) {
    // The bound keeps the closing quote from being read as an escaped character, so a backslash
    // right before it is kept as a backslash.
    if (clusters.at(i) == u"\\" && i + 2 < clusters.size()) {
      out += clusters.at(++i);
    } else {
      out += clusters.at(i);
    }
  }
  return out;
}

// Prefers "filename*" over "filename" wherever they stand in the header. Only the first
// "filename*" is tried; if it cannot be decoded, the plain name is used when allowed.
std::optional<QString> filename(const QString& value, bool allowPlain) {
  const auto parameters = dispositionParameters(value);
  for (const auto& [name, v] : parameters) {
    if (name != u"filename*") continue;
    if (auto decoded = decodeExtendedFilename(v)) return decoded;
    break;
  }
  if (!allowPlain) return std::nullopt;
  for (const auto& [name, v] : parameters) {
    if (name != u"filename") continue;
    QString plain = unquoted(v);
    if (plain.isEmpty()) return std::nullopt;
    return plain;
  }
  return std::nullopt;
}

std::optional<QString> usableTitle(const std::optional<QString>& raw) {
  if (!raw) return std::nullopt;
  auto cleaned = SubscriptionProfileParser::cleanedTitle(*raw);
  if (!cleaned || SubscriptionProfileParser::isGenericTitle(*cleaned)) return std::nullopt;
  return cleaned;
}

std::optional<QString> title(const QHash<QString, QString>& table) {
  const auto profileTitle = table.constFind(QStringLiteral("profile-title"));
  if (profileTitle != table.cend()) {
    if (auto t = usableTitle(decodeProfileTitle(*profileTitle))) return t;
  }
  const auto disposition = table.constFind(QStringLiteral("content-disposition"));
  if (disposition != table.cend()) {
    // The plain file name counts only if no profile-title header was sent at all. When one was
    // sent but proved unusable, just the extended form is accepted.
    return usableTitle(filename(*disposition, profileTitle == table.cend()));
  }
  return std::nullopt;
}

std::optional<int> interval(const QHash<QString, QString>& table) {
  const auto it = table.constFind(QStringLiteral("profile-update-interval"));
  if (it == table.cend()) return std::nullopt;
  const QString text = trim(*it);
  if (text.isEmpty()) return std::nullopt;
  const auto hours = HeaderNumber::parseInt(text);
  // Accepts 1 to 720 hours, that is up to 30 days. Values outside, such as 0 or 721, are ignored
  // and not clamped, and the range also makes the cast to int lossless.
  if (!hours || *hours < 1 || *hours > 720) return std::nullopt;
  return static_cast<int>(*hours);
}

}  // namespace

std::optional<SubscriptionProfile> SubscriptionProfileParser::parseHeaderMap(const QMap<QString, QStringList>& headers) {
  QList<std::pair<QString, QString>> entries;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    for (const QString& v : it.value()) entries.append({it.key(), v});
  }
  return parse(entries);
}

std::optional<SubscriptionProfile> SubscriptionProfileParser::parse(const QList<std::pair<QString, QString>>& entries) {
  QHash<QString, QString> table;
  for (const auto& [name, value] : entries) {
    const QString key = name.toLower();
    // The last non-empty value wins: "", "A", "" leaves "A". A header that is only ever empty is
    // still recorded, which matters because title() looks at whether profile-title is present.
    if (!table.contains(key) || !value.isEmpty()) table.insert(key, value);
  }
  SubscriptionProfile profile{title(table), interval(table)};
  if (!profile.title && !profile.updateIntervalHours) return std::nullopt;
  return profile;
}

std::optional<QString> SubscriptionProfileParser::cleanedTitle(const QString& text) {
  QString out;
  bool pendingBlank = false;
  for (const char32_t c : text.toUcs4()) {
    // Blanks are tested before control characters because a line feed is both, and it should
    // separate words and not vanish.
    if (AppleText::isWhitespaceOrNewline(c)) {
      // A blank is only noted here and written before the next visible character, so none appears
      // at the start or end.
      if (!out.isEmpty()) pendingBlank = true;
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    if (pendingBlank) out += u' ';
    pendingBlank = false;
    out += QString::fromUcs4(&c, 1);
  }
  if (out.isEmpty()) return std::nullopt;

  static const QStringList kExtensions{"yaml", "yml", "txt", "conf", "json", "ini"};
  const qsizetype dot = out.lastIndexOf(u'.');
  // "My Plan.yaml" becomes "My Plan". A dot in first place is left alone, so ".yaml" stays whole,
  // and one extension at most is removed: "a.conf.txt" gives "a.conf".
  if (dot > 0 && kExtensions.contains(out.mid(dot + 1).toLower())) out = trim(out.left(dot));
  if (out.isEmpty()) return std::nullopt;
  // Trimmed again because the cut may fall right after a blank.
  out = trim(AppleText::graphemePrefix(out, kMaxTitleGraphemes));
  if (out.isEmpty()) return std::nullopt;
  return out;
}

// Expects text that has been through cleanedTitle(): "config.yaml" matches the list only once its
// extension is gone.
bool SubscriptionProfileParser::isGenericTitle(const QString& text) {
  static const QStringList kGeneric{"v2board", "xboard",  "sspanel",      "sspanel-uim", "orvopanel",
                                    "clash",   "clash.meta", "mihomo",   "config",      "subscribe",
                                    "subscription", "sub", "profile",    "proxies",     "default"};
  // "\z" ties the match to the true end of the text, where "$" would also accept a trailing line
  // feed.
  static const QRegularExpression kStamped(QStringLiteral("^[A-Za-z][A-Za-z0-9]*_[0-9]{9,11}\\z"));
  return kGeneric.contains(text.toLower()) || kStamped.match(text).hasMatch();
}

}  // namespace vantor
