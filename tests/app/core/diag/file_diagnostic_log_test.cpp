#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ctime>

#include "base/async/run_heavy.h"
#include "core/diag/file_diagnostic_log.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/file_bytes.h"
#include "support/held_workers.h"
#include "support/planted_path.h"
#include "support/scoped_time_zone.h"
#include "support/secret_spellings.h"
#include "support/run_task.h"

using namespace vantor;
using vantor::test::drainPostedWork;
using vantor::test::FakeClock;
using vantor::test::FakeTunnelPlatform;
using vantor::test::Planted;
using vantor::test::PlantedPath;
using vantor::test::runTask;
using vantor::test::readBytes;
using vantor::test::writeBytes;
using vantor::test::ScopedTimeZone;

namespace {

constexpr qint64 kNewYearUtc = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

class FileDiagnosticLogTest : public ::testing::Test {
 protected:
  ScopedTimeZone zone{"UTC"};
  QTemporaryDir dir;
  FakeClock clock{kNewYearUtc};
  FakeTunnelPlatform platform{&clock};
  FileDiagnosticLog log{platform, clock};

  void SetUp() override {
    platform.script.directories.setFallback(AppDirectories{dir.filePath(QStringLiteral("support")),
                                                           dir.filePath(QStringLiteral("logs")),
                                                           dir.filePath(QStringLiteral("cache"))});
  }
  void TearDown() override { runTask(log.flush()); }

  QString logPath(const char* name) const { return dir.filePath(QStringLiteral("logs/") + QString::fromLatin1(name)); }
  QByteArray appLog() const { return readBytes(logPath("app.log")); }
};

}  // namespace

TEST_F(FileDiagnosticLogTest, LinesAreStampedInLocalTimeAndIndentContinuations) {
  clock.setWallMs(1'709'629'622'045);  // 2024-03-05T09:07:02.045Z
  log.warn(QStringLiteral("storage"), QStringLiteral("first\nsecond\nthird"));
  {
    ScopedTimeZone shanghai("Asia/Shanghai");
    log.info(QStringLiteral("clock"), QStringLiteral("later"));
  }
  runTask(log.flush());
  EXPECT_EQ(appLog().toStdString(),
            "2024-03-05 09:07:02.045 [WARN] storage: first\n    second\n    third\n"
            "2024-03-05 17:07:02.045 [INFO] clock: later\n");
  EXPECT_EQ(FileDiagnosticLog::formatLine(QDateTime(QDate(987, 1, 2), QTime(3, 4, 5, 6)), LogLevel::error,
                                          QStringLiteral("t"), QStringLiteral("m")),
            QStringLiteral("987-01-02 03:04:05.006 [ERROR] t: m\n"));
}

TEST_F(FileDiagnosticLogTest, LinesLoggedTogetherAreWrittenInOneAppend) {
  // While the folder cannot be found, every write asks for it again: the
  // number of asks is the number of writes.
  platform.script.directories.setFallbackFailure(std::runtime_error("no folders"));
  log.info(QStringLiteral("a"), QStringLiteral("1"));
  log.info(QStringLiteral("a"), QStringLiteral("2"));
  log.info(QStringLiteral("a"), QStringLiteral("3"));
  EXPECT_EQ(platform.script.directories.calls(), 0);  // logging only formats
  drainPostedWork();
  EXPECT_EQ(platform.script.directories.calls(), 1);

  // Those lines are lost; the log goes on.
  platform.script.directories.setFallback(AppDirectories{QString(), dir.filePath(QStringLiteral("logs")), QString()});
  log.info(QStringLiteral("a"), QStringLiteral("4"));
  runTask(log.flush());
  EXPECT_EQ(appLog(), QByteArray("2026-01-01 00:00:00.000 [INFO] a: 4\n"));
}

