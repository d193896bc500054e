/*
 * Classifies, trims, splits and measures text by fixed Unicode sets and by grapheme clusters.
 * Trimming and line splitting work on UTF-16 units, the character search on whole code points, and
 * the length and prefix functions on clusters. Positions and counts from one group therefore do
 * not carry over to another.
 */
#include "core/model/apple_text.h"

#include <QTextBoundaryFinder>

namespace vantor {

bool AppleText::isWhitespace(char32_t c) {
  // The range up to 0x200B takes in the zero width space, which isCharacterWhitespace leaves out
  // again.
  return c == 0x0009 || c == 0x0020 || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool AppleText::isWhitespaceOrNewline(char32_t c) {
  return isWhitespace(c) || (c >= 0x000A && c <= 0x000D) || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

bool AppleText::isCharacterWhitespace(char32_t c) { return c != 0x200B && isWhitespaceOrNewline(c); }

namespace {

// Testing single UTF-16 units is enough, because both classes used here lie below 0x10000 and
// contain no surrogates. Text made up entirely of class members leaves start equal to end and
// gives an empty string.
template <typename Pred>
QString trimWith(const QString& text, Pred inClass) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && inClass(text.at(start).unicode())) ++start;
  while (end > start && inClass(text.at(end - 1).unicode())) --end;
  if (start == 0 && end == text.size()) return text;
  return text.mid(start, end - start);
}

// The same set as the newline part of isWhitespaceOrNewline; the two should change together.
bool isLineBreak(char16_t u) {
  return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

}  // namespace

QString AppleText::trimWhitespacesAndNewlines(const QString& text) {
  return trimWith(text, [](char16_t u) { return isWhitespaceOrNewline(u); });
}

QString AppleText::trimWhitespaces(const QString& text) {
  return trimWith(text, [](char16_t u) { return isWhitespace(u); });
}

bool AppleText::containsWhere(const QString& text, const std::function<bool(char32_t)>& predicate) {
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    char32_t c = text.at(i).unicode();
    // Joins a surrogate pair into one code point, so the predicate sees the real character. An
    // unpaired surrogate is passed on as it is.
    if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
      ++i;
    }
    if (predicate(c)) return true;
  }
  return false;
}

bool AppleText::hasControlOrFormatCharacter(const QString& text) {
  return containsWhere(text, [](char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
  });
}

QStringList AppleText::splitLines(const QString& text) {
  QStringList lines;
  qsizetype lineStart = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = text.at(i).unicode();
    if (!isLineBreak(u)) continue;
    lines.append(text.mid(lineStart, i - lineStart));
    // Treats CR LF as one break. "a\r\nb\n" gives "a", "b" and an empty last line, and empty text
    // gives one empty line.
    if (u == 0x000D && i + 1 < n && text.at(i + 1).unicode() == 0x000A) ++i;
    lineStart = i + 1;
  }
  lines.append(text.mid(lineStart));
  return lines;
}

qsizetype AppleText::graphemeLength(const QString& text) {
  if (text.isEmpty()) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  // The finder starts at position 0, so each boundary it reaches is the end of one cluster.
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

QString AppleText::graphemePrefix(const QString& text, qsizetype n) {
  if (n <= 0) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  qsizetype pos = 0;
  while (count < n) {
    const qsizetype next = finder.toNextBoundary();
    // Fewer than n clusters: the text is already short enough and is returned whole.
    if (next == -1) return text;
    pos = next;
    ++count;
  }
  // The cut falls on a cluster boundary. For "e", a combining accent and "x" with n = 1, pos is 2,
  // so the accent stays with its letter.
  return pos >= text.size() ? text : text.left(pos);
}

}  // namespace vantor
