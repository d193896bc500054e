/*
 * Starts URL-test rounds with real child kernels and checks what becomes of each run, its kernel
 * and its configuration file. A start writes the document to a file in the cache folder, named
 * after the process id and a counter, launches the kernel on it and hands back a run. The run
 * gathers delays and reasons from the kernel's output and sums itself up in setup(). Starting and
 * finishing are separate waits: tests that read the final summary await finished() first. Many
 * tests make the kernel hang, so that the file and the process stay there to be looked at until
 * something ends the run.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <cerrno>
#include <signal.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "kernel_fixture.h"
#include "platform/desktop/core_cli.h"
#include "platform/desktop/core_url_test_run.h"
#include "support/failure_of.h"
#include "support/held_workers.h"
#include "support/fake_clock.h"
#include "support/net/loopback_peers.h"
#include "support/run_task.h"
#include "support/test_paths.h"

namespace vantor::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Takes the pointer by value, so the coroutine itself keeps the run alive while it waits. Letting
// go of the last reference would kill the kernel.
QCoro::Task<void> finished(std::shared_ptr<CoreUrlTestRun> run) { co_await run->whenFinished(); }

class UrlTestRunTest : public ::testing::Test {
 protected:
  QString cache() const { return m_dir.filePath(QStringLiteral("cache")); }
  std::unique_ptr<CoreCli> cli(std::optional<QString> kernel = standInKernel()) {
    return std::make_unique<CoreCli>(fixedLocator(std::move(kernel)), cache(), m_clock);
  }
  // Lists matching names of any process and any ending, so urltest-1-1.txt counts too. A cache
  // folder not made yet gives an empty list.
  QStringList urlTestFiles() const {
    return QDir(cache()).entryList({QStringLiteral("urltest-*")}, QDir::Files, QDir::Name);
  }
  QString ownPrefix() const { return QStringLiteral("urltest-%1-").arg(QCoreApplication::applicationPid()); }

  static QByteArray config(const Json& outbounds) {
    return QByteArray::fromStdString(Json{{"log", {{"level", "warn"}}}, {"outbounds", outbounds}}.dump());
  }
  // Without a user the two credential fields are left out altogether, not written as empty
  // strings.
  static Json socks(const std::string& name, quint16 port, const std::string& user = {}, const std::string& pw = {}) {
    Json o{{"name", name}, {"type", "socks"}, {"server", "127.0.0.1"}, {"server_port", port}};
    if (!user.empty()) o.update({{"username", user}, {"password", pw}});
    return o;
  }
  // For starts that are certain to fail; value() has nothing to return otherwise.
  static CoreCliException startFailure(CoreCli& cli) {
    return failureOf<CoreCliException>(cli.startUrlTest(config(Json::array()), std::nullopt)).value();
  }

  QTemporaryDir m_dir;
  QtClock m_clock;
  // The site that nodes are measured against; its request count tells how many of them got
  // through.
  LoopbackHttpServer m_http;
};

TEST_F(UrlTestRunTest, MeasuresThroughSocks5AndReportsADeadNodeWithinItsLimit) {
  MicrosocksProcess proxy(QStringLiteral("user"), QStringLiteral("secret"));
  ASSERT_TRUE(proxy.isReady()) << "microsocks did not start";
  // Takes the connection's place without ever answering, so the dead node runs into the 1500 ms
  // limit instead of being refused at once.
  SilentTcpServer blackhole;
  ScopedEnv env(EnvValues{
      {"STANDIN_CORE_URLTEST_URL", QStringLiteral("http://127.0.0.1:%1/generate_204").arg(m_http.port()).toUtf8()},
      {"STANDIN_CORE_URLTEST_TIMEOUT_MS", "1500"}});
  auto c = cli();
  auto run = runTask(c->startUrlTest(
      config(Json::array({socks("good", proxy.port(), "user", "secret"), socks("dead", blackhole.port())})), 0));
  // The dead node keeps the kernel busy for its time limit, so the file is still in place when the
  // start returns.
  ASSERT_EQ(urlTestFiles().size(), 1);
  runTask(finished(run), 15000);

  EXPECT_TRUE(run->finished());
  EXPECT_TRUE(run->sawDoneLine());
  ASSERT_EQ(run->results().size(), 2);
  // A delay of 0 is a valid result on loopback, while -1 marks a failed node, so the check is for
  // 0 or more.
  EXPECT_GE(run->results().value(QStringLiteral("good")).value_or(-1), 0);
  EXPECT_EQ(run->results().value(QStringLiteral("dead")), -1);
  EXPECT_TRUE(run->reasons().value(QStringLiteral("dead")).value_or(QString()).contains(QStringLiteral("timeout")));
  EXPECT_FALSE(run->reasons().contains(QStringLiteral("good")));
  // The summary shows a placeholder for the file's path. An offset of 0 adds no clock switch,
  // unlike the -1500 of the next test.
  EXPECT_EQ(run->setup(), QStringLiteral("vantor-core subprocess -urltest -c <config>; total=2; exit=0"));
  // Only the good node's request arrives; the dead one gets no further than its proxy.
  EXPECT_EQ(m_http.requests(), 1);
  EXPECT_TRUE(urlTestFiles().isEmpty());
}

TEST_F(UrlTestRunTest, PassesTheOffsetAndTheSingleNode) {
  MicrosocksProcess proxy;
  ASSERT_TRUE(proxy.isReady());
  ScopedEnv env(EnvValues{
      {"STANDIN_CORE_URLTEST_URL", QStringLiteral("http://127.0.0.1:%1/").arg(m_http.port()).toUtf8()}});
  auto c = cli();
  auto run = runTask(c->startUrlTest(config(Json::array({socks("a", proxy.port()), socks("b", proxy.port())})), -1500,
                                     QStringLiteral("b")));
  runTask(finished(run), 15000);
  // Both switches reach the kernel, and total=1 shows that it measured one of the two nodes in the
  // document.
  EXPECT_EQ(run->setup(), QStringLiteral("vantor-core subprocess -urltest -c <config> -clock-offset-ms -1500 "
                                         "-urltest-only b; total=1; exit=0"));
  EXPECT_EQ(run->results().entries().size(), 1);
  EXPECT_TRUE(run->results().contains(QStringLiteral("b")));
}

TEST_F(UrlTestRunTest, WhatIsPlantedAtTheNextFileNameIsReplacedNeitherWrittenThroughNorWaitedOn) {
  ASSERT_TRUE(QDir().mkpath(cache()));
  // A kernel that hangs leaves each file in place long enough to be examined.
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  auto c = cli();
  // The names are predictable: the process id and the process's counter.
  auto probe = runTask(c->startUrlTest(config(Json::array()), std::nullopt));
  ASSERT_EQ(urlTestFiles().size(), 1);
  // Cuts the counter out of the name: the prefix goes, then the five characters of ".json", so
  // urltest-<pid>-7.json gives 7.
  const int last = urlTestFiles()[0].mid(ownPrefix().size()).chopped(5).toInt();
  runTask(probe->cancel());

  const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere.txt"));
  const QString nowhere = m_dir.filePath(QStringLiteral("made-through-link"));
  {
    QFile f(elsewhere);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("mine");
  }
  // Set explicitly, so that the permission check at the end does not depend on the umask.
  ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0644), 0);
  struct Case {
    const char* kind;
    // Returns what the system call returns: 0 once the obstacle is in place.
    std::function<int(const QByteArray&)> plant;
  };
  const Case cases[] = {
      {"link to a file", [&](const QByteArray& at) { return ::symlink(QFile::encodeName(elsewhere).constData(), at); }},
      {"dangling link", [&](const QByteArray& at) { return ::symlink(QFile::encodeName(nowhere).constData(), at); }},
      {"FIFO", [](const QByteArray& at) { return ::mkfifo(at.constData(), 0666); }},
  };
  const QByteArray doc = config(Json::array({socks("n", 1, "u", "node-pw")}));
  int next = last;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    // Counts up before use: after 7 the cases plant at 8, 9 and 10. This works only while each
    // start takes exactly one number, so no other start may slip in between.
    const QString path = QDir(cache()).filePath(ownPrefix() + QString::number(++next) + QStringLiteral(".json"));
    ASSERT_EQ(k.plant(QFile::encodeName(path)), 0);
    // Opening a FIFO for writing blocks until someone reads it, so a start that opened the planted
    // one would hang here; the wait is bounded for that reason.
    auto run = runTask(c->startUrlTest(doc, std::nullopt), 15000);
    struct stat st {};
    // lstat looks at the name itself. stat would follow a surviving link and report the file
    // behind it as a regular one.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The document carries proxy passwords, so only the owner may read it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), doc);
    runTask(run->cancel());
  }
  QFile outside(elsewhere);
  ASSERT_TRUE(outside.open(QIODevice::ReadOnly));
  // Writing through the link would have replaced this text, and tightening the mode through it
  // would have taken away the read permissions checked next.
  EXPECT_EQ(outside.readAll(), "mine");
  EXPECT_EQ(outside.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::ReadOther | QFileDevice::ReadGroup);
  // Following the dangling link would have created its target.
  EXPECT_FALSE(QFile::exists(nowhere));
}

TEST_F(UrlTestRunTest, FilesCarryTheProcessIdAndACounterAndStayPrivate) {
  ASSERT_TRUE(QDir().mkpath(cache()));
  // The process id is higher than Linux hands out, so no running process can own this file.
  const QString otherProcess = QStringLiteral("urltest-999999999-3.json");
  // The counter 0 keeps this name apart from those of the two starts below, which the filter
  // expects to begin with 1 to 9.
  const QString ownEarlier = ownPrefix() + QStringLiteral("0.json");
  for (const QString& name : {otherProcess, ownEarlier, QStringLiteral("notes.json"), QStringLiteral("urltest-1-1.txt")}) {
    QFile f(QDir(cache()).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  auto c = cli();
  auto first = runTask(c->startUrlTest(config(Json::array({socks("n", 1, "u", "p")})), std::nullopt));
  auto second = runTask(c->startUrlTest(config(Json::array()), std::nullopt));

  // urlTestFiles() also returns the files planted above; the pattern leaves only those written by
  // the two starts.
  QStringList ours = urlTestFiles().filter(QRegularExpression(QStringLiteral("^") + ownPrefix() + QStringLiteral("[1-9]")));
  ASSERT_EQ(ours.size(), 2) << urlTestFiles().join(u' ').toStdString();
  const int n = ours[0].mid(ownPrefix().size()).chopped(5).toInt();
  EXPECT_EQ(ours[1], ownPrefix() + QString::number(n + 1) + QStringLiteral(".json"));
  for (const QString& name : ours) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(QDir(cache()).filePath(name)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name.toStdString();
  }
  // The first start swept the other process's file and nothing else.
  EXPECT_FALSE(QFile::exists(QDir(cache()).filePath(otherProcess)));
  // Each name misses the sweep for a different reason: it has this process's id, lacks the prefix,
  // or has another ending.
  for (const QString& kept : {ownEarlier, QStringLiteral("notes.json"), QStringLiteral("urltest-1-1.txt")}) {
    EXPECT_TRUE(QFile::exists(QDir(cache()).filePath(kept))) << kept.toStdString();
  }

  runTask(first->cancel());
  runTask(second->cancel());
  // Cancelling removes the two runs' own files and leaves the planted ones that survived the
  // sweep.
  QStringList left = urlTestFiles();
  left.sort();
  QStringList expected{ownEarlier, QStringLiteral("urltest-1-1.txt")};
  expected.sort();
  EXPECT_EQ(left, expected);
}

// Covers both sides of the write: a kernel that cannot start, whose file must be taken back, and a
// folder that cannot be made, where the write itself fails.
TEST_F(UrlTestRunTest, FailedStartsLeaveNoFile) {
  const QString notExecutable = m_dir.filePath(QStringLiteral("not-a-kernel"));
  QFile f(notExecutable);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  auto c = cli(notExecutable);
  const CoreCliException cannotStart = startFailure(*c);
  // The kernel was found and merely could not run, so it must not be reported as missing.
  EXPECT_FALSE(cannotStart.missingCore());
  EXPECT_TRUE(cannotStart.message().startsWith(QStringLiteral("起不来 not-a-kernel："))) << cannotStart.what();
  EXPECT_TRUE(urlTestFiles().isEmpty());

  // A temporary folder that cannot be made.
  const QString blocked = m_dir.filePath(QStringLiteral("plain-file"));
  // A plain file in the middle of the path stops the folder from being made for any user, whereas
  // missing permissions would not stop root.
  QFile plain(blocked);
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  CoreCli underFile(fixedLocator(standInKernel()), blocked + QStringLiteral("/cache"), m_clock);
  const CoreCliException cannotWrite = startFailure(underFile);
  EXPECT_FALSE(cannotWrite.missingCore());
  EXPECT_TRUE(cannotWrite.message().startsWith(QStringLiteral("测速配置写不进 ") + blocked + QStringLiteral("/cache："))) << cannotWrite.what();
}

TEST_F(UrlTestRunTest, CancellingEndsTheKernelAndDeletesTheFile) {
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  auto c = cli();
  auto run = runTask(c->startUrlTest(config(Json::array()), std::nullopt));
  // The start has returned, so its kernel is already running and there is something to cancel.
  ASSERT_EQ(childKernelPids().size(), 1);
  runTask(run->cancel());
  // cancel() completes once the file is gone; the kernel's exit is only noticed later, on the
  // loop.
  EXPECT_TRUE(urlTestFiles().isEmpty());
  EXPECT_FALSE(run->finished());  // until the exit arrives
  runTask(finished(run));
  EXPECT_TRUE(run->cancelled());
  // The kernel was killed with signal 9, shown as a negative exit code.
  EXPECT_EQ(run->setup(), QStringLiteral("vantor-core subprocess -urltest -c <config>; cancelled; exit=-9"));
  EXPECT_TRUE(childKernelPids().isEmpty());

  runTask(run->cancel());  // a finished run ignores it
  EXPECT_EQ(run->setup(), QStringLiteral("vantor-core subprocess -urltest -c <config>; cancelled; exit=-9"));
}

TEST_F(UrlTestRunTest, AHangingKernelIsKilledAfterTwoMinutes) {
  FakeClock fake;
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  CoreCli c(fixedLocator(standInKernel()), cache(), fake);
  auto run = runTask(c.startUrlTest(config(Json::array()), std::nullopt));
  // The limit is counting by the time the start returns, so the clock can be moved at once: 119 s
  // leave the kernel alive and one more ends it.
  fake.advance(119s);
  EXPECT_FALSE(run->finished());
  EXPECT_EQ(childKernelPids().size(), 1);
  fake.advance(1s);
  runTask(finished(run));
  // Kept apart from a cancelled run, both in the flag and in the summary's wording.
  EXPECT_TRUE(run->killedByLimit());
  EXPECT_EQ(run->setup(), QStringLiteral("vantor-core subprocess -urltest -c <config>; killed (hard limit); exit=-9"));
  EXPECT_TRUE(urlTestFiles().isEmpty());
  EXPECT_TRUE(childKernelPids().isEmpty());
}

TEST_F(UrlTestRunTest, DroppingAnUnfinishedRunKillsItsKernel) {
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  auto c = cli();
  auto run = runTask(c->startUrlTest(config(Json::array()), std::nullopt));
  // Taken before the run is dropped. Holding it does not keep the run alive, or the kernel would
  // survive the reset.
  const SharedResult<void> done = run->whenFinished();
  run.reset();
  // The loop does not turn between the reset and these checks, so dropping the run has to complete
  // the result, delete the file and see the kernel gone before it returns.
  EXPECT_TRUE(done.isCompleted());
  EXPECT_TRUE(urlTestFiles().isEmpty());
  EXPECT_TRUE(childKernelPids().isEmpty());
}

TEST_F(UrlTestRunTest, SetupShowsTheKernelsComplaints) {
  ScopedEnv env(EnvValues{{"STANDIN_CORE_STDERR", "cannot read\n\n  node trojan://pw@h:1#x broken  "},
                          {"STANDIN_CORE_EXIT", "1"}});
  auto c = cli();
  auto run = runTask(c->startUrlTest(config(Json::array()), std::nullopt));
  runTask(finished(run));
  EXPECT_TRUE(run->results().isEmpty());
  EXPECT_FALSE(run->sawDoneLine());
  // Blank lines are dropped, the others trimmed and joined with a bar, and the share link loses
  // its password and host. There is no total because no done line was read.
  EXPECT_EQ(run->setup(), QStringLiteral("vantor-core subprocess -urltest -c <config>; exit=1; "
                                         "stderr: cannot read | node trojan://〈已隐去〉#x broken"));
}

// The host ends the process without tearing the module down: a round still running goes with the
// owner or with the application's loop, its credential-bearing file with it.
TEST_F(UrlTestRunTest, TheOwnerOrTheLoopEndingEndsRunningUrlTestsAndTheirFiles) {
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  // Both endings must lead to the same summary, so one body checks them in turn, each with a new
  // owner.
  for (const bool byLoop : {false, true}) {
    SCOPED_TRACE(byLoop ? "loop ends" : "owner goes");
    auto c = cli();
    auto run = runTask(c->startUrlTest(config(Json::array()), std::nullopt));
    ASSERT_EQ(childKernelPids().size(), 1);
    ASSERT_EQ(urlTestFiles().size(), 1);
    if (byLoop) {
      // Calls the signal by name and directly: everything connected to it has run when this
      // returns, yet the application itself goes on and can serve the waits below.
      ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    } else {
      c.reset();
    }
    // Looked at before the loop turns again. At a real exit there would be no later turn in which
    // to delete the file.
    EXPECT_TRUE(urlTestFiles().isEmpty());
    // The test still holds the run, which finishes properly even though its owner has gone.
    runTask(finished(run));
    EXPECT_EQ(run->setup(), QStringLiteral("vantor-core subprocess -urltest -c <config>; cancelled; exit=-9"));
    EXPECT_TRUE(childKernelPids().isEmpty());
    // An owner whose loop has ended starts no more kernels and writes no more files.
    if (byLoop) {
      EXPECT_THROW(runTask(c->startUrlTest(config(Json::array()), std::nullopt)), CoreCliException);
      EXPECT_TRUE(urlTestFiles().isEmpty());
      EXPECT_TRUE(childKernelPids().isEmpty());
    }
  }
}

// The loop can end while a kernel is still being started: its file goes all the same.
TEST_F(UrlTestRunTest, AFileWrittenForAKernelStillStartingGoesWithTheOwner) {
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  auto c = cli();
  // The task is held, not awaited: a small document is already on disk when the call returns,
  // while the kernel's start is still pending.
  QCoro::Task<std::shared_ptr<CoreUrlTestRun>> starting = c->startUrlTest(config(Json::array()), std::nullopt);
  ASSERT_EQ(urlTestFiles().size(), 1);
  c.reset();
  EXPECT_TRUE(urlTestFiles().isEmpty());
  // The pending start still hands over a run, one that is cancelled already, so whoever awaits it
  // is not left waiting.
  auto run = runTask(std::move(starting));
  runTask(finished(run));
  EXPECT_TRUE(run->cancelled());
  EXPECT_TRUE(urlTestFiles().isEmpty());
  EXPECT_TRUE(childKernelPids().isEmpty());
}

TEST_F(UrlTestRunTest, ABigDocumentIsWrittenOffTheLoop) {
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  // 4 << 20 is 4 MiB of filler, enough to have the document written by a worker; the small ones
  // elsewhere are written before the call returns.
  const QByteArray document =
      QByteArray::fromStdString(Json{{"outbounds", Json::array()}, {"note", std::string(4 << 20, 'x')}}.dump());

  auto c = cli();
  // With every worker taken, the document waits for one while the loop goes idle.
  HeldWorkers held;
  // If a worker were still free, the write could go ahead and the checks below would prove
  // nothing.
  ASSERT_TRUE(held.holding());
  auto starting = watch(c->startUrlTest(document, std::nullopt));
  drainPostedWork();
  EXPECT_FALSE(starting.isDone()) << "written on the loop";
  EXPECT_TRUE(urlTestFiles().isEmpty());
  held.release();
  // The start can complete only after a released worker has written the document.
  ASSERT_TRUE(spinUntil([&starting] { return starting.isDone(); }, 60000));
  auto run = starting.value();
  ASSERT_EQ(urlTestFiles().size(), 1);
  // The size matches in full, so the kernel was not handed a half-written file.
  EXPECT_EQ(QFileInfo(QDir(cache()).filePath(urlTestFiles().first())).size(), document.size());
  c.reset();
  runTask(finished(run));
  EXPECT_TRUE(urlTestFiles().isEmpty());
}

TEST_F(UrlTestRunTest, AKernelsBurstOfLinesIsAllReadBeforeTheRunFinishes) {
  // A kernel that prints the results of 6,000 nodes at once, as fast as the pipe
  // takes them, and ends: its exit comes while lines are still to be read.
  constexpr int kNodes = 6000;
  QByteArray lines;
  for (int i = 0; i < kNodes; ++i) {
    // Every node fails with a reason, so results and reasons must both reach 6000, and one lost
    // line would show in either.
    lines += R"({"node":"香港 )" + QByteArray::number(i) + R"(","delay":-1,"reason":"dial tcp: connection refused"})" "\n";
  }
  lines += R"({"done":true,"total":6000})" "\n";
  const QString printed = m_dir.filePath(QStringLiteral("lines"));
  QFile file(printed);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(lines);
  file.close();
  const QString kernel = m_dir.filePath(QStringLiteral("burst-kernel"));
  QFile script(kernel);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // exec puts cat in the shell's place, so the process that prints is the one being watched. The
  // script ignores the arguments it is given.
  script.write("#!/bin/sh\nexec cat '" + printed.toUtf8() + "'\n");
  // Closed before the start, since Linux refuses to execute a file that is still open for writing.
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  auto c = cli(kernel);
  auto run = runTask(c->startUrlTest(config(Json::array({socks("a", 1)})), std::nullopt), 60000);
  runTask(finished(run), 60000);
  // Finished only once every line was read.
  EXPECT_TRUE(run->sawDoneLine());
  EXPECT_EQ(run->results().size(), kNodes);
  // Entries keep the order they were read in, so the last one is node 5999.
  EXPECT_EQ(run->results().entries().back().first, QStringLiteral("香港 %1").arg(kNodes - 1));
  EXPECT_EQ(run->reasons().size(), kNodes);
  // The summary names the kernel by its file name. The total comes from the done line, as the
  // document held a single node.
  EXPECT_EQ(run->setup(), QStringLiteral("burst-kernel subprocess -urltest -c <config>; total=6000; exit=0"));
}

// However the client ends (here: _exit with the run still going), its kernel does not stay.
TEST_F(UrlTestRunTest, AKernelDiesWithTheClientProcess) {
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  // A process of its own has to vanish here, since the test's own could not exit and still check
  // the outcome. The hang variable is inherited through it by the kernel.
  QProcess child;
  child.start((vantor::test::testBinDir() + QStringLiteral("/vantor-test-child")),
              {QStringLiteral("urltest-then-vanish"), standInKernel(), cache()});
  ASSERT_TRUE(child.waitForFinished(30000));
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  // The child prints its kernel's process id before it exits, which is the only link to the kernel
  // left afterwards.
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("kernel: (\\d+)")).match(out);
  ASSERT_TRUE(m.hasMatch()) << out.toStdString() << child.readAllStandardError().toStdString();
  const pid_t kernel = m.captured(1).toInt();
  // The kernel's exit, as the system reports it to anyone who asks (not only its parent).
  const int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, kernel, 0));
  // Any other error leaves this false, so a failed system call is not mistaken for a dead kernel.
  bool died = exitFd < 0 && errno == ESRCH;  // already gone and reaped
  if (exitFd >= 0) {
    pollfd exited{exitFd, POLLIN, 0};
    // The descriptor becomes readable when the process exits, even for a process that is no child
    // of this one; waitpid could not be used here.
    died = ::poll(&exited, 1, 10000) == 1;
    ::close(exitFd);
  }
  // A kernel that outlived its client hangs, so it is ended here before the failure is reported.
  if (!died) ::kill(kernel, SIGKILL);
  EXPECT_TRUE(died);
}

}  // namespace
}  // namespace vantor::test