TEST_F(FileDiagnosticLogTest, TokensOfSubscriptionsNeverReachTheFile) {
  log.info(QStringLiteral("subscription"),
           QStringLiteral("拉取 https://sub.example.com/api/v1/client/subscribe?token=9f8e7d6c5b 失败"));
  log.warn(QStringLiteral("subscription"), QStringLiteral("坏链接 vless://0b1c2d3e-uuid@1.2.3.4:443?pbk=K#名字"));
  log.info(QStringLiteral("connection"), QStringLiteral("Authorization: Bearer a1b2c3d4"));
  runTask(log.flush());
  const QByteArray text = appLog();
  for (const char* secret : {"9f8e7d6c5b", "subscribe", "0b1c2d3e", "1.2.3.4", "a1b2c3d4"}) {
    EXPECT_FALSE(text.contains(secret)) << secret;
  }
  EXPECT_TRUE(text.contains("拉取 https://sub.example.com/〈已隐去〉 失败"));
  EXPECT_TRUE(text.contains("vless://〈已隐去〉#名字"));
}

TEST_F(FileDiagnosticLogTest, EverySpellingOfASecretIsMaskedBeforeTheFile) {
  for (const vantor::test::SecretSpelling& spelling : vantor::test::secretSpellings()) {
    log.info(QStringLiteral("t"), QString::fromUtf8(spelling.line));
  }
  runTask(log.flush());
  const QString path = runTask(log.exportLog(AppInfo{QStringLiteral("0.3.5"), QString(), QString(), QString()}));
  const QByteArray file = appLog();
  const QByteArray exported = readBytes(path);
  for (const vantor::test::SecretSpelling& spelling : vantor::test::secretSpellings()) {
    SCOPED_TRACE(spelling.name);
    const QByteArray indented = QByteArray(spelling.masked).replace("\n", "\n    ");
    EXPECT_TRUE(file.contains("[INFO] t: " + indented + "\n")) << indented.toStdString();
    for (const char* secret : spelling.secrets) {
      EXPECT_FALSE(file.contains(secret)) << secret;
      EXPECT_FALSE(exported.contains(secret)) << secret;
    }
  }
}

TEST_F(FileDiagnosticLogTest, TrimsPastTheLimitOnALineBoundary) {
  QDir().mkpath(logPath(""));
  const QByteArray line = "2026-01-01 00:00:00.000 [INFO] a: x\n";  // what one log call appends
  const auto fill = [&](qint64 total) {
    QByteArray bytes;
    while (bytes.size() + 100 <= total - line.size()) bytes += QByteArray(99, 'y') + '\n';
    bytes += QByteArray(total - line.size() - bytes.size(), 'z');
    return bytes;
  };

  const QByteArray exact = fill(FileDiagnosticLog::kSizeLimit);
  writeBytes(logPath("app.log"), exact);
  log.info(QStringLiteral("a"), QStringLiteral("x"));
  runTask(log.flush());
  EXPECT_EQ(appLog(), exact + line);  // exactly at the limit: left alone

  const QByteArray over = fill(FileDiagnosticLog::kSizeLimit + 1);
  writeBytes(logPath("app.log"), over);
  log.info(QStringLiteral("a"), QStringLiteral("x"));
  runTask(log.flush());
  const QByteArray whole = over + line;
  ASSERT_EQ(whole.size(), 524289);
  const qsizetype cut = whole.indexOf('\n', 262145);
  EXPECT_EQ(appLog(), whole.mid(cut + 1));
  EXPECT_TRUE(appLog().endsWith(line));
  EXPECT_LT(appLog().size(), 262144);
}

