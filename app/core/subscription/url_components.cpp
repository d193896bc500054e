/*
 * Splits a URL by cutting parts off in turn: scheme, fragment, query, path, user info, then host
 * and port. Parts are stored undecoded; host() and queryItems() decode on request. A port's range
 * and an empty host are left for the caller to check.
 */
#include "core/subscription/url_components.h"

#include <QRegularExpression>

#include "core/model/apple_text.h"
#include "core/model/text_codecs.h"

namespace vantor {

namespace {

// The plain ASCII space is missing because isValidRegName has already refused it by then.
bool isUnicodeSpace(char32_t c) {
  return c == 0x0085 || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isAllowedAsciiHostChar(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
  return QStringView(u"-._~!$&'()*+,;=%").contains(QChar(c));
}

// Text with a malformed escape comes back as written, so "100%" stays. Only well-formed escapes
// that do not decode, such as "%FF", give none and set the flag.
std::optional<QString> decodeQueryPart(const QString& part, bool* undecodable) {
  *undecodable = false;
  if (!part.contains(u'%') || !TextCodecs::hasOnlyValidPercentEscapes(part)) return part;
  auto decoded = TextCodecs::removingPercentEncoding(part);
  if (!decoded) *undecodable = true;
  return decoded;
}

}  // namespace

bool UrlComponents::isValidRegName(const QString& rawHost) {
  if (!TextCodecs::hasOnlyValidPercentEscapes(rawHost)) return false;
  for (QChar c : rawHost) {
    if (c.unicode() < 128 && !isAllowedAsciiHostChar(c.unicode())) return false;
  }
  if (AppleText::containsWhere(rawHost, isUnicodeSpace)) return false;
  return !AppleText::hasControlOrFormatCharacter(rawHost);
}

std::optional<UrlComponents> UrlComponents::parse(const QString& text) {
  static const QRegularExpression schemePattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*$"));
  static const QRegularExpression literalPattern(QStringLiteral("^[0-9A-Za-z:._~%\\-]+$"));
  static const QRegularExpression digitsPattern(QStringLiteral("^[0-9]+$"));

  UrlComponents out;
  QString rest = text;

  const qsizetype colon = text.indexOf(u':');
  qsizetype firstDelimiter = -1;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == u'/' || c == u'?' || c == u'#') {
      firstDelimiter = i;
      break;
    }
  }
  // A colon after the first "/", "?" or "#" belongs to a later part. Without "//",
  // "example.com:80" reads as scheme "example.com" and path "80".
  if (colon >= 0 && (firstDelimiter < 0 || colon < firstDelimiter)) {
    const QString scheme = text.left(colon);
    if (!schemePattern.match(scheme).hasMatch()) return std::nullopt;
    out.scheme = scheme;
    rest = text.mid(colon + 1);
  }

  if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) rest.truncate(hash);
  if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
    out.query = rest.mid(question + 1);
    rest.truncate(question);
  }

  if (!rest.startsWith(QStringLiteral("//"))) {
    out.path = rest;
    return out;
  }

  const QString afterSlashes = rest.mid(2);
  const qsizetype slash = afterSlashes.indexOf(u'/');
  const QString authority = slash >= 0 ? afterSlashes.left(slash) : afterSlashes;
  out.path = slash >= 0 ? afterSlashes.mid(slash) : QString();

  QString hostPort = authority;
  // The last "@" ends the user info: "u@x@host" has user "u@x". With "@host" the user is present
  // but empty, which differs from absent.
  if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
    const QString userInfo = authority.left(at);
    hostPort = authority.mid(at + 1);
    if (const qsizetype c = userInfo.indexOf(u':'); c >= 0) {
      out.user = userInfo.left(c);
      out.password = userInfo.mid(c + 1);
    } else {
      out.user = userInfo;
    }
  }

  QString portText;
  // Brackets are handled apart because the address holds colons itself: "[::1]:8080" gives host
  // "[::1]" and port 8080.
  if (hostPort.startsWith(u'[')) {
    const qsizetype close = hostPort.indexOf(u']');
    if (close < 0) return std::nullopt;
    const QString inside = hostPort.mid(1, close - 1);
    if (inside.isEmpty() || !literalPattern.match(inside).hasMatch()) return std::nullopt;
    out.rawHost = hostPort.left(close + 1);
    const QString after = hostPort.mid(close + 1);
    if (!after.isEmpty()) {
      if (!after.startsWith(u':')) return std::nullopt;
      portText = after.mid(1);
    }
  } else {
    const qsizetype c = hostPort.indexOf(u':');
    const QString host = c >= 0 ? hostPort.left(c) : hostPort;
    if (c >= 0) portText = hostPort.mid(c + 1);
    if (!isValidRegName(host)) return std::nullopt;
    out.rawHost = host;
  }

  // A colon with nothing after it, as in "host:", is accepted and leaves the port absent.
  if (!portText.isEmpty()) {
    if (!digitsPattern.match(portText).hasMatch()) return std::nullopt;
    // Stops before the last digit, so "00080" becomes "80" and "000" becomes "0".
    qsizetype firstNonZero = 0;
    while (firstNonZero < portText.size() - 1 && portText.at(firstNonZero) == u'0') ++firstNonZero;
    const QString digits = portText.mid(firstNonZero);
    // Nine digits fit an int; longer numbers only set the flag, so toInt cannot overflow.
    if (digits.size() >= 10) {
      out.portOverflow = true;
    } else {
      out.port = digits.toInt();
    }
  }
  return out;
}

std::optional<QString> UrlComponents::host() const {
  if (!rawHost) return std::nullopt;
  // Decoding can bring out characters that parse would have refused, so a decoded host needs
  // checking again before it goes into a URL.
  if (auto decoded = TextCodecs::removingPercentEncoding(*rawHost)) return decoded;
  return rawHost;
}

std::optional<QList<std::pair<QString, std::optional<QString>>>> UrlComponents::queryItems() const {
  if (!query) return std::nullopt;
  QList<std::pair<QString, std::optional<QString>>> items;
  for (const QString& piece : query->split(u'&')) {
    const qsizetype eq = piece.indexOf(u'=');
    const QString rawName = eq >= 0 ? piece.left(eq) : piece;
    bool undecodable = false;
    // A name that cannot be decoded is kept raw, while such a value becomes absent. "a&b=" gives
    // "a" without a value and "b" with an empty one.
    const QString name = decodeQueryPart(rawName, &undecodable).value_or(rawName);
    std::optional<QString> value;
    if (eq >= 0) value = decodeQueryPart(piece.mid(eq + 1), &undecodable);
    items.append({name, value});
  }
  return items;
}

}  // namespace vantor
