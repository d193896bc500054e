#include "base/text/log_secret_masker.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <vector>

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
  static const QRegularExpression re(QStringLiteral("\\b(bearer)[ \\t]+(?!〈)(?:[^\\s\"',;\\\\]++|\\\\++(?!\"))+"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// The words of the keys: those of most logs, and the rarer ones found by a
// second walk over the texts that mention them (each alternative costs every
// position of every text that is searched).
const QString& commonSecretWords() {
  static const QString words = QStringLiteral(
      R"((?:secret|(?:[A-Za-z0-9]+[_-])*(?:password|passphrase|passwd|pwd)|uuid|private[_-]key|)"
      R"(pre[_-]shared[_-]key|psk|auth[_-]str|token|pass|auth))");
  return words;
}

// The key of a secret member in any of the spellings that reach a log: JSON
// ("password": "x"), JSON inside a JSON string once or more
// (\"password\":\"x\", \\\"password\\\":\\\"x\\\"), single-quoted
// ('password': 'x'), YAML (password: x, as the kernel quotes a node in its
// errors), key=value (password = x, uuid=…) and a command line's switch
// (--password=x, or --password x as a shell spells it, or an argument list
// written as a list: ["--password","x"], ['--password', 'x'], also inside a
// JSON string, its items also on lines of their own, there written "\n");
// key=value also percent-encoded once or twice in a query or form body
// (password%3Dx, a key after %26); the key in either quotes or none, its words
// joined by "_" or "-", any word before "password", "passphrase", "passwd" or
// "pwd" (obfs-password, private_key_passphrase), an API key, an OAuth token or
// client secret, a cookie header. "id" (vmess) counts only quoted. Groups: 1
// the key's quote, 2 the separator (none for a switch's blank or a list's
// comma), 3 a listed switch's quote; the value that follows is found by
// valueAfter. A quote's backslashes are taken from the first of their run
// only: tried from inside a run, they would be counted again at every one of
// its positions.
QRegularExpression keyPattern(const QString& words, const QString& before, const QString& separator) {
  static const QString quote = QStringLiteral(R"((?<!\\)\\*+"|')");
  // Blanks between a listed switch and its value, line breaks also escaped.
  static const QString gap = QStringLiteral(R"((?:[ \t\r\n]|\\++[nrt])*)");
  return QRegularExpression(
      before + QStringLiteral(R"((?:()") + quote + QStringLiteral(R"(|)(?:--?)?(?:)") + words +
          QStringLiteral(R"(|(?<=["'])id)\1[ \t]*()") + separator + QStringLiteral(R"()[ \t]*|--?)") + words +
          QStringLiteral(R"([ \t]+(?=\S)|()") + quote + QStringLiteral(R"()--?)") + words + QStringLiteral(R"(\3)") + gap +
          u',' + gap + QStringLiteral(R"((?=\3)))"),
      QRegularExpression::CaseInsensitiveOption);
}

const QRegularExpression& secretKeyPattern() {
  static const QRegularExpression re =
      keyPattern(commonSecretWords(), QStringLiteral(R"((?<![A-Za-z0-9_\-]))"), QStringLiteral("[:=]"));
  return re;
}

// API keys, OAuth tokens and client secrets, secret keys, cookie headers, and
// every key also percent-encoded once or twice in a query or form body
// (password%3Dx, after "%26").
const QRegularExpression& rareSecretKeyPattern() {
  static const QRegularExpression re = keyPattern(
      QStringLiteral(R"((?:secret[_-]?key|(?:access|refresh)[_-]?token|(?:x[_-])?api[_-]?key|client[_-]?secret|)"
                     R"((?:set-)?cookie|)") +
          commonSecretWords() + u')',
      QStringLiteral(R"((?:(?<![A-Za-z0-9_\-])|(?<=%[0-9A-Fa-f]{2})))"), QStringLiteral("[:=]|%(?:25)?3D"));
  return re;
}

// How a key is joined to its value.
enum class Separator { colon, equals, percentEquals };

struct Span {
  qsizetype start = 0;
  qsizetype end = 0;
};

bool isLineBreak(QChar c) { return c == u'\n' || c == u'\r'; }
bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

qsizetype lineEnd(const QString& text, qsizetype at) {
  while (at < text.size() && !isLineBreak(text.at(at))) ++at;
  return at;
}

qsizetype nextLineStart(const QString& text, qsizetype at) {
  at = lineEnd(text, at);
  if (at < text.size() && text.at(at) == u'\r') ++at;
  if (at < text.size() && text.at(at) == u'\n') ++at;
  return at;
}

// A value quoted by `run` backslashes and a quote (JSON nested `run`-deep is
// quoted by 2^depth - 1): it ends at the first quote whose backslashes, less
// the delimiter's own, are an even count of escaped backslashes at that depth.
// A quoted value never spans lines: unclosed, it runs to its line's end.
Span quotedValue(const QString& text, qsizetype open, qsizetype run) {
  const qsizetype start = open + run + 1;
  for (qsizetype i = start; i < text.size() && !isLineBreak(text.at(i)); ++i) {
    if (text.at(i) != u'"') continue;
    qsizetype backslashes = 0;
    while (i - backslashes - 1 >= start && text.at(i - backslashes - 1) == u'\\') ++backslashes;
    if (backslashes >= run && (backslashes - run) % (2 * (run + 1)) == 0) return Span{start, i - run};
  }
  return Span{start, lineEnd(text, start)};
}

Span singleQuotedValue(const QString& text, qsizetype open) {
  for (qsizetype i = open + 1; i < text.size() && !isLineBreak(text.at(i)); ++i) {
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
  return Span{open + 1, lineEnd(text, open + 1)};
}

// A YAML block indicator ("|", ">-", "|2+") alone at the end of its line.
bool isBlockIndicator(const QString& text, qsizetype at) {
  if (at >= text.size() || (text.at(at) != u'|' && text.at(at) != u'>')) return false;
  qsizetype i = at + 1;
  while (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-' || (text.at(i) >= u'1' && text.at(i) <= u'9'))) ++i;
  while (i < text.size() && isBlank(text.at(i))) ++i;
  return i >= text.size() || isLineBreak(text.at(i)) || text.at(i) == u'#';
}

qsizetype indentOf(const QString& text, qsizetype lineStart) {
  qsizetype i = lineStart;
  while (i < text.size() && isBlank(text.at(i))) ++i;
  return i - lineStart;
}

// The lines of a block value: every line after the key's that is blank or
// indented deeper than the key's line.
void blockValue(const QString& text, qsizetype keyLineStart, qsizetype at, std::vector<Span>& spans) {
  const qsizetype keyIndent = indentOf(text, keyLineStart);
  for (qsizetype line = nextLineStart(text, at); line < text.size();) {
    const qsizetype indent = indentOf(text, line);
    const qsizetype end = lineEnd(text, line + indent);
    if (end > line + indent) {
      if (indent <= keyIndent) return;
      spans.push_back(Span{line + indent, end});
    }
    line = nextLineStart(text, end);
  }
}

// A plain value: to the end of its line or list item; after "=" also to a blank
// or a separator of a key=value list, percent-encoded ("%26") after "%3D".
// Trailing blanks stay.
std::optional<Span> plainValue(const QString& text, qsizetype at, Separator separator) {
  const bool equals = separator != Separator::colon;
  const QStringView rest(text);
  qsizetype end = at;
  while (end < text.size()) {
    const QChar c = text.at(end);
    if (isLineBreak(c) || c == u',' || c == u'}' || c == u']') break;
    if (equals && (isBlank(c) || c == u';' || c == u'&')) break;
    if (separator == Separator::percentEquals && c == u'%' &&
        (rest.mid(end, 3).compare(u"%26", Qt::CaseInsensitive) == 0 ||
         rest.mid(end, 5).compare(u"%2526", Qt::CaseInsensitive) == 0)) {
      break;
    }
    ++end;
  }
  while (end > at && isBlank(text.at(end - 1))) --end;
  if (end == at) return std::nullopt;
  return Span{at, end};
}

qsizetype backslashRun(const QString& text, qsizetype at) {
  qsizetype run = 0;
  while (at + run < text.size() && text.at(at + run) == u'\\') ++run;
  return run;
}

// The length of a line break or tab written as an escape inside a JSON string
// ("\n", or "\\n" one string deeper) at `at`, or 0.
qsizetype escapedBlank(const QString& text, qsizetype at) {
  const qsizetype run = backslashRun(text, at);
  if (run == 0 || at + run >= text.size()) return 0;
  const QChar c = text.at(at + run);
  return c == u'n' || c == u'r' || c == u't' ? run + 1 : 0;
}

// Past blanks and line breaks, also escaped ones (a pretty-printed document
// inside a JSON string).
qsizetype afterBlanks(const QString& text, qsizetype at) {
  while (at < text.size()) {
    if (isBlank(text.at(at)) || isLineBreak(text.at(at))) {
      ++at;
    } else if (const qsizetype escape = escapedBlank(text, at)) {
      at += escape;
    } else {
      break;
    }
  }
  return at;
}

// The items of a list value (JSON or YAML flow), each hidden; a nested object
// or list ends the walk (an object holds its own members). Items may stand on
// lines of their own.
void listValue(const QString& text, qsizetype open, std::vector<Span>& spans) {
  qsizetype i = open + 1;
  while (true) {
    i = afterBlanks(text, i);
    if (i >= text.size() || text.at(i) == u']' || text.at(i) == u'{' || text.at(i) == u'[') return;
    const qsizetype run = backslashRun(text, i);
    qsizetype after = 0;
    if (i + run < text.size() && text.at(i + run) == u'"') {
      const Span item = quotedValue(text, i, run);
      spans.push_back(item);
      after = std::min(item.end + run + 1, text.size());
    } else if (run == 0 && text.at(i) == u'\'') {
      const Span item = singleQuotedValue(text, i);
      spans.push_back(item);
      after = std::min(item.end + 1, text.size());
    } else if (const std::optional<Span> item = plainValue(text, i, Separator::colon)) {
      spans.push_back(*item);
      after = item->end;
    } else {
      return;
    }
    while (after < text.size() && isBlank(text.at(after))) ++after;
    if (after >= text.size() || text.at(after) != u',') return;
    i = after + 1;
  }
}

// The parts of the value after a secret key's separator at `at`: quoted in any
// depth of JSON, single-quoted, a list of such, a YAML block, or plain to the
// end of its line or list item. After a colon the value may stand on the next
// line (pretty JSON, YAML). No part holds a line break.
void valueAfter(const QString& text, qsizetype keyLineStart, qsizetype at, Separator separator, bool keyEscaped,
                std::vector<Span>& spans) {
  const bool equals = separator != Separator::colon;
  if (!equals && at < text.size() && isLineBreak(text.at(at))) {
    at = nextLineStart(text, at);
    while (at < text.size() && isBlank(text.at(at))) ++at;
  } else if (!equals && keyEscaped && escapedBlank(text, at) > 0) {
    // A key inside a JSON string, its value on the next line there.
    at = afterBlanks(text, at);
  }
  if (at >= text.size()) return;
  const qsizetype run = backslashRun(text, at);
  const QChar first = at + run < text.size() ? text.at(at + run) : QChar();
  if (first == u'"') {
    spans.push_back(quotedValue(text, at, run));
  } else if (run > 0 || first == u'{') {
    // An object holds its own members; a lone backslash is no value.
  } else if (first == u'\'') {
    spans.push_back(singleQuotedValue(text, at));
  } else if (first == u'[') {
    listValue(text, at, spans);
  } else if (!equals && isBlockIndicator(text, at)) {
    blockValue(text, keyLineStart, at, spans);
  } else if (const std::optional<Span> value = plainValue(text, at, separator)) {
    spans.push_back(*value);
  }
}

// "Authorization: Basic …" and its kin: the credentials after the scheme.
const QRegularExpression& authorizationPattern() {
  static const QRegularExpression re(
      QStringLiteral("\\b((?:proxy-)?authorization(?:\\\\*\"|')?[ \\t]*[:=][ \\t]*(?:\\\\*\"|')?"
                     "(?:(?:basic|digest|negotiate|ntlm|bearer)[ \\t]+)?+)(?!〈)(?:[^\\s\"',;\\\\]++|\\\\++(?!\"))+"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

// One walk over the keys: the next key is looked for after the value hidden
// last, so a hidden value is never searched for keys. The text holds no lone
// surrogate (mask replaced them, and hiding cuts no pair), so no search checks
// it: a check reads the rest of the text, once per key.
QString maskSecretMembers(const QString& text, const QRegularExpression& pattern) {
  QString out;
  qsizetype last = 0;
  std::vector<Span> spans;
  // The start of the line holding the key, found on the way forward.
  qsizetype lineStart = 0;
  qsizetype scanned = 0;
  for (qsizetype from = 0; from < text.size();) {
    const QRegularExpressionMatch m = pattern.match(text, from, QRegularExpression::NormalMatch,
                                                                QRegularExpression::DontCheckSubjectStringMatchOption);
    if (!m.hasMatch()) break;
    from = m.capturedEnd();
    for (; scanned < m.capturedStart(); ++scanned) {
      if (isLineBreak(text.at(scanned))) lineStart = scanned + 1;
    }
    spans.clear();
    // A switch's value ends at a blank, as a key=value one does.
    const QStringView separator = m.capturedView(2);
    valueAfter(text, lineStart, m.capturedEnd(),
               separator == u":"   ? Separator::colon
               : separator.size() > 1 ? Separator::percentEquals
                                      : Separator::equals,
               m.capturedView(1).startsWith(u'\\'), spans);
    for (const Span& span : spans) {
      if (span.start < last || span.end <= span.start) continue;
      out += QStringView(text).mid(last, span.start - last);
      out += kHidden;
      last = span.end;
    }
    from = std::max(from, last);
  }
  if (last == 0) return text;
  out += QStringView(text).mid(last);
  return out;
}

// Each pattern can match only where its word is: lines without any (most
// of them) are passed without running, or even compiling, a pattern.
bool mentionsSecretMember(const QString& text) {
  for (const char* word :
       {"secret", "pass", "pwd", "uuid", "private", "shared", "psk", "auth", "token", "id\"", "id'", "id\\"}) {
    if (text.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
  }
  return false;
}

// One search for all of the rarer words, not one a word: most texts hold none.
bool mentionsRareSecretMember(const QString& text) {
  static const QRegularExpression words(QStringLiteral("api|access|refresh|client|cookie|secret[_-]?key|%(?:25)?3D"),
                                        QRegularExpression::CaseInsensitiveOption);
  return words.match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption)
      .hasMatch();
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

namespace {

// The patterns find nothing at all in a text holding a lone surrogate (a cut
// through a pair): such a unit is replaced first.
QString withoutLoneSurrogates(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (!c.isSurrogate()) continue;
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      ++i;
      continue;
    }
    if (out.isNull()) out = text;
    out[i] = QChar(QChar::ReplacementCharacter);
  }
  return out.isNull() ? text : out;
}

}  // namespace

QString LogSecretMasker::mask(const QString& input) {
  const QString text = withoutLoneSurrogates(input);
  const bool encodedLinks = mentionsEncodedLink(text);
  if (!text.contains(u':') && !text.contains(u'=') && !text.contains(u'-') && !encodedLinks &&
      !text.contains(QStringLiteral("earer"), Qt::CaseInsensitive) && !text.contains(QLatin1String("3D"), Qt::CaseInsensitive)) {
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
  if (mentionsSecretMember(out)) out = maskSecretMembers(out, secretKeyPattern());
  return mentionsRareSecretMember(out) ? maskSecretMembers(out, rareSecretKeyPattern()) : out;
}

QString LogSecretMasker::maskHead(const QString& text, qsizetype maxUnits, bool* cut) {
  constexpr qsizetype kLineReach = 65536;
  qsizetype end = std::max<qsizetype>(maxUnits, 0);
  const qsizetype reach = std::min(text.size(), end + kLineReach);
  while (end < reach && !isLineBreak(text.at(end))) ++end;
  end = std::min(end, text.size());
  *cut = end < text.size();
  return mask(*cut ? text.left(end) : text);
}

QString LogSecretMasker::maskTail(const QString& text, qsizetype maxUnits) {
  constexpr qsizetype kContextReach = 65536;
  if (text.size() <= maxUnits) return mask(text);
  qsizetype cut = text.size() - std::max<qsizetype>(maxUnits, 0);
  if (cut < text.size() && text.at(cut).isLowSurrogate()) ++cut;
  // The context starts at a line's start, looked for no further back than twice the reach.
  const qsizetype floor = std::max<qsizetype>(0, cut - 2 * kContextReach);
  qsizetype from = std::max<qsizetype>(0, cut - kContextReach);
  while (from > floor && !isLineBreak(text.at(from - 1))) --from;
  qsizetype cutLine = cut;
  while (cutLine > from && !isLineBreak(text.at(cutLine - 1))) --cutLine;
  const qsizetype cutLineEnd = lineEnd(text, cut);
  const QString masked = mask(text.mid(from));
  // Masking keeps every line break: the cut's line is the one after as many.
  qsizetype at = 0;
  for (qsizetype i = from; i < cutLine; ++i) {
    if (!isLineBreak(text.at(i))) continue;
    while (at < masked.size() && !isLineBreak(masked.at(at))) ++at;
    ++at;
  }
  const qsizetype maskedLineEnd = lineEnd(masked, at);
  qsizetype start = std::max(at, maskedLineEnd - (cutLineEnd - cut));
  if (start < masked.size() && masked.at(start).isLowSurrogate()) ++start;
  return masked.mid(start);
}

std::string LogSecretMasker::mask(std::string_view text) {
  const QString masked = mask(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  return masked.toStdString();
}

}  // namespace vantor
