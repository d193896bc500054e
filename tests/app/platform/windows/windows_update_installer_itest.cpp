/*
 * Drives WindowsUpdateInstaller with shell scripts run as real processes, acting as the setup
 * program in the first group and as the script interpreter of the portable swap in the second. A
 * script first records how it was started, then creates a ".started" marker, exits or hangs; the
 * marker leads to the quit request, and the host's answer decides between a handoff and a stopped
 * child. Tests prepare a rig, queue that answer, run install() and compare the outcome with the
 * recorded files. Those with a FakeClock must wait for the child's record before advancing time,
 * because the child itself runs in real time.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <memory>

#include "channels/bridge/guard.h"
#include "channels/bridge/tray.h"
#include "channels/method_channel.h"
#include "core/update/update_file_system.h"
#include "platform/windows/windows_update_installer.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/file_bytes.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/update/zip_fixture.h"
#include "update_installer_fixture.h"

using namespace vantor;
using namespace std::chrono_literals;
using vantor::test::FakeClock;
using vantor::test::readBytes;
using vantor::test::runTask;
using vantor::test::WindowsCopyFixture;
using vantor::test::ZipFixture;

namespace {

using StandInAnswer = vantor::test::FakeHost::Answer;

// Waits for something another process does; a short timer wakes the loop to look.
bool waitFor(const std::function<bool()>& done, int limitMs = 20000) {
  QTimer wake;
  wake.start(5);
  return vantor::test::spinUntil(done, limitMs);
}

// The process ended (our own child stays a zombie until it is reaped).
bool ended(qint64 pid) {
  const QByteArray stat = readBytes(QStringLiteral("/proc/%1/stat").arg(pid));
  // Without a stat entry the process no longer exists at all.
  if (stat.isEmpty()) return true;
  // The state letter follows the process name, which stands in parentheses and may itself contain
  // some, so the last one is searched. In "123 (sh) Z 1" it is at index 7 and the state at 9.
  const qsizetype close = stat.lastIndexOf(')');
  return close > 0 && stat.size() > close + 2 && stat.at(close + 2) == 'Z';
}

// Signal 0 delivers nothing and just checks that the process exists. A zombie still does, so this
// is stricter than ended(): the child must also have been reaped.
bool gone(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

QStringList handoffFolders(const QString& work) {
  // Lists hidden folders as well, so that a leftover handoff cannot go unnoticed.
  return QDir(work).entryList({QStringLiteral("handoff-*")}, QDir::Dirs | QDir::Hidden);
}

// What every stand-in records first: its arguments, folder and process id
// (written last, so its presence means the rest is there).
const QByteArray kRecord =
    "r=\"$STANDIN_RECORD\"\n"
    "printf '%s\\n' \"$@\" > \"$r/args\"\n"
    "pwd > \"$r/cwd\"\n"
    "env | grep '^VANTOR_UPDATE_' | sort > \"$r/env\"\n"
    "[ -n \"$VANTOR_UPDATE_SCRIPT\" ] && cp \"$VANTOR_UPDATE_SCRIPT\" \"$r/script\"\n"
    "echo $$ > \"$r/pid\"\n";

class UpdateInstallerProcessTest : public ::testing::Test {
 protected:
  QtClock realClock;

  // The copy is declared before the installer that is built from it, so it is destroyed after it.
  struct Rig {
    explicit Rig(Clock& clock) : copy(clock) {}
    WindowsCopyFixture copy;
    std::unique_ptr<WindowsUpdateInstaller> installer;
    // A missing record reads as 0. gone(0) is false, because kill() then addresses the caller's
    // own process group, so a script that never ran cannot pass as a stopped one.
    qint64 pid() const { return readBytes(copy.record(QStringLiteral("pid"))).trimmed().toLongLong(); }
    // Removes just the final newline, so "a\nb\n" gives a and b. An empty record gives one empty
    // string, which keeps front() and last() valid.
    QStringList recorded(const char* name) const {
      QString text = QString::fromUtf8(readBytes(copy.record(QString::fromLatin1(name))));
      if (text.endsWith(u'\n')) text.chop(1);
      return text.split(u'\n');
    }
  };

  // makeInstalled() comes before runningCopy(), so the installer gets its description from the
  // finished layout.
  std::unique_ptr<Rig> rig(Clock& clock, bool installed) {
    auto r = std::make_unique<Rig>(clock);
    if (installed) r->copy.makeInstalled();
    r->installer = std::make_unique<WindowsUpdateInstaller>(r->copy.desktop.appQuit, clock, r->copy.runningCopy());
    return r;
  }

  // The record part runs before the body, so arguments and process id are on disk by the time the
  // body creates a marker or exits.
  VerifiedPackage standInInstaller(Rig& r, const QByteArray& body) {
    const VerifiedPackage package =
        r.copy.writePackage(QStringLiteral("vantor-setup.exe"), "#!/bin/sh\n" + kRecord + body, QStringLiteral("windows-x64"));
    return package;
  }
};

TEST_F(UpdateInstallerProcessTest, AnInstallerThatTakesOverEndsTheProgramAndOutlivesTheInstaller) {
  auto r = rig(realClock, true);
  r->copy.host.push(bridge::tray::kChannel, bridge::tray::kQuitApp, StandInAnswer::value(true));
  // Reports the takeover at once but writes "later" a second afterwards, which gives the test time
  // to destroy the installer object in between.
  const VerifiedPackage package =
      standInInstaller(*r, ": > \"$0.started\"\nsleep 1\n: > \"$r/later\"\n");
  r->installer->setTexts(InstallerTexts{QStringLiteral("de"), QString()});

  EXPECT_EQ(runTask(r->installer->install(package), 20000), InstallOutcome(InstallHandedOff{}));
  EXPECT_EQ(r->copy.host.callCount(bridge::tray::kChannel, bridge::tray::kQuitApp), 1u);
  EXPECT_EQ(r->recorded("args"), WindowsUpdateInstaller::installerArgumentsFor(QStringLiteral("de")));
  EXPECT_EQ(r->recorded("args").last(), QStringLiteral("/LANG=german"));
  // Started from its checked copy, in the copy's own folder beside the package.
  const QString folder = r->recorded("cwd").front();
  EXPECT_EQ(QFileInfo(folder).absolutePath(), r->copy.work());
  EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("handoff-")));
  // The marker has done its work once the takeover is seen, so it must not stay in the handoff
  // folder.
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/vantor-setup.exe.started")));
  EXPECT_EQ(readBytes(folder + QStringLiteral("/vantor-setup.exe")), readBytes(package.path));

  // The script must go on without the object that started it; "later" can only be written by a
  // child that is still alive.
  r->installer.reset();
  EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(r->copy.record(QStringLiteral("later"))); }));
}

// An end without a marker is no takeover, even with exit code 0. Code 2 counts as cancelled by the
// user, and a child killed by a signal is reported as -1.
TEST_F(UpdateInstallerProcessTest, AnInstallerThatEndsFirstReportsItsExitCode) {
  struct Case {
    const char* body;
    bool staleMarker;
    InstallOutcome expected;
  };
  const std::vector<Case> cases{
      {"exit 2\n", false, InstallCancelled{}},
      {"exit 0\n", true,
       InstallFailed{QStringLiteral("launchFailed"), QStringLiteral("installer exited with code 0 before taking over")}},
      {"kill -9 $$\n", false,
       InstallFailed{QStringLiteral("launchFailed"), QStringLiteral("installer exited with code -1 before taking over")}},
  };
  for (const Case& c : cases) {
    auto r = rig(realClock, true);
    const VerifiedPackage package = standInInstaller(*r, c.body);
    // A marker already lying beside the original package must not be taken for a takeover: the
    // program runs from its copy in a handoff folder and is expected to put its marker there.
    if (c.staleMarker) vantor::test::writeBytes(package.path + QStringLiteral(".started"), "");
    EXPECT_EQ(runTask(r->installer->install(package), 20000), c.expected) << c.body;
    // The program keeps running when the installer ends first, so no quit may be requested.
    EXPECT_EQ(r->copy.host.callCount(bridge::tray::kChannel, bridge::tray::kQuitApp), 0u);
    EXPECT_EQ(r->recorded("args"), WindowsUpdateInstaller::installerArgumentsFor(std::nullopt));
    EXPECT_TRUE(handoffFolders(r->copy.work()).isEmpty());
  }
}

TEST_F(UpdateInstallerProcessTest, ARefusedQuitStopsTheInstaller) {
  auto r = rig(realClock, true);
  r->copy.host.push(bridge::tray::kChannel, bridge::tray::kQuitApp, StandInAnswer::value(false));
  // exec replaces the shell with sleep under the same process id, so the recorded id is that of
  // the process which has to be stopped.
  const VerifiedPackage package = standInInstaller(*r, ": > \"$0.started\"\nexec sleep 60\n");
  EXPECT_EQ(runTask(r->installer->install(package), 20000),
            InstallOutcome(InstallFailed{QStringLiteral("launchFailed"), QStringLiteral("quitApp not queued; installer stopped")}));
  EXPECT_TRUE(gone(r->pid()));
  EXPECT_TRUE(handoffFolders(r->copy.work()).isEmpty());
}

// The package is described with its first bytes and replaced during the hold. install() has to
// compare what it is about to start with that description and refuse.
TEST_F(UpdateInstallerProcessTest, BytesReplacedAfterTheLastCheckAreNeverStarted) {
  auto r = rig(realClock, true);
  const VerifiedPackage package = standInInstaller(*r, ": > \"$0.started\"\n");
  // Someone writes other bytes while the host holds the file.
  r->copy.host.setFallback(bridge::guard::kChannel, bridge::guard::kHoldUpdate, [&package](const Value&) {
    // The replacement would record a process id if it ran, so the missing "pid" file below shows
    // that it was not started.
    vantor::test::writeBytes(package.path, "#!/bin/sh\n: > \"$STANDIN_RECORD/pid\"\n: > \"$0.started\"\n");
    return StandInAnswer::value(Value("1"));
  });
  const MethodChannel guard(r->copy.messenger.module(), bridge::guard::kChannel);
  // Calls the host's hold, which triggers the replacement, and returns the function that gives the
  // hold back after install().
  const auto release = runTask(WindowsUpdateInstaller::holdPackage(guard, package.path));

  EXPECT_EQ(runTask(r->installer->install(package), 20000),
            InstallOutcome(InstallFailed{QStringLiteral("invalidPackage"),
                                         QStringLiteral("size/SHA-256 no longer matches the signed manifest")}));
  release();
  EXPECT_FALSE(QFileInfo::exists(r->copy.record(QStringLiteral("pid"))));
  EXPECT_TRUE(handoffFolders(r->copy.work()).isEmpty());
  EXPECT_EQ(r->copy.host.callCount(bridge::tray::kChannel, bridge::tray::kQuitApp), 0u);
}

// ---- the portable swap with a stand-in interpreter ----

const QByteArray kInterpreter =
    kRecord +
    "case \"$STANDIN_MODE\" in\n"
    "  handshake) echo $$ > \"$VANTOR_UPDATE_WORKDIR/portable-update.started\" ;;\n"
    "  hold) echo $$ > \"$VANTOR_UPDATE_WORKDIR/portable-update.started\"; exec sleep 60 ;;\n"
    "  unpack) read go < \"$r/go\"\n"
    "    printf 'aborted unpack: no Vantor.exe in the package\\r\\n' > \"$VANTOR_UPDATE_WORKDIR/portable-update.result\"\n"
    "    exit 4 ;;\n"
    "  silent) exit 3 ;;\n"
    "  never) exec sleep 600 ;;\n"
    "esac\n";

// Puts a script in the interpreter's place and selects its behaviour through STANDIN_MODE, so one
// script text serves all the swap tests.
class WindowsPortableSwapTest : public UpdateInstallerProcessTest {
 protected:
  std::unique_ptr<Rig> portableRig(Clock& clock, const char* mode) {
    auto r = std::make_unique<Rig>(clock);
    WindowsCopyFixture::writeScript(r->copy.interpreterPath(), kInterpreter);
    WindowsUpdateInstaller::RunningCopy running = r->copy.runningCopy();
    // Has to be set before the installer is constructed, as the changed description is what it is
    // given.
    running.environment.insert(QStringLiteral("STANDIN_MODE"), QString::fromLatin1(mode));
    r->installer = std::make_unique<WindowsUpdateInstaller>(r->copy.desktop.appQuit, clock, running);
    return r;
  }
  // The platform name "windows-x64-portable" marks the package for the swap, in contrast to the
  // "windows-x64" of the setup program.
  static VerifiedPackage zipPackage(Rig& r) {
    ZipFixture zip;
    zip.entries = {{"Vantor-portable-1.4.0-amd64/Vantor.exe", "MZ"}, {"Vantor-portable-1.4.0-amd64/vantor-core.exe", "MZ"}};
    return r.copy.writePackage(QStringLiteral("p.zip"), zip.bytes(), QStringLiteral("windows-x64-portable"));
  }
};

// The script ends right after writing its marker. The marker still counts, so the outcome is a
// handoff and not an early exit.
TEST_F(WindowsPortableSwapTest, TheScriptsHandshakeEndsTheProgram) {
  auto r = portableRig(realClock, "handshake");
  r->copy.host.push(bridge::tray::kChannel, bridge::tray::kQuitApp, StandInAnswer::value(true));
  EXPECT_EQ(runTask(r->installer->install(zipPackage(*r)), 20000), InstallOutcome(InstallHandedOff{}));
  EXPECT_EQ(r->copy.host.callCount(bridge::tray::kChannel, bridge::tray::kQuitApp), 1u);
}

TEST_F(WindowsPortableSwapTest, ARefusedQuitStopsTheScript) {
  auto r = portableRig(realClock, "hold");
  r->copy.host.push(bridge::tray::kChannel, bridge::tray::kQuitApp, StandInAnswer::value(false));
  EXPECT_EQ(runTask(r->installer->install(zipPackage(*r)), 20000),
            InstallOutcome(InstallFailed{QStringLiteral("launchFailed"), QStringLiteral("quitApp not queued; swap script stopped")}));
  // In "hold" mode the script turns into sleep with exec, so the id it recorded belongs to the
  // process that must be gone.
  EXPECT_TRUE(gone(r->pid()));
}

TEST_F(WindowsPortableSwapTest, StaleFilesGoFirstAndTheScriptGetsItsVariablesAndArguments) {
  // In "silent" mode the script exits with 3 and writes neither marker nor result, so any such
  // file found afterwards would be the old one.
  auto r = portableRig(realClock, "silent");
  const VerifiedPackage package = zipPackage(*r);
  const QString work = r->copy.work();
  // Left in place, the old marker would look like a handshake and the old "ok" could end up in the
  // failure text. The expected message has neither.
  vantor::test::writeBytes(work + QStringLiteral("/portable-update.started"), "1");
  vantor::test::writeBytes(work + QStringLiteral("/portable-update.result"), "ok");

  EXPECT_EQ(runTask(r->installer->install(package), 20000),
            InstallOutcome(InstallFailed{QStringLiteral("launchFailed"),
                                         QStringLiteral("update script ended before taking over (exit 3)")}));
  EXPECT_EQ(r->copy.host.callCount(bridge::tray::kChannel, bridge::tray::kQuitApp), 0u);
  EXPECT_EQ(r->recorded("args"),
            (QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-WindowStyle"),
                         QStringLiteral("Hidden"), QStringLiteral("-Command"),
                         QStringLiteral("& ([scriptblock]::Create([System.IO.File]::ReadAllText($env:VANTOR_UPDATE_SCRIPT))) "
                                        "*> $null")}));
  EXPECT_EQ(r->recorded("cwd"), QStringList{work});
  const QStringList env = r->recorded("env");
  // The record is filtered by prefix and sorted, so the seven variables stand at fixed positions,
  // from APPDIR to ZIP.
  ASSERT_EQ(env.size(), 7) << env.join(u'|').toStdString();
  EXPECT_EQ(env[0], QStringLiteral("VANTOR_UPDATE_APPDIR=") + r->copy.appFolder());
  EXPECT_EQ(env[1], QStringLiteral("VANTOR_UPDATE_EXE=Vantor.exe"));
  EXPECT_EQ(env[2], QStringLiteral("VANTOR_UPDATE_LABEL=1.4.0+16"));
  EXPECT_EQ(env[3], QStringLiteral("VANTOR_UPDATE_PID=4242"));
  EXPECT_EQ(env[4], QStringLiteral("VANTOR_UPDATE_SCRIPT=") + work + QStringLiteral("/portable-update.ps1"));
  EXPECT_EQ(env[5], QStringLiteral("VANTOR_UPDATE_WORKDIR=") + work);
  // The zip handed over is the checked copy.
  const QRegularExpression zip(QStringLiteral("^VANTOR_UPDATE_ZIP=") + QRegularExpression::escape(work) +
                               QStringLiteral("/handoff-[^/]+/p\\.zip$"));
  // The part after "handoff-" is not fixed, so the path is matched by a pattern that allows one
  // folder level between the work folder and p.zip.
  EXPECT_TRUE(zip.match(env[6]).hasMatch()) << env[6].toStdString();
  // Compares the copy the interpreter made while it ran, which does not depend on the script file
  // still being in the work folder.
  EXPECT_EQ(readBytes(r->copy.record(QStringLiteral("script"))), WindowsUpdateInstaller::portableScript());
  EXPECT_TRUE(handoffFolders(work).isEmpty());
}

TEST_F(WindowsPortableSwapTest, AScriptThatGivesUpReportsItsExitCodeAndResult) {
  FakeClock clock;
  auto r = portableRig(clock, "unpack");
  // Reading from a named pipe blocks until something is written, which holds the script between
  // recording its id and writing its result.
  ASSERT_EQ(::mkfifo(QFile::encodeName(r->copy.record(QStringLiteral("go"))).constData(), 0600), 0);
  auto outcome = vantor::test::watch(r->installer->install(zipPackage(*r)));
  ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(r->copy.record(QStringLiteral("pid"))); }));
  vantor::test::writeBytes(r->copy.record(QStringLiteral("go")), "go\n");
  // Uses ended() and not gone(), because the finished child may still be waiting to be reaped.
  ASSERT_TRUE(waitFor([&] { return ended(r->pid()); }));
  // The child is dead, yet the outcome is open: the installer notices only when its clock moves,
  // and here that is the fake one.
  EXPECT_FALSE(outcome.isDone());
  clock.advance(250ms);
  ASSERT_TRUE(outcome.isDone());
  // The result file ends in a carriage return and newline; the message must carry the text without
  // them.
  EXPECT_EQ(outcome.value(),
            InstallOutcome(InstallFailed{QStringLiteral("launchFailed"),
                                         QStringLiteral("update script ended before taking over (exit 4): "
                                                        "aborted unpack: no Vantor.exe in the package")}));
}

TEST_F(WindowsPortableSwapTest, AScriptWithoutHandshakeWithin180sIsStopped) {
  FakeClock clock;
  auto r = portableRig(clock, "never");
  auto outcome = vantor::test::watch(r->installer->install(zipPackage(*r)));
  // Makes sure the script is really running, and that its id is recorded for the last check,
  // before the time is moved.
  ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(r->copy.record(QStringLiteral("pid"))); }));
  // Stops one step short of the limit: 179,750 ms is still waiting, and 250 ms more makes exactly
  // 180 s.
  clock.advance(179'750ms);
  EXPECT_FALSE(outcome.isDone());
  clock.advance(250ms);
  ASSERT_TRUE(outcome.isDone());
  EXPECT_EQ(outcome.value(), InstallOutcome(InstallFailed{QStringLiteral("launchFailed"),
                                                          QStringLiteral("update script did not start within 180s")}));
  // Running out of time must also end and reap the child, which would otherwise sleep on for 600
  // seconds.
  EXPECT_TRUE(gone(r->pid()));
}

}  // namespace
