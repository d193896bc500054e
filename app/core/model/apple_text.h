#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace vantor {

// Stateless text rules used everywhere instead of the platform's trimming,
// so names, headers and rule values are cut and counted the same way.
// Lengths a user sees are grapheme clusters, never code units.
class AppleText final {
 public:
  AppleText() = delete;

  // 0009, 0020, 00A0, 1680, 2000-200B, 202F, 205F, 3000 (no line breaks).
  static bool isWhitespace(char32_t c);
  // isWhitespace plus 000A-000D, 0085, 2028, 2029.
  static bool isWhitespaceOrNewline(char32_t c);
  // Like isWhitespaceOrNewline but without U+200B.
  static bool isCharacterWhitespace(char32_t c);

  // Both return the same text (shared, no copy) when nothing is cut.
  static QString trimWhitespacesAndNewlines(const QString& text);
  static QString trimWhitespaces(const QString& text);

  static bool containsWhere(const QString& text, const std::function<bool(char32_t)>& predicate);
  // A character of the general category Cc or Cf.
  static bool hasControlOrFormatCharacter(const QString& text);

  // Lines split at 000A-000D, 0085, 2028, 2029 (CR LF is one break); the rest
  // after the last break is the last line, even when empty.
  static QStringList splitLines(const QString& text);

  static qsizetype graphemeLength(const QString& text);
  // The first n grapheme clusters (the whole text when it has fewer).
  static QString graphemePrefix(const QString& text, qsizetype n);
};

}  // namespace vantor
