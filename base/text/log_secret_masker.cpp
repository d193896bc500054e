#include "base/text/log_secret_masker.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

#include "base/text/ecma_space.h"

namespace vantor {

namespace {

const QString kHidden = QStringLiteral("〈已隐去〉");

// A link runs to the next space, quote, angle bracket, or piece of Chinese
// punctuation that closes a phrase (so "（<link>），" keeps its sentence).
const QString kLinkBody = QStringLiteral("[^") + kEcmaSpaceClass.mid(1, kEcmaSpaceClass.size() - 2).toString() +
                          QStringLiteral("\"'<>`，。；）】」』、〈]*");

const QRegularExpression& linkPattern() {
  static const QRegularExpression re(QStringLiteral("(?<![A-Za-z0-9+.\\-])([A-Za-z][A-Za-z0-9+.\\-]*)(://)(") +
                                     kLinkBody + u')');
  return re;
}

// The same link percent-encoded once or twice, as a query carries it
// ("url=vless%3A%2F%2F…").
const QRegularExpression& encodedLinkPattern() {
  static const QRegularExpression re(
      QStringLiteral("(?<![A-Za-z0-9+.\\-])([A-Za-z][A-Za-z0-9+.\\-]*)(%(?:25)?3A%(?:25)?2F%(?:25)?2F)(") + kLinkBody +
          u')',
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

const QRegularExpression& bearerPattern() {
  static const QRegularExpression re(QStringLiteral("\\b(bearer)[ \\t]+(?!〈)[^\\s\"',;]+"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// The key of a secret member in any of the spellings that reach a log: JSON
// ("password": "x"), JSON inside a JSON string once or more
// (\"password\":\"x\", \\\"password\\\":\\\"x\\\"), single-quoted
// ('password': 'x'), YAML (password: x, as the kernel quotes a node in its
// errors) and key=value (password = x, uuid=…); the key in either quotes or
// none, its words joined by "_" or "-", any word before "password" or
// "passphrase" (obfs-password, private_key_passphrase). "id" (vmess) counts
// only quoted. Groups: 1 the key's quote, 2 the separator; the value that
// follows is found by valueAfter.
const QRegularExpression& secretKeyPattern() {
  static const QRegularExpression re(
      QStringLiteral(R"((?<![A-Za-z0-9_\-])(\\+"|["']?)(?:secret|(?:[A-Za-z0-9]+[_-])*(?:password|passphrase)|uuid|)"
                     R"(private[_-]key|pre[_-]shared[_-]key|psk|auth[_-]str|token|pass|auth|(?<=["'])id)\1[ \t]*([:=])[ \t]*)"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

struct Span {
  qsizetype start = 0;
  qsizetype end = 0;
};

// A value quoted by `run` backslashes and a quote (JSON nested `run`-deep is
// quoted by 2^depth - 1): it ends at the first quote whose backslashes, less
// the delimiter's own, are an even count of escaped backslashes at that depth.
std::optional<Span> quotedValue(const QString& text, qsizetype open, qsizetype run) {
  const qsizetype start = open + run + 1;
  for (qsizetype i = start; i < text.size(); ++i) {
    if (text.at(i) != u'"') continue;
    qsizetype backslashes = 0;
    while (i - backslashes - 1 >= start && text.at(i - backslashes - 1) == u'\\') ++backslashes;
    if (backslashes >= run && (backslashes - run) % (2 * (run + 1)) == 0) return Span{start, i - run};
  }
  return std::nullopt;
}

std::optional<Span> singleQuotedValue(const QString& text, qsizetype open) {
  for (qsizetype i = open + 1; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == u'\\') {
      ++i;
    } else if (c == u'\'') {
      if (i + 1 < text.size() && text.at(i + 1) == u'\'') {
        ++i;
        continue;
      }
      return Span{open + 1, i};
    }
  }
  return std::nullopt;
}

bool isLineBreak(QChar c) { return c == u'\n' || c == u'\r'; }

// The value after a secret key's separator at `at`: quoted in any depth of
// JSON, single-quoted, or plain to the end of its line or list item. After a
// colon the value may stand on the next line (pretty JSON, YAML).
std::optional<Span> valueAfter(const QString& text, qsizetype at, bool equals) {
  if (!equals && at < text.size() && isLineBreak(text.at(at))) {
    if (text.at(at) == u'\r' && at + 1 < text.size() && text.at(at + 1) == u'\n') ++at;
    ++at;
    while (at < text.size() && (text.at(at) == u' ' || text.at(at) == u'\t')) ++at;
  }
  if (at >= text.size()) return std::nullopt;
  qsizetype run = 0;
  while (at + run < text.size() && text.at(at + run) == u'\\') ++run;
  if (at + run < text.size() && text.at(at + run) == u'"') {
    // Unclosed: everything to the line's end is the value.
    if (const auto span = quotedValue(text, at, run)) return span;
  } else if (run == 0 && text.at(at) == u'\'') {
    if (const auto span = singleQuotedValue(text, at)) return span;
  } else if (run > 0 || text.at(at) == u'{' || text.at(at) == u'[') {
    // An object or list holds its own members; a lone backslash is no value.
    return std::nullopt;
  }
  qsizetype end = at;
  while (end < text.size()) {
    const QChar c = text.at(end);
    if (isLineBreak(c) || c == u',' || c == u'}' || c == u']') break;
    // key=value: the value ends at a blank or a separator of the list.
    if (equals && (c == u' ' || c == u'\t' || c == u';' || c == u'&')) break;
    ++end;
  }
  if (end == at) return std::nullopt;
  return Span{at, end};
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
  qsizetype from = 0;
  while (true) {
    const QRegularExpressionMatch m = secretKeyPattern().match(text, from);
    if (!m.hasMatch()) break;
    const std::optional<Span> value = valueAfter(text, m.capturedEnd(), m.captured(2) == u"=");
    if (!value) {
      from = m.capturedEnd();
      continue;
    }
    out += QStringView(text).mid(last, value->start - last);
    out += kHidden;
    last = value->end;
    from = std::max(value->end, m.capturedEnd());
  }
  if (last == 0) return text;
  out += QStringView(text).mid(last);
  return out;
}

// Each pattern can match only where its word is: lines without any (most
// of them) are passed without running, or even compiling, a pattern.
bool mentionsSecretMember(const QString& text) {
  for (const char* word : {"secret", "pass", "uuid", "private", "shared", "psk", "auth", "token", "id\"", "id'", "id\\"}) {
    if (text.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
  }
  return false;
}

bool isWebScheme(const QString& scheme) {
  const QString s = scheme.toLower();
  return s == u"http" || s == u"https" || s == u"ws" || s == u"wss";
}

// How a link's separators are written: as they are, or percent-encoded
// once or twice (a link carried in another link's query).
struct LinkSpelling {
  QString slash;
  QString query;
  QString hash;
  QString at;
};

LinkSpelling spellingOf(const QString& separator) {
  if (separator == u"://") return {QStringLiteral("/"), QStringLiteral("?"), QStringLiteral("#"), QStringLiteral("@")};
  const QString percent = separator.startsWith(QLatin1String("%25")) ? QStringLiteral("%25") : QStringLiteral("%");
  return {percent + QStringLiteral("2F"), percent + QStringLiteral("3F"), percent + QStringLiteral("23"),
          percent + QStringLiteral("40")};
}

qsizetype findSeparator(const QString& body, const QString& separator) {
  return body.indexOf(separator, 0, Qt::CaseInsensitive);
}

QString maskWebAddress(const QString& head, const QString& body, const LinkSpelling& spelling) {
  qsizetype authorityEnd = body.size();
  for (const QString* separator : {&spelling.slash, &spelling.query, &spelling.hash}) {
    const qsizetype i = findSeparator(body, *separator);
    if (i >= 0 && i < authorityEnd) authorityEnd = i;
  }
  const QString authority = body.left(authorityEnd);
  const QString tail = body.mid(authorityEnd);
  const qsizetype at = authority.lastIndexOf(spelling.at, -1, Qt::CaseInsensitive);
  QString out = head;
  if (at >= 0) out += kHidden + spelling.at;
  out += at >= 0 ? authority.mid(at + spelling.at.size()) : authority;
  out += tail.isEmpty() || tail.compare(spelling.slash, Qt::CaseInsensitive) == 0 ? tail : spelling.slash + kHidden;
  return out;
}

QString maskOtherLink(const QString& head, const QString& body, const LinkSpelling& spelling) {
  const qsizetype hash = findSeparator(body, spelling.hash);
  const QString payload = hash < 0 ? body : body.left(hash);
  if (payload.isEmpty()) return head + body;
  return head + kHidden + (hash < 0 ? QString() : body.mid(hash));
}

// Replaces every match of `pattern` (groups: 1 scheme, 2 separator, 3 body).
QString maskLinks(const QString& text, const QRegularExpression& pattern) {
  QString out;
  out.reserve(text.size());
  qsizetype last = 0;
  auto links = pattern.globalMatch(text);
  while (links.hasNext()) {
    const auto m = links.next();
    out += QStringView(text).mid(last, m.capturedStart() - last);
    const QString scheme = m.captured(1);
    const QString head = scheme + m.captured(2);
    const LinkSpelling spelling = spellingOf(m.captured(2));
    out += isWebScheme(scheme) ? maskWebAddress(head, m.captured(3), spelling)
                               : maskOtherLink(head, m.captured(3), spelling);
    last = m.capturedEnd();
  }
  if (last == 0) return text;
  out += QStringView(text).mid(last);
  return out;
}

bool mentionsEncodedLink(const QString& text) { return text.contains(QLatin1String("%3A"), Qt::CaseInsensitive) ||
                                                       text.contains(QLatin1String("%253A"), Qt::CaseInsensitive); }

}  // namespace

QString LogSecretMasker::mask(const QString& text) {
  const bool encodedLinks = mentionsEncodedLink(text);
  if (!text.contains(u':') && !text.contains(u'=') && !encodedLinks &&
      !text.contains(QStringLiteral("earer"), Qt::CaseInsensitive)) {
    return text;
  }
  QString out = text.contains(QLatin1String("://")) ? maskLinks(text, linkPattern()) : text;
  if (encodedLinks) out = maskLinks(out, encodedLinkPattern());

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