// A log that grew far past what is ever read whole (another copy of the
// program, a hand edit) is still trimmed to its tail at the next write.
TEST_F(FileDiagnosticLogTest, ALogFarPastTheReadLimitIsStillTrimmed) {
  QDir().mkpath(logPath(""));
  const qint64 head = qint64(64) * 1024 * 1024 + 4096;  // past the 64 MiB read limit
  QByteArray lines;
  for (int i = 0; i < 4000; ++i) lines += QByteArray::number(i).rightJustified(99, 'y') + '\n';
  {
    QFile file(logPath("app.log"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(head));  // sparse: costs no disk
    ASSERT_TRUE(file.seek(head));
    ASSERT_EQ(file.write(lines), lines.size());
  }
  log.info(QStringLiteral("a"), QStringLiteral("x"));
  runTask(log.flush());

  const QByteArray tail = lines + "2026-01-01 00:00:00.000 [INFO] a: x\n";
  const qsizetype cut = tail.indexOf('\n', tail.size() - FileDiagnosticLog::kTrimKeep);
  EXPECT_EQ(appLog(), tail.mid(cut + 1));
}

TEST_F(FileDiagnosticLogTest, RotationKeepsOnePreviousLog) {
  log.info(QStringLiteral("a"), QStringLiteral("first connection"));
  runTask(log.rotateForNewConnection());
  EXPECT_FALSE(QFile::exists(logPath("app.log")));
  EXPECT_TRUE(readBytes(logPath("app.log.1")).endsWith("first connection\n"));

  log.info(QStringLiteral("a"), QStringLiteral("second connection"));
  runTask(log.rotateForNewConnection());
  EXPECT_TRUE(readBytes(logPath("app.log.1")).endsWith("second connection\n"));
  EXPECT_FALSE(readBytes(logPath("app.log.1")).contains("first"));

  // Nothing logged since: the older previous log goes and none takes its place.
  runTask(log.rotateForNewConnection());
  EXPECT_FALSE(QFile::exists(logPath("app.log.1")));

  runTask(log.writeLatencyLog(QStringLiteral("round 1")));
  runTask(log.writeLatencyLog(QStringLiteral("round 2")));
  EXPECT_EQ(readBytes(logPath("latency.log")), QByteArray("round 2"));
}

// Something planted at the logs' names loses the lines of that write and
// shows as an empty log; it is never written through, read or waited on.
TEST_F(FileDiagnosticLogTest, SomethingElseAtTheLogsNamesIsNeitherFollowedNorWaitedOn) {
  QDir().mkpath(logPath(""));
  for (const Planted kind : vantor::test::allPlanted()) {
    SCOPED_TRACE(vantor::test::plantedName(kind));
    PlantedPath current(kind, logPath("app.log"));
    PlantedPath previous(kind, logPath("app.log.1"));
    log.info(QStringLiteral("a"), QStringLiteral("lost line"));
    EXPECT_NO_THROW(runTask(log.flush()));
    QString shown;
    EXPECT_NO_THROW(shown = runTask(log.screenText()));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("==== App ====\n(空)\n\n==== App·上一次 ====\n(空)\n\n"))) << shown.toStdString();
    EXPECT_TRUE(current.behindUntouched());
    EXPECT_TRUE(previous.behindUntouched());
  }
  // With the name free again the log goes on.
  log.info(QStringLiteral("a"), QStringLiteral("kept line"));
  runTask(log.flush());
  EXPECT_TRUE(appLog().endsWith("a: kept line\n"));
  EXPECT_FALSE(appLog().contains("lost line"));
}

TEST_F(FileDiagnosticLogTest, ScreenTextShowsRedactedTails) {
  const QString empty = runTask(log.screenText());
  EXPECT_EQ(empty, QStringLiteral("==== App ====\n(空)\n\n==== App·上一次 ====\n(空)\n\n==== 内核 ====\n(空)\n\n"
                                  "==== 崩溃 ====\n(空)\n\n==== 测速 ====\n(空)"));
  EXPECT_TRUE(FileDiagnosticLog::isTextEffectivelyEmpty(empty));
  EXPECT_FALSE(FileDiagnosticLog::isTextEffectivelyEmpty(QStringLiteral("==== App ====\n  x ")));
  EXPECT_TRUE(FileDiagnosticLog::isTextEffectivelyEmpty(QStringLiteral(" (空) \n\t\n====")));

  for (int i = 1; i <= 35; ++i) log.info(QStringLiteral("n"), QStringLiteral("line %1").arg(i));
  log.info(QStringLiteral("n"), QStringLiteral("inbound TCP 10.0.0.7:443"));
  platform.script.kernelLog.push(QStringLiteral("dial tcp4 node.example:8443 failed\n"));
  platform.script.crashLog.pushFailure(std::runtime_error("no crash log"));
  runTask(log.writeLatencyLog(QStringLiteral("lookup node.example: ok\n")));

  const QString text = runTask(log.screenText());
  EXPECT_EQ(platform.script.kernelLog.lastArg(), 65536);
  const QStringList lines = text.split(u'\n');
  const qsizetype app = lines.indexOf(QStringLiteral("==== App ===="));
  ASSERT_GE(app, 0);
  EXPECT_TRUE(lines[app + 1].endsWith(QStringLiteral("line 7")));  // the last 30 of 36
  EXPECT_TRUE(lines[app + 30].endsWith(QStringLiteral("inbound TCP 〈已隐去〉:443")));
  EXPECT_TRUE(text.contains(QStringLiteral("==== 内核 ====\ndial tcp4 〈已隐去〉:8443 failed\n\n==== 崩溃 ====\n(空)")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("==== 测速 ====\nlookup 〈已隐去〉: ok")));
  EXPECT_FALSE(FileDiagnosticLog::isTextEffectivelyEmpty(text));
  // The file on disk keeps the address.
  EXPECT_TRUE(appLog().contains("inbound TCP 10.0.0.7:443"));
}

