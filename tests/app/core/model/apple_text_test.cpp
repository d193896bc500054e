/*
 * Pins down how AppleText splits lines, trims, classifies characters and measures text in grapheme
 * clusters. The cases centre on Unicode characters where the character classes disagree or where
 * one visible character takes several code units.
 */
#include <gtest/gtest.h>

#include "core/model/apple_text.h"

using vantor::AppleText;

TEST(AppleText, SplitLines) {
  // Separators divide the text, so n of them give n + 1 lines, and an empty text gives one empty
  // line. "\r\n" counts as one separator: "\n\r\n" holds two and gives three lines.
  const std::pair<QString, QStringList> cases[] = {
      {"", {""}},
      {"a\r\nb", {"a", "b"}},
      {"a\n", {"a", ""}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\vb\fc", {"a", "b", "c"}},
      {QString("a") + QChar(0x2028) + "b" + QChar(0x0085) + "c" + QChar(0x2029), {"a", "b", "c", ""}},
      {"\n\r\n", {"", "", ""}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(AppleText::splitLines(text), lines) << text.toStdString();
}

TEST(AppleText, TrimmingClasses) {
  const QString zwsp(QChar(0x200B));
  const QString ideographic(QChar(0x3000));
  EXPECT_EQ(AppleText::trimWhitespaces(" a\n"), "a\n");
  EXPECT_EQ(AppleText::trimWhitespacesAndNewlines(" a\n"), "a");
  EXPECT_EQ(AppleText::trimWhitespaces(zwsp + "a" + ideographic), "a");
  EXPECT_EQ(AppleText::trimWhitespacesAndNewlines(zwsp + "\r\n" + QChar(0x85) + "a"), "a");
  EXPECT_EQ(AppleText::trimWhitespacesAndNewlines("   "), "");
  // U+FEFF is not in the trimmed set, although it is as invisible as U+200B, which is.
  EXPECT_EQ(AppleText::trimWhitespacesAndNewlines(QString(QChar(0xFEFF)) + "a"), QString(QChar(0xFEFF)) + "a");
  EXPECT_TRUE(AppleText::isWhitespace(0x200B));
  EXPECT_TRUE(AppleText::isWhitespaceOrNewline(0x200B));
  EXPECT_FALSE(AppleText::isCharacterWhitespace(0x200B));
  EXPECT_FALSE(AppleText::isWhitespace(0x000A));
  EXPECT_TRUE(AppleText::isCharacterWhitespace(0x0085));
  // Nothing cut: the very same text comes back.
  const QString untouched = QString::fromUtf8("keep");
  EXPECT_TRUE(AppleText::trimWhitespacesAndNewlines(untouched).isSharedWith(untouched));
}

TEST(AppleText, ControlAndFormatCharacters) {
  EXPECT_TRUE(AppleText::hasControlOrFormatCharacter(QString("a") + QChar(0x200E)));  // Cf
  EXPECT_TRUE(AppleText::hasControlOrFormatCharacter("a\x01"));
  EXPECT_FALSE(AppleText::hasControlOrFormatCharacter("plain 文字"));
  // QString stores U+1F600 as two surrogates; the predicate must receive them joined as one code
  // point.
  EXPECT_TRUE(AppleText::containsWhere(QString::fromUtf8("a\xF0\x9F\x98\x80"), [](char32_t c) { return c == 0x1F600; }));
}

TEST(AppleText, GraphemeClusters) {
  const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0");  // HK regional indicators
  const QString accented = QString::fromUtf8("e\xCC\x81");
  EXPECT_EQ(AppleText::graphemeLength(flag), 1);
  EXPECT_EQ(AppleText::graphemeLength(accented), 1);
  // The flag's two code points form one cluster, and "HK 01" adds five.
  EXPECT_EQ(AppleText::graphemeLength(flag + "HK 01"), 6);
  EXPECT_EQ(AppleText::graphemeLength(""), 0);
  EXPECT_EQ(AppleText::graphemePrefix(flag + "ab", 1), flag);
  EXPECT_EQ(AppleText::graphemePrefix(accented + "x", 1), accented);
  // A count beyond the end returns the whole text.
  EXPECT_EQ(AppleText::graphemePrefix("ab", 5), "ab");
  EXPECT_EQ(AppleText::graphemePrefix("ab", 0), "");
}
