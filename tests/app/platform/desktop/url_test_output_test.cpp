#include <gtest/gtest.h>

#include "platform/desktop/kernel_output_text.h"
#include "platform/desktop/kernel_process.h"
#include "platform/desktop/url_test_output.h"
#include "support/deep_json.h"
#include "support/secret_spellings.h"

namespace vantor::test {
namespace {

TEST(UrlTestOutput, ReadsResultLinesAndSkipsWhatDoesNotFit) {
  UrlTestOutput out;
  for (const char* line : {
           "",
           "starting url test",
           "[1,2]",
           R"({"node":"a","delay":120.6})",
           R"(  {"node":"b","delay":-1,"reason":"socks5: authentication failed"}  )",
           R"({"node":"","delay":5})",
           R"({"node":"c","reason":"no delay"})",
           R"({"node":"d","delay":"12"})",
           R"({"done":true,"total":3,"timeout":false})",
       }) {
    out.readLine(QString::fromUtf8(line));
  }
  out.readLine(QString::fromStdString(R"({"node":"z","delay":1,"x":)" + deepJson(kHostileDepth) + "}"));
  ASSERT_EQ(out.results().size(), 2);
  EXPECT_EQ(out.results().entries()[0], std::make_pair(QStringLiteral("a"), 121));
  EXPECT_EQ(out.results().entries()[1], std::make_pair(QStringLiteral("b"), -1));
  ASSERT_EQ(out.reasons().size(), 1);
  EXPECT_EQ(out.reasons().value(QStringLiteral("b")), QStringLiteral("socks5: authentication failed"));
  EXPECT_EQ(out.nonJsonLines(), 2);
  EXPECT_TRUE(out.sawDoneLine());
  EXPECT_EQ(out.total(), 3);
  EXPECT_FALSE(out.kernelTimeout());
}

TEST(UrlTestOutput, LaterLinesReplaceEarlierOnesInPlace) {
  UrlTestOutput out;
  out.readLine(QStringLiteral(R"({"node":"x","delay":-1,"reason":"timeout"})"));
  out.readLine(QStringLiteral(R"({"node":"y","delay":2.5})"));
  out.readLine(QStringLiteral(R"({"node":"x","delay":-0.5})"));  // halves round away from zero
  out.readLine(QStringLiteral(R"({"done":false,"node":"z","delay":7})"));  // not a closing line
  out.readLine(QStringLiteral(R"({"done":true,"total":"3","timeout":true})"));
  EXPECT_EQ(out.results().entries(),
            (QList<std::pair<QString, int>>{{QStringLiteral("x"), -1}, {QStringLiteral("y"), 3}, {QStringLiteral("z"), 7}}));
  EXPECT_EQ(out.reasons().value(QStringLiteral("x")), QStringLiteral("timeout"));  // kept
  EXPECT_EQ(out.total(), std::nullopt);
  EXPECT_TRUE(out.kernelTimeout());
}

TEST(UrlTestOutput, KeepsTheLastEightStderrLinesMasked) {
  UrlTestOutput out;
  for (int i = 1; i <= 12; ++i) {
    out.readStderrLine(QStringLiteral("  line %1  ").arg(i));
    out.readStderrLine(QStringLiteral("   "));
  }
  out.readStderrLine(QStringLiteral("dial ss://YWVzOnB3@h.example:8388#n failed"));
  QStringList expected;
  for (int i = 6; i <= 12; ++i) expected << QStringLiteral("line %1").arg(i);
  expected << QStringLiteral("dial ss://〈已隐去〉#n failed");
  EXPECT_EQ(out.stderrTail(), expected);
}

// Standard error comes a line at a time: a key on one line still hides the
// value or block on the lines after it.
TEST(UrlTestOutput, AKeyOnAnEarlierStderrLineHidesItsValue) {
  UrlTestOutput out;
  for (const char* line : {"FATAL decode outbound HK: password:", "    nextS3cret", "outbounds:", "  - uuid: |",
                           "      blockOneS3cret", "", "      blockTwoS3cret", "  - name: JP"}) {
    out.readStderrLine(QString::fromUtf8(line));
  }
  const QStringList expected{"FATAL decode outbound HK: password:", "〈已隐去〉", "outbounds:", "- uuid: |", "〈已隐去〉",
                             "〈已隐去〉", "- name: JP"};
  EXPECT_EQ(out.stderrTail(), expected);
  // A long line is cut before it is masked, and still masked where it is cut.
  out.readStderrLine(QStringLiteral("password:"));
  out.readStderrLine(QString(1000, u'y'));
  EXPECT_EQ(out.stderrTail().last(), QStringLiteral("〈已隐去〉"));
  EXPECT_EQ(kernelTextForDisplay(QStringLiteral("x https://user:longS3cret@h.example/p ") + QString(5000, u'z'), 30),
            QStringLiteral("x https://〈已隐去〉@h.example/〈已隐去…"));
}

TEST(KernelOutputText, CutsWithoutSplittingACharacter) {
  EXPECT_EQ(cutWithEllipsis(QStringLiteral("abcd"), 4), QStringLiteral("abcd"));
  EXPECT_EQ(cutWithEllipsis(QStringLiteral("abcde"), 4), QStringLiteral("abcd…"));
  EXPECT_EQ(cutWithEllipsis(QStringLiteral("ab😀cd"), 3), QStringLiteral("ab…"));
  EXPECT_EQ(cutWithEllipsis(QStringLiteral("ab😀cd"), 4), QStringLiteral("ab😀…"));
}

TEST(KernelOutputText, HidesEverySpellingOfASecret) {
  for (const vantor::test::SecretSpelling& spelling : vantor::test::secretSpellings()) {
    EXPECT_EQ(kernelTextForDisplay(QString::fromUtf8(spelling.line), 4000).toStdString(), spelling.masked)
        << spelling.name;
  }
}

TEST(KernelLineSplitter, SplitsBytesIntoLinesAcrossChunks) {
  KernelLineSplitter lines;
  const QByteArray word = QStringLiteral("香港\n").toUtf8();
  EXPECT_EQ(lines.feed(word.left(2)), QStringList());  // inside a character
  EXPECT_EQ(lines.feed(word.mid(2) + "a\nb"), QStringList({QStringLiteral("香港"), QStringLiteral("a")}));
  EXPECT_EQ(lines.feed("\xff\n"), QStringList({QStringLiteral("b\uFFFD")}));
  EXPECT_EQ(lines.finish(), std::nullopt);
  lines.feed("tail");
  EXPECT_EQ(lines.finish(), QStringLiteral("tail"));
}

}  // namespace
}  // namespace vantor::test