// The kernel's own log is masked only when shown: a key just above the
// screen's 40 lines still hides the value or block below it.
TEST_F(FileDiagnosticLogTest, AKeyAboveTheScreensTailHidesItsValueInIt) {
  for (const QString& value : {QStringLiteral("    screenS3cret\n"), QStringLiteral("    screenS3cret\n    moreS3cret\n")}) {
    QString kernel = QStringLiteral("outbounds:\n  password:%1\n").arg(value.count(u'\n') > 1 ? " |" : "") + value;
    for (int i = value.count(u'\n'); i < 40; ++i) kernel += QStringLiteral("line %1\n").arg(i);
    platform.script.kernelLog.push(kernel);
    const QString text = runTask(log.screenText());
    EXPECT_FALSE(text.contains(QStringLiteral("S3cret"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("==== 内核 ====\n    〈已隐去〉\n"))) << text.toStdString();
  }
}

TEST_F(FileDiagnosticLogTest, ExportStampsTheLocalOffset) {
  const AppInfo info{QStringLiteral("0.3.5"), QStringLiteral("14"), QString(), QStringLiteral("windows")};
  QDir().mkpath(dir.filePath(QStringLiteral("cache/DiagnosticLog")));
  writeBytes(dir.filePath(QStringLiteral("cache/DiagnosticLog/old.txt")), "old");

  {
    ScopedTimeZone shanghai("Asia/Shanghai");
    log.info(QStringLiteral("connection"), QStringLiteral("TUNNEL host.example:443 up"));
    platform.script.environmentReport.push({QStringLiteral("内核：在"), QStringLiteral("方式：quick")});
    platform.script.kernelLog.push(QStringLiteral("kernel says hi\n"));
    const QString path = runTask(log.exportLog(info));
    EXPECT_EQ(path, dir.filePath(QStringLiteral("cache/DiagnosticLog/diagnostic-log-20260101-080000.txt")));
    EXPECT_EQ(platform.script.kernelLog.lastArg(), 8388608);
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("cache/DiagnosticLog"))).entryList(QDir::Files),
              QStringList{QStringLiteral("diagnostic-log-20260101-080000.txt")});
    EXPECT_EQ(QString::fromUtf8(readBytes(path)),
              QStringLiteral("Vantor 岫珀 诊断日志\n"
                             "导出时间：2026-01-01 08:00:00 +08:00\n"
                             "App 版本：0.3.5 (14)\n"
                             "内核：未知\n"
                             "系统：windows\n"
                             "环境：\n内核：在\n方式：quick\n"
                             "\n"
                             "★ 这份文件可能包含你的线路地址与服务器域名，发送前请自行查阅。\n"
                             "\n"
                             "\n"
                             "==== App（app.log） ====\n"
                             "2026-01-01 08:00:00.000 [INFO] connection: TUNNEL 〈已隐去〉:443 up\n"
                             "\n"
                             "==== App·上一次（app.log.1） ====\n(空：这一份日志不存在或者还没有内容)\n"
                             "\n"
                             "==== 内核 ====\nkernel says hi\n"
                             "\n"
                             "==== 崩溃 ====\n(空：这一份日志不存在或者还没有内容)\n"
                             "\n"
                             "==== 测速（latency.log） ====\n(空：这一份日志不存在或者还没有内容)\n"));
  }

  clock.advance(std::chrono::seconds(61));
  const QString utcPath = runTask(log.exportLog(AppInfo{QStringLiteral("0.3.5"), QString(), QStringLiteral("1.10.0"),
                                                        QString()}));
  EXPECT_TRUE(utcPath.endsWith(QStringLiteral("diagnostic-log-20260101-000101.txt")));
  const QString text = QString::fromUtf8(readBytes(utcPath));
  EXPECT_TRUE(text.startsWith(QStringLiteral("Vantor 岫珀 诊断日志\n导出时间：2026-01-01 00:01:01 Z\n"
                                             "App 版本：0.3.5\n内核：1.10.0\n系统：未知\n\n★")));
  EXPECT_EQ(QDir(dir.filePath(QStringLiteral("cache/DiagnosticLog"))).entryList(QDir::Files).size(), 1);
}

