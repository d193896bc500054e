/*
 * Follows a diagnostics export from the log to the file hand-off with both ends faked.
 * ExportingLog yields a fixed path or throws, the fake hand-off takes that path and answers with a
 * scripted result or failure, and the command's own messages land in the wrapped
 * FakeDiagnosticLog. The tests can thus check the returned result, the exception meant for the
 * user and the logged line separately.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core/engine/engine_diagnostics_commands.h"
#include "support/event_loop.h"
#include "support/failure_of.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_file_handoff.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// A log whose export writes to a known path, or fails.
class ExportingLog final : public DiagnosticLog {
 public:
  // Only log is forwarded here, so the recorded lines are read through this member and hold just
  // what was logged.
  FakeDiagnosticLog lines;
  std::optional<QString> exportFailure;
  QList<AppInfo> exportedFor;

  void log(LogLevel level, const QString& tag, const QString& message) override { lines.log(level, tag, message); }
  QCoro::Task<void> flush() override { co_return; }
  QCoro::Task<void> rotateForNewConnection() override { co_return; }
  QCoro::Task<void> writeLatencyLog(QString) override { co_return; }
  QCoro::Task<QString> screenText() override { co_return QStringLiteral("==== app.log ====\n(空)"); }
  QCoro::Task<QString> exportLog(AppInfo info) override {
    // Recorded before the failure is raised, so a failing export leaves an entry too.
    exportedFor << info;
    // Thrown inside the coroutine, so the error reaches the command when it awaits the task.
    if (exportFailure) throw std::runtime_error(exportFailure->toStdString());
    co_return QStringLiteral("/tmp/logs/vantor-diagnostics.log");
  }
};

struct DiagnosticsRig {
  ExportingLog log;
  FakeFileHandoff handoff;
  AppInfo info{QStringLiteral("1.2.3"), {}, {}, QStringLiteral("windows")};
  // The lambda reads info from the rig when it is called, so the fakes and info must be declared
  // before commands.
  EngineDiagnosticsCommands commands{log, handoff, [this] { return info; }};
};

}  // namespace

TEST(EngineDiagnosticsCommands, TheExportIsHandedOffAndLogged) {
  DiagnosticsRig rig;
  const FileHandoffResult result = runTask(rig.commands.exportDiagnostics());
  // Nothing was scripted, so the fake answers on its own: saved at the path it was given, and
  // revealed.
  EXPECT_EQ(result, FileHandoffResult(FileHandoffSaved{QStringLiteral("/tmp/logs/vantor-diagnostics.log"), true}));
  EXPECT_EQ(rig.handoff.script.handOff.args(), QStringList{"/tmp/logs/vantor-diagnostics.log"});
  ASSERT_EQ(rig.log.exportedFor.size(), 1);
  EXPECT_EQ(rig.log.exportedFor[0].version, QStringLiteral("1.2.3"));
  EXPECT_TRUE(rig.log.lines.contains("[INFO] engine: diagnostics handed off: saved + revealed"));

  rig.handoff.script.handOff.push(FileHandoffSaved{QStringLiteral("/x"), false});
  runTask(rig.commands.exportDiagnostics());
  rig.handoff.script.handOff.push(FileHandoffShared{});
  runTask(rig.commands.exportDiagnostics());
  // The whole line is compared here. A substring search for this text would already be met by the
  // "saved + revealed" line of the first export.
  EXPECT_TRUE(rig.log.lines.lines().contains(QStringLiteral("[INFO] engine: diagnostics handed off: saved")));
  EXPECT_TRUE(rig.log.lines.contains("[INFO] engine: diagnostics handed off: share sheet"));
}

TEST(EngineDiagnosticsCommands, FailuresBecomeUserTexts) {
  struct Case {
    const char* what;
    bool exportFails;
    // Left empty when the hand-off is not meant to fail; the loop tests it before calling, since
    // calling an empty std::function throws.
    std::function<void(FakeFileHandoff&)> handoffFails;
    QString message;
    // Set only where the hand-off raises a FileHandoffException, whose message and detail pass
    // through unchanged. Other errors get a general text, and their own wording, such as "channel
    // closed", appears only in the log line.
    std::optional<QString> detail;
    QString logLine;
  };
  const Case cases[] = {
      {"export fails", true, {}, QStringLiteral("没能生成诊断日志文件，请稍后再试；也可以用「复制日志」。"), std::nullopt,
       QStringLiteral("[WARN] engine: diagnostics export failed: disk full")},
      {"hand-off refuses", false,
       [](FakeFileHandoff& h) {
         h.script.handOff.pushFailure(FileHandoffException(QStringLiteral("没能保存到下载文件夹"), QStringLiteral("EACCES")));
       },
       QStringLiteral("没能保存到下载文件夹"), QStringLiteral("EACCES"),
       QStringLiteral("[WARN] engine: diagnostics handoff failed: 没能保存到下载文件夹 (EACCES)")},
      {"hand-off breaks", false,
       [](FakeFileHandoff& h) { h.script.handOff.pushFailure(std::runtime_error("channel closed")); },
       QStringLiteral("没能导出诊断日志，请稍后再试；也可以用「复制日志」。"), std::nullopt,
       QStringLiteral("[WARN] engine: diagnostics handoff failed: channel closed")},
  };
  for (const Case& c : cases) {
    DiagnosticsRig rig;
    if (c.exportFails) rig.log.exportFailure = QStringLiteral("disk full");
    if (c.handoffFails) c.handoffFails(rig.handoff);
    // Whatever was thrown inside, the caller has to deal with this one exception type.
    const auto failure = failureOf<FileHandoffException>(rig.commands.exportDiagnostics());
    ASSERT_TRUE(failure) << c.what;
    EXPECT_EQ(failure->message(), c.message) << c.what;
    EXPECT_EQ(failure->detail(), c.detail) << c.what;
    EXPECT_TRUE(rig.log.lines.lines().contains(c.logLine)) << c.what << "\n"
                                                           << rig.log.lines.lines().join('\n').toStdString();
    // A failed export has no file to pass on, so the hand-off must not be called.
    EXPECT_EQ(rig.handoff.script.handOff.calls(), c.exportFails ? 0 : 1) << c.what;
  }
}

TEST(EngineDiagnosticsCommands, TheScreenTextComesFromTheLog) {
  DiagnosticsRig rig;
  const QString text = runTask(rig.commands.diagnosticScreenText());
  EXPECT_EQ(text, QStringLiteral("==== app.log ====\n(空)"));
  // A header followed only by the placeholder counts as empty, although the string itself has
  // characters; a real log line does not.
  EXPECT_TRUE(EngineDiagnosticsCommands::isDiagnosticTextEmpty(text));
  EXPECT_FALSE(EngineDiagnosticsCommands::isDiagnosticTextEmpty(QStringLiteral("12:00 [INFO] engine: start")));
}
