/*
 * Runs the core program as a child process through runCore() and checks what its caller sees: exit
 * code, both output streams and the time taken. Plain switches cover the version and usage errors;
 * STANDIN_CORE_ variables in the child's environment change how a run ends.
 */
#include "kernel_fixture.h"

#include "support/net/loopback_peers.h"
#include "support/test_paths.h"

#include <QFile>

#include <gtest/gtest.h>

namespace vantor::test {
namespace {

TEST(CommandLine, VersionSwitchAndFileAgree) {
  const CoreResult r = runCore({"-version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.startsWith("vantor-core v")) << r.out.toStdString();
  QFile file((vantor::test::testBinDir() + QStringLiteral("/kernel-version.txt")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Both sides are trimmed, so only the version text has to agree, not the line endings.
  EXPECT_EQ(file.readLine().trimmed(), r.out.trimmed());
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
  // Among them are no arguments at all, an unknown switch, two modes at once and a timeout that is
  // not a number.
  for (const QStringList& args : {QStringList{}, QStringList{"-nope"}, QStringList{"-ntp", "-c", "x"},
                                  QStringList{"-urltest"}, QStringList{"-ntp", "-parse-subscription"},
                                  QStringList{"-ntp", "-ntp-timeout-sec", "soon"}}) {
    const CoreResult r = runCore(args);
    EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
    EXPECT_TRUE(r.err.startsWith("用法错误：")) << r.err.toStdString();
  }
}

struct KnobCase {
  const char* label;
  QStringList args;
  QMap<QString, QString> env;
  int exitCode;
  QByteArray out;     // exact standard output
  QByteArray err;     // exact standard error
};

TEST(CommandLine, KnobsShapeTheEnding) {
  const QStringList parse{"-parse-subscription"};
  // A knob limited to another switch has no effect: with -ntp named, -parse-subscription still
  // exits with 0 despite the 5.
  const std::vector<KnobCase> cases{
      {"exit after stderr", parse, {{"STANDIN_CORE_EXIT", "3"}, {"STANDIN_CORE_STDERR", "first\nsecond"}}, 3, "",
       "first\nsecond\n"},
      {"stderr only", parse, {{"STANDIN_CORE_STDERR", "note"}}, 0, "[]\n", "note\n"},
      {"panic", parse, {{"STANDIN_CORE_PANIC", "1"}}, 1, "", "panic: 内部错误(已兜底)：STANDIN_CORE_PANIC\n"},
      {"knob for another switch", parse, {{"STANDIN_CORE_EXIT", "5"}, {"STANDIN_CORE_SWITCH_ONLY", "-ntp"}}, 0,
       "[]\n", ""},
      {"knob for this switch", {"-version"}, {{"STANDIN_CORE_EXIT", "5"}, {"STANDIN_CORE_SWITCH_ONLY", "-version"}},
       5, "", ""},
      {"bad knob value", parse, {{"STANDIN_CORE_EXIT", "x"}}, 2, "", {}},
  };
  for (const KnobCase& c : cases) {
    SCOPED_TRACE(c.label);
    const CoreResult r = runCore(c.args, {}, c.env);
    ASSERT_TRUE(r.finished);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    // A case that gives {} has a null array and skips this check, while "" is empty but not null
    // and demands silence.
    if (!c.err.isNull()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST(CommandLine, SignalKnobEndsTheProcessBySignal) {
  const CoreResult r = runCore({"-parse-subscription"}, "ss://x\n", {{"STANDIN_CORE_SIGNAL", "9"}});
  ASSERT_TRUE(r.finished);
  // A run ended by a signal counts as both finished and crashed.
  EXPECT_TRUE(r.crashed);
  EXPECT_TRUE(r.out.isEmpty());
}

TEST(CommandLine, HangKnobOutlivesClosedInput) {
  // With empty input this switch otherwise prints [] and ends, so only the knob keeps it running
  // until runCore() gives up.
  const CoreResult r = runCore({"-parse-subscription"}, "", {{"STANDIN_CORE_HANG", "1"}}, 400);
  EXPECT_FALSE(r.finished);
  EXPECT_TRUE(r.out.isEmpty());
}

TEST(CommandLine, LineDelayHoldsBackEveryLine) {
  // Two lines (progress, answer) at 200 ms each.
  const QString refused = QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort());
  const CoreResult r =
      runCore({"-ntp", "-ntp-servers", refused}, {}, {{"STANDIN_CORE_LINE_DELAY_MS", "200"}});
  // A server that refuses the connection is a result to report, not a failure of the program.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.lines().size(), 2);
  // Two lines at 200 ms make 400 ms. It is only a lower bound, so a slow machine cannot fail the
  // test.
  EXPECT_GE(r.elapsedMs, 400);
}

}  // namespace
}  // namespace vantor::test