TEST(ZoneOffsetText, SignHoursAndMinutes) {
  EXPECT_EQ(FileDiagnosticLog::zoneOffsetText(0), QStringLiteral("Z"));
  EXPECT_EQ(FileDiagnosticLog::zoneOffsetText(8 * 3600), QStringLiteral("+08:00"));
  EXPECT_EQ(FileDiagnosticLog::zoneOffsetText(-(3 * 3600 + 1800)), QStringLiteral("-03:30"));
  EXPECT_EQ(FileDiagnosticLog::zoneOffsetText(5 * 3600 + 2700), QStringLiteral("+05:45"));
}

TEST_F(FileDiagnosticLogTest, FullLogsAreReadAndRedactedOffTheEventLoop) {
  QByteArray app;
  while (app.size() < 500 * 1024) app += "2026-01-01 08:00:00.000 [INFO] connection: TUNNEL host.example:443 up\n";
  QDir().mkpath(dir.filePath(QStringLiteral("logs")));
  writeBytes(logPath("app.log"), app);
  writeBytes(logPath("app.log.1"), app);
  QString kernel;
  while (kernel.size() < 4 * 1024 * 1024) kernel += QStringLiteral("dial tcp4 node.example:8443 failed; lookup node.example\n");
  platform.script.kernelLog.push(kernel);
  platform.script.kernelLog.push(kernel);

  // With every worker taken, the loop goes idle while each step waits for
  // one: the files are read, then the text redacted, each on a worker.
  const auto stepped = [](auto task) {
    vantor::test::HeldWorkers held;
    EXPECT_TRUE(held.holding());
    auto watched = vantor::test::watch(std::move(task));
    EXPECT_GE(vantor::test::workerSteps(held, watched), 2);
    EXPECT_TRUE(watched.isDone());
    return watched.value();
  };
  const QString shown = stepped(log.screenText());
  const QString path = stepped(log.exportLog(AppInfo{QStringLiteral("0.3.5"), QString(), QString(), QString()}));

  EXPECT_TRUE(shown.contains(QStringLiteral("==== App ====\n2026-01-01 08:00:00.000 [INFO] connection: TUNNEL 〈已隐去〉:443 up\n")));
  EXPECT_TRUE(shown.contains(QStringLiteral("==== 内核 ====\ndial tcp4 〈已隐去〉:8443 failed; lookup 〈已隐去〉\n")));
  const QByteArray exported = readBytes(path);
  EXPECT_GT(exported.size(), 5 * 1024 * 1024);
  EXPECT_FALSE(exported.contains("host.example"));
  EXPECT_FALSE(exported.contains("node.example"));
}

// A short log can be as dense with keys as a long one: it is masked on a
// worker too. With every worker taken, the screen text waits for one to read
// the files and for another to mask them; the loop did neither meanwhile.
TEST_F(FileDiagnosticLogTest, AShortLogDenseWithKeysIsMaskedOffTheEventLoop) {
  QByteArray app;
  for (int i = 0; i < 2000; ++i) app += "uuid=" + QByteArray::number(i) + "-id password=pw" + QByteArray::number(i) + "\n";
  ASSERT_LT(app.size(), kHeavyThreshold);
  QDir().mkpath(logPath(""));
  writeBytes(logPath("app.log"), app);
  platform.script.kernelLog.push(QStringLiteral("password: kernelPw\n"));

  vantor::test::HeldWorkers held;
  ASSERT_TRUE(held.holding());
  auto watched = vantor::test::watch(log.screenText());
  EXPECT_EQ(vantor::test::workerSteps(held, watched), 2);
  ASSERT_TRUE(watched.isDone());
  const QString shown = watched.value();
  EXPECT_TRUE(shown.contains(QStringLiteral("==== App ====\nuuid=〈已隐去〉 password=〈已隐去〉\n"))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(QStringLiteral("pw1999")));
  EXPECT_TRUE(shown.contains(QStringLiteral("==== 内核 ====\npassword: 〈已隐去〉\n")));
}
