/*
 * Pulls a display name and a server host out of a share link by text position alone, without
 * knowing the protocol. The two readers are independent of each other. The host reader cuts the
 * link down step by step and lets the plausibility test decide whether what remains is returned.
 */
#include "core/subscription/share_link_naming.h"

#include "core/model/apple_text.h"
#include "core/model/text_codecs.h"

namespace vantor {

std::optional<QString> ShareLinkNaming::fragmentName(const QString& link) {
  const qsizetype hash = link.indexOf(u'#');
  if (hash < 0 || hash + 1 >= link.size()) return std::nullopt;
  const QString fragment = link.mid(hash + 1);
  QString name;
  // Each "+" becomes "%20" before decoding, so an encoded plus survives: "a+b%2Bc" gives "a b+c".
  // Text that cannot be decoded is used as written.
  if (auto decoded = TextCodecs::removingPercentEncoding(QString(fragment).replace(u'+', QStringLiteral("%20")))) {
    name = *decoded;
  } else {
    name = QString(fragment).replace(u'+', u' ');
  }
  name = AppleText::trimWhitespacesAndNewlines(name);
  if (name.isEmpty()) return std::nullopt;
  return name;
}

std::optional<QString> ShareLinkNaming::host(const QString& link) {
  const qsizetype scheme = link.indexOf(QStringLiteral("://"));
  if (scheme < 0) return std::nullopt;
  QString r = link.mid(scheme + 3);
  for (qsizetype i = 0; i < r.size(); ++i) {
    if (r.at(i) == u'?' || r.at(i) == u'#') {
      r.truncate(i);
      break;
    }
  }
  // The userinfo goes before the path is cut, because it may itself contain "/".
  if (const qsizetype at = r.lastIndexOf(u'@'); at >= 0) r = r.mid(at + 1);
  if (const qsizetype slash = r.indexOf(u'/'); slash >= 0) r.truncate(slash);
  if (r.startsWith(u'[')) {
    const qsizetype close = r.indexOf(u']');
    // "[::1]:443" is tested as "[::1]" and returned as "::1".
    if (close > 0 && isPlausibleHost(r.left(close + 1))) return r.mid(1, close - 1);
    return std::nullopt;
  }
  if (const qsizetype colon = r.lastIndexOf(u':'); colon >= 0) r.truncate(colon);
  if (isPlausibleHost(r)) return r;
  return std::nullopt;
}

bool ShareLinkNaming::isPlausibleHost(const QString& text) {
  if (text.isEmpty() || AppleText::graphemeLength(text) >= 254) return false;
  if (text.contains(u'=') || text.contains(u'+')) return false;
  if (AppleText::containsWhere(text, [](char32_t c) { return AppleText::isWhitespaceOrNewline(c); })) return false;
  if (text.startsWith(u'[') && text.endsWith(u']')) return AppleText::graphemeLength(text) > 2;
  return text.toLower() == u"localhost" || text.contains(u'.');
}

}  // namespace vantor
