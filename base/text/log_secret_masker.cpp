#include "base/text/log_secret_masker.h"

#include <QRegularExpression>

#include "base/text/ecma_space.h"

namespace vantor {

namespace {

const QString kHidden = QStringLiteral("〈已隐去〉");

// A link runs to the next space, quote, angle bracket, or piece of Chinese
// punctuation that closes a phrase (so "（<link>），" keeps its sentence).
const QString kLinkBody = QStringLiteral("[^") + kEcmaSpaceClass.mid(1, kEcmaSpaceClass.size() - 2).toString() +
                          QStringLiteral("\"'<>`，。；）】」』、〈]*");

const QRegularExpression& linkPattern() {
  static const QRegularExpression re(QStringLiteral("(?<![A-Za-z0-9+.\\-])([A-Za-z][A-Za-z0-9+.\\-]*)://(") + kLinkBody +
                                     u')');
  return re;
}

const QRegularExpression& bearerPattern() {
  static const QRegularExpression re(QStringLiteral("\\b(bearer)[ \\t]+(?!〈)[^\\s\"',;]+"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// A secret member in any of the spellings that reach a log: JSON
// ("password": "x"), JSON inside a JSON string (\"password\":\"x\"),
// single-quoted ('password': 'x'), YAML (password: x, as the kernel quotes a
// node in its errors) and key=value (password = x, uuid=…); the key in either
// quotes or none, its words joined by "_" or "-", any word before "password"
// or "passphrase" (obfs-password, private_key_passphrase). Groups: 1 the key's
// quote, 2 the separator, 3 to 6 the value (double-quoted, single-quoted,
// escaped-quoted, plain).
const QRegularExpression& secretMemberPattern() {
  static const QRegularExpression re(
      QStringLiteral("(?<![A-Za-z0-9_\\-])(\\\\\"|[\"']?)(?:secret|(?:[A-Za-z0-9]+[_-])*(?:password|passphrase)|uuid|"
                     "private[_-]key|pre[_-]shared[_-]key|psk|auth[_-]str|token)\\1[ \\t]*([:=])[ \\t]*"
                     "(?:\"((?:[^\"\\\\]|\\\\.)*)\"|'((?:[^'\\\\]|\\\\.|'')*)'|"
                     "\\\\\"((?:[^\\\\]|\\\\\\\\\\\\\"|\\\\\\\\|\\\\[^\"\\\\])*)\\\\\"|"
                     "(?![\"']|\\\\\")([^\\r\\n,}\\]]+))"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

// "Authorization: Basic …" and its kin: the credentials after the scheme.
const QRegularExpression& authorizationPattern() {
  static const QRegularExpression re(
      QStringLiteral("\\b((?:proxy-)?authorization[ \\t]*[:=][ \\t]*(?:(?:basic|digest|negotiate|ntlm|bearer)[ \\t]+)?+)"
                     "(?!〈)[^\\s\"',;]+"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

QString maskSecretMembers(const QString& text) {
  QString out;
  qsizetype last = 0;
  // One match at a time: a key=value pair ends before the whole plain match.
  while (true) {
    const QRegularExpressionMatch m = secretMemberPattern().match(text, last);
    if (!m.hasMatch()) break;
    int group = 6;
    for (int g = 3; g <= 5; ++g) {
      if (m.hasCaptured(g)) {
        group = g;
        break;
      }
    }
    qsizetype end = m.capturedEnd(group);
    if (group == 6 && m.captured(2) == u"=") {
      // key=value: the value ends at a blank or a separator of the list.
      const QString value = m.captured(6);
      for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u' ' || c == u'\t' || c == u';' || c == u'&') {
          end = m.capturedStart(6) + i;
          break;
        }
      }
    }
    out += QStringView(text).mid(last, m.capturedStart(group) - last);
    out += kHidden;
    last = end;
  }
  if (out.isEmpty()) return text;
  out += QStringView(text).mid(last);
  return out;
}

// Each pattern can match only where its word is: lines without any (most
// of them) are passed without running, or even compiling, a pattern.
bool mentionsSecretMember(const QString& text) {
  for (const char* word : {"secret", "pass", "uuid", "private", "shared", "psk", "auth", "token"}) {
    if (text.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
  }
  return false;
}

bool isWebScheme(const QString& scheme) {
  const QString s = scheme.toLower();
  return s == u"http" || s == u"https" || s == u"ws" || s == u"wss";
}

QString maskWebAddress(const QString& scheme, const QString& body) {
  qsizetype authorityEnd = body.size();
  for (const QChar c : {QChar(u'/'), QChar(u'?'), QChar(u'#')}) {
    const qsizetype i = body.indexOf(c);
    if (i >= 0 && i < authorityEnd) authorityEnd = i;
  }
  const QString authority = body.left(authorityEnd);
  const QString tail = body.mid(authorityEnd);
  const qsizetype at = authority.lastIndexOf(u'@');
  QString out = scheme + QStringLiteral("://");
  if (at >= 0) out += kHidden + u'@';
  out += authority.mid(at + 1);
  out += tail.isEmpty() || tail == u"/" ? tail : u'/' + kHidden;
  return out;
}

QString maskOtherLink(const QString& scheme, const QString& body) {
  const qsizetype hash = body.indexOf(u'#');
  const QString payload = hash < 0 ? body : body.left(hash);
  if (payload.isEmpty()) return scheme + QStringLiteral("://") + body;
  return scheme + QStringLiteral("://") + kHidden + (hash < 0 ? QString() : body.mid(hash));
}

}  // namespace

QString LogSecretMasker::mask(const QString& text) {
  if (!text.contains(u':') && !text.contains(u'=') && !text.contains(QStringLiteral("earer"), Qt::CaseInsensitive)) {
    return text;
  }
  QString out;
  if (text.contains(QLatin1String("://"))) {
    out.reserve(text.size());
    qsizetype last = 0;
    auto links = linkPattern().globalMatch(text);
    while (links.hasNext()) {
      const auto m = links.next();
      out += QStringView(text).mid(last, m.capturedStart() - last);
      const QString scheme = m.captured(1);
      const QString body = m.captured(2);
      out += isWebScheme(scheme) ? maskWebAddress(scheme, body) : maskOtherLink(scheme, body);
      last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
  } else {
    out = text;
  }

  if (out.contains(QLatin1String("bearer"), Qt::CaseInsensitive)) {
    out.replace(bearerPattern(), QStringLiteral("\\1 ") + kHidden);
  }
  if (out.contains(QLatin1String("authorization"), Qt::CaseInsensitive)) {
    out.replace(authorizationPattern(), QStringLiteral("\\1") + kHidden);
  }
  return mentionsSecretMember(out) ? maskSecretMembers(out) : out;
}

std::string LogSecretMasker::mask(std::string_view text) {
  const QString masked = mask(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  return masked.toStdString();
}

}  // namespace vantor
