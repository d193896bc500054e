#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "channels/messenger.h"
#include "core/update/signed_manifest.h"
#include "core/update/update_endpoints.h"
#include "core/update/update_file_system.h"
#include "core/update/update_manifest.h"
#include "platform/desktop/desktop_shell_set.h"
#include "platform/desktop/linux_update_installer.h"
#include "platform/windows/windows_platform.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_host.h"
#include "support/file_bytes.h"
#include "support/run_task.h"
#include "support/test_paths.h"
#include "support/update/zip_fixture.h"

namespace vantor {

void PrintTo(const InstallOutcome& outcome, std::ostream* os) {
  if (std::holds_alternative<InstallHandedOff>(outcome)) {
    *os << "InstallHandedOff";
  } else if (std::holds_alternative<InstallCancelled>(outcome)) {
    *os << "InstallCancelled";
  } else {
    const auto& failed = std::get<InstallFailed>(outcome);
    *os << "InstallFailed(" << failed.reason.toStdString() << ", " << failed.detail.toStdString() << ')';
  }
}

void PrintTo(const UpdateTarget& t, std::ostream* os) {
  *os << "UpdateTarget(" << enumName(t.kind).toStdString() << ", [" << t.platformKeys.join(u',').toStdString()
      << "], " << t.workDirectory.toStdString() << ", " << t.packageExtension.toStdString() << ", "
      << t.description.toStdString() << ')';
}

}  // namespace vantor

using namespace vantor;
using vantor::test::readBytes;
using vantor::test::runTask;
using vantor::test::writeBytes;
using vantor::test::ZipFixture;

namespace {

using Answer = vantor::test::FakeHost::Answer;

constexpr quint32 kProgramMode = 0100755;

// A stand-in program that records which build ran; the record is renamed
// into place, so the test never reads it half written.
QByteArray program(const char* build) {
  return QByteArrayLiteral("#!/bin/sh\nprintf '%s' ") + build +
         QByteArrayLiteral(" > \"$STANDIN_RECORD/ran.$$\" && mv \"$STANDIN_RECORD/ran.$$\" \"$STANDIN_RECORD/ran\"\n");
}

// The names that came into `folder` since `watch` began, in order, each
// with how: "created" (opened in place, readable before it is written) or
// "moved" (renamed in whole).
class FolderEvents {
 public:
  explicit FolderEvents(const QString& folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (m_fd >= 0) ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO);
  }
  ~FolderEvents() {
    if (m_fd >= 0) ::close(m_fd);
  }
  QStringList arrivals() const {
    QStringList seen;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n = 0;
    while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) {
          seen << QString::fromUtf8(event->name) + ((event->mask & IN_CREATE) ? QStringLiteral(" created") : QStringLiteral(" moved"));
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
    return seen;
  }

 private:
  int m_fd;
};

// Every file and folder under `root` with its bytes ("<dir>" for folders).
QMap<QString, QByteArray> tree(const QString& root) {
  QMap<QString, QByteArray> out;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    out.insert(QDir(root).relativeFilePath(path), it.fileInfo().isDir() ? QByteArray("<dir>") : readBytes(path));
  }
  return out;
}

// Makes a folder impossible to change or move for this process: immutable
// when we run as root (permissions do not stop root), else read-only.
class Pinned {
 public:
  explicit Pinned(QString path) : m_path(std::move(path)) { m_ok = set(true); }
  ~Pinned() { set(false); }
  bool ok() const { return m_ok; }

 private:
  bool set(bool on) {
    if (::geteuid() != 0) {
      return QFile::setPermissions(m_path, on ? QFile::ReadOwner | QFile::ExeOwner
                                              : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  QString m_path;
  bool m_ok = false;
};

// An unpacked copy of the program in a temporary folder: app/ holds vantor,
// vantor-core, the module and a file of the user's; the cache lives in
// cache/ and stand-ins record in record/.
class PortableSwapTest : public ::testing::Test {
 protected:
  QtClock clock;
  QTemporaryDir root;
  Messenger messenger;
  vantor::test::FakeHost host{messenger, &clock};
  DesktopShellSet desktop = DesktopShellSet::create(messenger.module(), clock);
  std::unique_ptr<LinuxUpdateInstaller> installer;
  qint64 appPid = QCoreApplication::applicationPid();
  QList<qint64> children;
  QString searchPath = QStringLiteral("/usr/bin:/bin");

  void SetUp() override {
    writeProgram(app("vantor"), program("old"));
    writeBytes(app("vantor-core"), "old core");
    writeBytes(app("libvantor-app.so"), "old module");
    writeBytes(app("notes.txt"), "the user's own");
    UpdateFileSystem::local().makeDirectories(path("record"));
  }
  void TearDown() override {
    for (const qint64 pid : children) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
    }
  }

  QString path(const QString& relative) const { return root.filePath(relative); }
  QString app(const QString& name = QString()) const { return path(QStringLiteral("app/") + name); }
  QString work(const QString& name = QString()) const { return path(QStringLiteral("cache/Vantor/update/") + name); }
  QString record(const QString& name) const { return path(QStringLiteral("record/") + name); }

  static void writeProgram(const QString& file, const QByteArray& body) {
    writeBytes(file, body);
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    env.insert(QStringLiteral("HOME"), root.path());
    env.insert(QStringLiteral("PATH"), searchPath);
    env.insert(QStringLiteral("STANDIN_RECORD"), path(QStringLiteral("record")));
    return env;
  }

  LinuxUpdateInstaller& make() {
    installer = std::make_unique<LinuxUpdateInstaller>(
        desktop.appQuit, clock, LinuxUpdateInstaller::RunningCopy{app("vantor"), environment(), appPid});
    return *installer;
  }

  // The release folder of build 17, one folder down in the zip.
  static QByteArray newBuild(QByteArray core = "new core") {
    ZipFixture zip;
    const QByteArray top = "Vantor-portable-1.5.0-amd64/";
    zip.entries = {{top + "vantor", program("new"), kProgramMode},
                   {top + "vantor-core", core, kProgramMode},
                   {top + "libvantor-app.so", "new module", 0100644}};
    return zip.bytes();
  }

  VerifiedPackage writePackage(const QByteArray& bytes, const QString& key = LinuxUpdateInstaller::kPortableKey) {
    UpdateFileSystem::local().makeDirectories(work());
    const QString file = work(QStringLiteral("package.zip"));
    writeBytes(file, bytes);
    return VerifiedPackage{file, key, QStringLiteral("1.5.0"), 17, *UpdateFileSystem::local().sha256Of(file),
                           bytes.size()};
  }

  // Wakes on the record folder's changes until a stand-in build has recorded its start.
  bool waitForABuildToStart() const {
    QFileSystemWatcher watcher({path(QStringLiteral("record"))});
    return vantor::test::spinUntil([&] { return QFileInfo::exists(record(QStringLiteral("ran"))); }, 30000);
  }

  // Wakes on the work folder's and the script log's changes until the log holds `part`.
  bool waitForLogLine(const QString& part) const {
    const QString log = work(QStringLiteral("portable-update.log"));
    QFileSystemWatcher watcher({work()});
    return vantor::test::spinUntil(
        [&] {
          if (watcher.files().isEmpty() && QFileInfo::exists(log)) watcher.addPath(log);
          return logText().contains(part);
        },
        30000);
  }

  QString result() const { return QString::fromUtf8(readBytes(work(QStringLiteral("portable-update.result")))); }
  QString logText() const { return QString::fromUtf8(readBytes(work(QStringLiteral("portable-update.log")))); }
  bool resultWritten() const { return QFileInfo::exists(work(QStringLiteral("portable-update.result"))); }
  QStringList leftovers() const {
    return QDir(app()).entryList({QStringLiteral(".vantor-update-*")}, QDir::AllEntries | QDir::Hidden);
  }
};

// A folder above the work folder that another user could swap refuses the
// update before anything is written, as the work folder itself does.
TEST_F(PortableSwapTest, AFolderAboveTheWorkFolderThatOthersCanSwapRefusesTheUpdate) {
  const QString cache = path(QStringLiteral("cache"));
  const QString shared = path(QStringLiteral("shared"));
  ASSERT_TRUE(QDir().mkpath(shared));
  const auto groupWritable = [](const QString& folder) {
    return ::chmod(QFile::encodeName(folder).constData(), 0770) == 0;
  };
  struct Case {
    const char* what;
    std::function<bool()> plant;
    QString folder;  // the one named in the refusal
  };
  const QList<Case> cases{
      {"the cache folder", [&] { return groupWritable(cache); }, cache},
      {"the home folder above it", [&] { return groupWritable(root.path()); }, root.path()},
      {"a folder the cache links to",
       [&] {
         return groupWritable(shared) && QDir(cache).removeRecursively() && QFile::link(shared, cache) &&
                QDir().mkpath(work());
       },
       shared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QDir().mkpath(work()));
    ASSERT_TRUE(c.plant());
    const QString why = QStringLiteral("folder ") + c.folder + QStringLiteral(" above the work folder can be written by other users");
    const UpdateTarget target = runTask(make().target());
    EXPECT_FALSE(target.supported());
    EXPECT_EQ(target.description, why);
    EXPECT_EQ(runTask(make().install(VerifiedPackage{work(QStringLiteral("package.zip")), LinuxUpdateInstaller::kPortableKey,
                                                     QStringLiteral("1.5.0"), 17, QString(), 0})),
              InstallOutcome(InstallFailed{QStringLiteral("unsupported"), why}));
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("portable-update.sh"))));
    for (const QString& folder : {cache, root.path(), shared}) ::chmod(QFile::encodeName(folder).constData(), 0700);
  }
  // Closed again, the same folders are used.
  EXPECT_TRUE(runTask(make().target()).supported());
}

TEST_F(PortableSwapTest, TheTargetIsThisSystemsPortableCopyInTheUsersCache) {
  EXPECT_EQ(runTask(make().target()),
            (UpdateTarget{UpdateInstallKind::windowsPortable, false, {QStringLiteral("linux-x64-portable")},
                          work().chopped(1), QStringLiteral(".zip"), QStringLiteral("linux portable copy at ") + app().chopped(1)}));

  // A work folder others can write is not used.
  const VerifiedPackage package = writePackage(newBuild());
  ASSERT_TRUE(QFile::setPermissions(work(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteGroup |
                                                QFile::ReadGroup | QFile::ExeGroup));
  UpdateTarget refused = UpdateTarget::fallback();
  refused.description = QStringLiteral("work folder ") + work().chopped(1) + QStringLiteral(" can be written by other users");
  EXPECT_EQ(runTask(make().target()), refused);
  EXPECT_EQ(runTask(make().install(package)),
            InstallOutcome(InstallFailed{QStringLiteral("unsupported"), refused.description}));
}

TEST_F(PortableSwapTest, TheApplicationsInstallerChecksWhereverUpdatesAreConfigured) {
  const QByteArray saved = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", QFile::encodeName(path(QStringLiteral("cache"))));
  WindowsPlatform platform = WindowsPlatform::create(messenger.module(), clock);
  const UpdateTarget target = runTask(platform.updateInstaller->target());
  saved.isEmpty() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", saved);
  EXPECT_TRUE(target.supported());
  EXPECT_EQ(target.workDirectory, work().chopped(1));
}

TEST_F(PortableSwapTest, AGoodPackageSwapsTheProgramFolderAndStartsTheNewBuild) {
  host.push("bridge/tray", "quitApp", Answer::value(true));
  const VerifiedPackage package = writePackage(newBuild());
  const FolderEvents arrivals(work());
  EXPECT_EQ(runTask(make().install(package), 30000), InstallOutcome(InstallHandedOff{}));
  EXPECT_EQ(host.callCount("bridge/tray", "quitApp"), 1u);

  ASSERT_TRUE(waitForABuildToStart()) << logText().toStdString();
  EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), "new");
  EXPECT_EQ(result(), QStringLiteral("ok"));
  EXPECT_EQ(readBytes(app("vantor")), program("new"));
  EXPECT_TRUE(QFileInfo(app("vantor")).isExecutable());
  EXPECT_EQ(readBytes(app("vantor-core")), "new core");
  EXPECT_EQ(readBytes(app("libvantor-app.so")), "new module");
  EXPECT_EQ(readBytes(app("notes.txt")), "the user's own");
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
  const QString log = logText();
  EXPECT_TRUE(log.contains(QStringLiteral("---- portable update 1.5.0+17 (script pid "))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("unpacked 3 top-level items from ")));
  EXPECT_TRUE(log.contains(QStringLiteral("swapped 3 items: libvantor-app.so, vantor, vantor-core\r\n")));
  EXPECT_TRUE(log.contains(QStringLiteral(" result: ok\r\n")));
  EXPECT_FALSE(readBytes(work(QStringLiteral("portable-update.started"))).isEmpty());
  // The program wakes on the hand-shake and result files as they appear:
  // each comes whole, by a rename, never opened in place and then written.
  const QStringList seen = arrivals.arrivals();
  for (const QString& name : {QStringLiteral("portable-update.started"), QStringLiteral("portable-update.result")}) {
    EXPECT_TRUE(seen.contains(name + QStringLiteral(" moved"))) << seen.join(u',').toStdString();
    EXPECT_FALSE(seen.contains(name + QStringLiteral(" created"))) << seen.join(u',').toStdString();
  }
}

TEST_F(PortableSwapTest, ASwapFailingMidwayRestoresTheExactOldFilesAndStartsTheOldBuild) {
  // vantor-core, the third item, cannot be moved away.
  QFile::remove(app("vantor-core"));
  ASSERT_TRUE(QDir().mkpath(app("vantor-core")));
  writeBytes(app("vantor-core/inside"), "old core file");
  const QMap<QString, QByteArray> before = tree(app());
  {
    Pinned pinned(app("vantor-core"));
    if (!pinned.ok()) GTEST_SKIP() << "this file system cannot pin a folder";
    host.push("bridge/tray", "quitApp", Answer::value(true));
    EXPECT_EQ(runTask(make().install(writePackage(newBuild())), 30000), InstallOutcome(InstallHandedOff{}));
    ASSERT_TRUE(waitForABuildToStart()) << logText().toStdString();
  }
  EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), "old");
  EXPECT_TRUE(result().startsWith(QStringLiteral("rolledback mv: cannot move"))) << result().toStdString();
  EXPECT_EQ(tree(app()), before);
  const QString log = logText();
  EXPECT_TRUE(log.contains(QStringLiteral("swap failed at vantor-core: mv: cannot move"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral(" -> rolling back\r\n")));
  EXPECT_FALSE(log.contains(QStringLiteral("ROLLBACK STEP FAILED")));
}

TEST_F(PortableSwapTest, AProgramFolderThatCannotBeWrittenEndsBeforeTheWorkFolderIsTouched) {
  const VerifiedPackage package = writePackage(newBuild());
  const QStringList workBefore = QDir(work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  Pinned pinned(app());
  if (!pinned.ok()) GTEST_SKIP() << "this file system cannot pin a folder";
  EXPECT_EQ(runTask(make().install(package)),
            InstallOutcome(InstallFailed{QStringLiteral("unsupported"), QStringLiteral("portable folder is not writable (5)")}));
  EXPECT_EQ(QDir(work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), workBefore);
  EXPECT_EQ(host.callCount("bridge/tray", "quitApp"), 0u);
}

TEST_F(PortableSwapTest, ASecondSwapWhileOneRunsIsRefusedAndTheFirstWaitsForTheProgram) {
  // The running program: its executable really is app/vantor.
  ASSERT_TRUE(QFile::remove(app("vantor")));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), app("vantor")));
  ASSERT_TRUE(QFile::setPermissions(app("vantor"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  qint64 running = 0;
  ASSERT_TRUE(QProcess::startDetached(app("vantor"), {QStringLiteral("600")}, app(), &running));
  children.append(running);
  appPid = running;

  host.push("bridge/tray", "quitApp", Answer::value(true));
  const VerifiedPackage package = writePackage(newBuild());
  EXPECT_EQ(runTask(make().install(package), 30000), InstallOutcome(InstallHandedOff{}));
  ASSERT_TRUE(waitForLogLine(QStringLiteral("unpacked 3")));

  EXPECT_EQ(runTask(make().install(package)),
            InstallOutcome(InstallFailed{QStringLiteral("launchFailed"), QStringLiteral("another update is being installed")}));
  // The script itself refuses too, and leaves the first one's files alone.
  QProcess second;
  QProcessEnvironment env = environment();
  env.insert(QStringLiteral("VANTOR_UPDATE_PID"), QString::number(running));
  env.insert(QStringLiteral("VANTOR_UPDATE_APPDIR"), app().chopped(1));
  env.insert(QStringLiteral("VANTOR_UPDATE_EXE"), QStringLiteral("vantor"));
  env.insert(QStringLiteral("VANTOR_UPDATE_ZIP"), package.path);
  env.insert(QStringLiteral("VANTOR_UPDATE_WORKDIR"), work().chopped(1));
  second.setProcessEnvironment(env);
  second.start(QStringLiteral("/bin/sh"), {work(QStringLiteral("portable-update.sh"))});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitCode(), 3);
  EXPECT_TRUE(logText().contains(QStringLiteral("another portable update is running; this one changes nothing")));
  EXPECT_FALSE(resultWritten());
  EXPECT_EQ(tree(app()).value(QStringLiteral("vantor-core")), "old core");

  // The program ends; the first swap goes ahead.
  ::kill(static_cast<pid_t>(running), SIGTERM);
  ASSERT_TRUE(waitForABuildToStart()) << logText().toStdString();
  EXPECT_EQ(result(), QStringLiteral("ok"));
  EXPECT_EQ(readBytes(app("vantor-core")), "new core");
  EXPECT_TRUE(logText().contains(QStringLiteral("app exited\r\n")));
}

// scripts/make-update, as a maintainer runs it.
QString makeUpdate(const QStringList& arguments) {
  QProcess run;
  run.start(QStringLiteral(VANTOR_TEST_DATA_DIR "/../../scripts/make-update"), arguments);
  if (!run.waitForFinished(60000) || run.exitCode() != 0) {
    ADD_FAILURE() << run.readAllStandardError().toStdString();
    return QString();
  }
  return QString::fromUtf8(run.readAllStandardOutput());
}

TEST_F(PortableSwapTest, WhatMakeUpdatePublishesIsVerifiedAndSwappedIn) {
  const QString release = path(QStringLiteral("release/"));
  writeProgram(release + QStringLiteral("vantor"), program("new"));
  writeBytes(release + QStringLiteral("vantor-core"), "new core");
  writeBytes(release + QStringLiteral("libvantor-app.so"), "new module");
  const QString key = path(QStringLiteral("signing.pem"));
  const QString created = makeUpdate({QStringLiteral("--new-key"), key});
  const qsizetype at = created.indexOf(QStringLiteral("vantor-update-1="));
  ASSERT_GE(at, 0) << created.toStdString();
  const QString keys = created.mid(at).trimmed();
  const QString out = path(QStringLiteral("out"));
  makeUpdate({QStringLiteral("--release"), release, QStringLiteral("--version"), QStringLiteral("1.5.0"),
              QStringLiteral("--build"), QStringLiteral("17"), QStringLiteral("--key"), key, QStringLiteral("--mirror"),
              QStringLiteral("https://dl.example.org/vantor/"), QStringLiteral("--out"), out});

  const QByteArray envelope = readBytes(out + QStringLiteral("/manifest.json"));
  const UpdateManifest manifest = SignedManifest::open(envelope, UpdateEndpoints::fromSettings(QString(), keys));
  ASSERT_EQ(manifest.platforms().size(), 1);
  const UpdateRelease offered = manifest.platforms().front();
  const QString zip = out + QStringLiteral("/linux-x64-portable-1.5.0-17.zip");
  EXPECT_EQ(offered.key, LinuxUpdateInstaller::kPortableKey);
  EXPECT_EQ(offered.build, 17);
  EXPECT_EQ(offered.size, QFileInfo(zip).size());
  EXPECT_EQ(offered.sha256, UpdateFileSystem::local().sha256Of(zip));
  EXPECT_EQ(offered.urls, QList<QUrl>{QUrl(QStringLiteral("https://dl.example.org/vantor/linux-x64-portable-1.5.0-17.zip"))});
  // Another key does not open it.
  makeUpdate({QStringLiteral("--new-key"), path(QStringLiteral("other.pem"))});
  const QString otherKeys = makeUpdate({QStringLiteral("--public-key"), path(QStringLiteral("other.pem"))}).trimmed();
  try {
    SignedManifest::open(envelope, UpdateEndpoints::fromSettings(QString(), otherKeys));
    ADD_FAILURE() << "opened with another key";
  } catch (const ManifestRejected& rejected) {
    EXPECT_EQ(rejected.rejection(), ManifestRejection::badSignature);
  }

  host.push("bridge/tray", "quitApp", Answer::value(true));
  EXPECT_EQ(runTask(make().install(writePackage(readBytes(zip))), 30000), InstallOutcome(InstallHandedOff{}));
  ASSERT_TRUE(waitForABuildToStart()) << logText().toStdString();
  EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), "new");
  EXPECT_EQ(readBytes(app("libvantor-app.so")), "new module");
  EXPECT_TRUE(QFileInfo(app("vantor")).isExecutable());
}

TEST_F(PortableSwapTest, TheScriptRefusesBadArgumentsBeforeTheHandshake) {
  host.push("bridge/tray", "quitApp", Answer::value(true));
  make();
  const QByteArray script = LinuxUpdateInstaller::portableScript();
  ASSERT_FALSE(script.isEmpty());
  for (const char c : script) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  UpdateFileSystem::local().makeDirectories(work());
  writeBytes(work(QStringLiteral("s.sh")), script);
  QProcess run;
  QProcessEnvironment env = environment();
  env.insert(QStringLiteral("VANTOR_UPDATE_WORKDIR"), work().chopped(1));
  env.insert(QStringLiteral("VANTOR_UPDATE_PID"), QStringLiteral("1"));
  env.insert(QStringLiteral("VANTOR_UPDATE_APPDIR"), app().chopped(1));
  env.insert(QStringLiteral("VANTOR_UPDATE_ZIP"), work(QStringLiteral("missing.zip")));
  run.setProcessEnvironment(env);
  run.start(QStringLiteral("/bin/sh"), {work(QStringLiteral("s.sh"))});
  ASSERT_TRUE(run.waitForFinished(30000));
  EXPECT_EQ(run.exitCode(), 3);
  EXPECT_EQ(result(), QStringLiteral("aborted bad-arguments"));
  EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("portable-update.started"))));
}

TEST_F(PortableSwapTest, WithoutUnzipNothingIsHandedOverAndTryingAgainOnceItIsThereSwaps) {
  host.push("bridge/tray", "quitApp", Answer::value(true));
  const VerifiedPackage package = writePackage(newBuild());
  // A PATH whose folders hold everything but unzip (a file of that name that cannot run does not count).
  UpdateFileSystem::local().makeDirectories(path(QStringLiteral("tools")));
  ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sh"), path(QStringLiteral("tools/sh"))));
  writeBytes(path(QStringLiteral("bin-noexec/unzip")), "#!/bin/sh\n");
  searchPath = path(QStringLiteral("tools")) + u':' + path(QStringLiteral("bin-noexec"));
  EXPECT_EQ(runTask(make().install(package)),
            InstallOutcome(InstallFailed{QStringLiteral("unzipMissing"), QStringLiteral("unzip not found in PATH ") + searchPath}));
  EXPECT_EQ(host.callCount("bridge/tray", "quitApp"), 0u);
  EXPECT_EQ(QDir(work()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"package.zip"});
  EXPECT_EQ(readBytes(app("vantor")), program("old"));

  searchPath = QStringLiteral("/usr/bin:/bin");
  EXPECT_EQ(runTask(make().install(package), 30000), InstallOutcome(InstallHandedOff{}));
  ASSERT_TRUE(waitForABuildToStart()) << logText().toStdString();
  EXPECT_EQ(readBytes(app("vantor")), program("new"));
}

TEST_F(PortableSwapTest, PackagesThatDoNotFitThisCopy) {
  ZipFixture windowsOnly;
  windowsOnly.entries = {{"Vantor.exe", "MZ"}};
  EXPECT_EQ(runTask(make().install(writePackage(newBuild(), QStringLiteral("windows-x64-portable")))),
            InstallOutcome(InstallFailed{QStringLiteral("packageMismatch"), QStringLiteral("portable copy got windows-x64-portable")}));
  EXPECT_EQ(runTask(make().install(writePackage(windowsOnly.bytes()))),
            InstallOutcome(InstallFailed{QStringLiteral("invalidPackage"), QStringLiteral("no vantor at the top or one folder down")}));
  EXPECT_EQ(tree(app()).value(QStringLiteral("vantor")), program("old"));
}

// The swap script run by the test itself, so that it can wait for the script
// to stop at a named step (it stops itself there) and end it there. A script
// that hangs is killed after a generous guard, which fails the test instead
// of hanging it.
class SwapScriptRun {
 public:
  SwapScriptRun(const QString& script, const QProcessEnvironment& environment) {
    for (const QString& variable : environment.toStringList()) m_variables.push_back(QFile::encodeName(variable));
    std::vector<char*> envp;
    for (QByteArray& variable : m_variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    QByteArray file = QFile::encodeName(script);
    char shell[] = "/bin/sh";
    char* argv[] = {shell, file.data(), nullptr};
    if (::posix_spawn(&m_pid, shell, nullptr, nullptr, argv, envp.data()) != 0) {
      m_pid = -1;
      return;
    }
    m_guard = std::thread([this, pid = m_pid] {
      std::unique_lock lock(m_lock);
      if (!m_over.wait_for(lock, std::chrono::minutes(3), [this] { return m_ended; })) {
        ADD_FAILURE() << "the swap script hung";
        ::kill(pid, SIGKILL);
      }
    });
  }
  ~SwapScriptRun() {
    if (m_pid > 0) ::kill(m_pid, SIGKILL);
    end();
    {
      std::lock_guard lock(m_lock);
      m_ended = true;
    }
    m_over.notify_all();
    if (m_guard.joinable()) m_guard.join();
  }
  // Blocks until the script has stopped itself (true) or ended.
  bool stopped() {
    int status = 0;
    pid_t waited = -1;
    while (m_pid > 0 && (waited = ::waitpid(m_pid, &status, WUNTRACED)) < 0 && errno == EINTR) {
    }
    if (waited != m_pid) return false;
    if (WIFSTOPPED(status)) return true;
    ended(status);
    return false;
  }
  void signal(int number) {
    ::kill(m_pid, number);
    if (number != SIGKILL) ::kill(m_pid, SIGCONT);
  }
  // The wait status once the script has ended.
  int end() {
    int status = 0;
    while (m_pid > 0) {
      if (::waitpid(m_pid, &status, 0) == m_pid) {
        ended(status);
      } else if (errno != EINTR) {
        m_pid = -1;
      }
    }
    return m_status;
  }

 private:
  void ended(int status) {
    std::lock_guard lock(m_lock);
    m_status = status;
    m_pid = -1;
    m_ended = true;
    m_over.notify_all();
  }

  std::vector<QByteArray> m_variables;
  pid_t m_pid = -1;
  int m_status = 0;
  std::mutex m_lock;
  std::condition_variable m_over;
  bool m_ended = false;
  std::thread m_guard;
};

struct StopCase {
  const char* step;  // where the script stops itself
  int signal;
  bool newProgram;  // `vantor` is the new one there
  bool whole;       // past the point of no return: the new build stays
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.step << " / " << ::strsignal(c.signal); }

// The old folder has a plug-in folder; the package brings another and a
// themes folder the old build did not have. Items move in the folder's
// order, `vantor` last.
class StoppedSwapTest : public PortableSwapTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  void SetUp() override {
    PortableSwapTest::SetUp();
    writeBytes(app("plugins/old.so"), "old plugin");
    UpdateFileSystem::local().makeDirectories(work());
    writeBytes(work(QStringLiteral("portable-update.sh")), LinuxUpdateInstaller::portableScript());
  }

  static QByteArray package() {
    ZipFixture zip;
    const QByteArray top = "Vantor-portable-1.5.0-amd64/";
    zip.entries = {{top + "vantor", program("new"), kProgramMode},
                   {top + "vantor-core", "new core", kProgramMode},
                   {top + "libvantor-app.so", "new module", 0100644},
                   {top + "plugins/new.so", "new plugin", 0100644},
                   {top + "themes/dark.json", "{}", 0100644}};
    return zip.bytes();
  }

  QMap<QString, QByteArray> newTree() const {
    return {{QStringLiteral("libvantor-app.so"), "new module"}, {QStringLiteral("notes.txt"), "the user's own"},
            {QStringLiteral("plugins"), "<dir>"},               {QStringLiteral("plugins/new.so"), "new plugin"},
            {QStringLiteral("themes"), "<dir>"},                {QStringLiteral("themes/dark.json"), "{}"},
            {QStringLiteral("vantor"), program("new")},         {QStringLiteral("vantor-core"), "new core"}};
  }

  QProcessEnvironment scriptEnvironment(const VerifiedPackage& package, const QString& stop) const {
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VANTOR_UPDATE_PID"), QString::number(appPid));
    env.insert(QStringLiteral("VANTOR_UPDATE_APPDIR"), app().chopped(1));
    env.insert(QStringLiteral("VANTOR_UPDATE_EXE"), QStringLiteral("vantor"));
    env.insert(QStringLiteral("VANTOR_UPDATE_ZIP"), package.path);
    env.insert(QStringLiteral("VANTOR_UPDATE_WORKDIR"), work().chopped(1));
    env.insert(QStringLiteral("VANTOR_UPDATE_LABEL"), QStringLiteral("1.5.0+17"));
    if (!stop.isEmpty()) env.insert(QStringLiteral("VANTOR_UPDATE_TEST_STOP"), stop);
    return env;
  }

  // The start-time repair, as the client runs it on its own folder.
  void startTheClient() const { LinuxUpdateInstaller::repairInterruptedSwap(app().chopped(1), environment()); }
};

// Before and after each move, and once the new build is whole: a TERM puts
// the old build back (or lets a whole new one finish) and starts it; after a
// KILL the folder may be mixed, but `vantor` is always there and the
// client's next start puts it back whole.
TEST_P(StoppedSwapTest, TheFolderIsTheOldOrTheNewBuildWholeWhateverStopsTheSwap) {
  const StopCase c = GetParam();
  const QMap<QString, QByteArray> before = tree(app());
  const VerifiedPackage zip = writePackage(package());
  SwapScriptRun run(work(QStringLiteral("portable-update.sh")), scriptEnvironment(zip, QString::fromLatin1(c.step)));
  ASSERT_TRUE(run.stopped()) << logText().toStdString();
  EXPECT_EQ(readBytes(app("vantor")), c.newProgram ? program("new") : program("old"));
  run.signal(c.signal);
  const int status = run.end();
  const QMap<QString, QByteArray> expected = c.whole ? newTree() : before;
  const QString log = logText();

  if (c.signal == SIGKILL) {
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(QFileInfo(app("vantor")).isExecutable());
    startTheClient();
    EXPECT_EQ(tree(app()), expected) << logText().toStdString();
    const QString repairLog = logText().mid(log.size());
    if (std::string_view(c.step) == "waiting") {
      EXPECT_TRUE(repairLog.contains(QStringLiteral("removed stale staging .vantor-update-new-"))) << repairLog.toStdString();
    } else if (c.whole) {
      EXPECT_TRUE(repairLog.contains(QStringLiteral("removed the backup of a finished update: .vantor-update-done-")))
          << repairLog.toStdString();
    } else {
      EXPECT_TRUE(repairLog.contains(QStringLiteral("put back what an interrupted update kept in .vantor-update-old-")))
          << repairLog.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(record(QStringLiteral("ran"))));
    return;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), c.whole ? 0 : 5);
  EXPECT_EQ(result(), c.whole ? QStringLiteral("ok") : QStringLiteral("rolledback stopped by TERM"));
  ASSERT_TRUE(waitForABuildToStart()) << log.toStdString();
  EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), c.whole ? "new" : "old");
  EXPECT_EQ(tree(app()), expected) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("ROLLBACK STEP FAILED"))) << log.toStdString();
}

constexpr StopCase kStops[] = {
    {"waiting", SIGTERM, false, false},
    {"keep libvantor-app.so", SIGTERM, false, false},
    {"place libvantor-app.so", SIGTERM, false, false},
    {"keep plugins", SIGTERM, false, false},
    {"place plugins", SIGTERM, false, false},
    {"place themes", SIGTERM, false, false},
    {"keep vantor-core", SIGTERM, false, false},
    {"place vantor-core", SIGTERM, false, false},
    {"keep vantor", SIGTERM, false, false},
    {"place vantor", SIGTERM, false, false},
    {"commit", SIGTERM, true, false},
    {"clean", SIGTERM, true, true},
    {"waiting", SIGKILL, false, false},
    {"keep libvantor-app.so", SIGKILL, false, false},
    {"place libvantor-app.so", SIGKILL, false, false},
    {"keep plugins", SIGKILL, false, false},
    {"place plugins", SIGKILL, false, false},
    {"place themes", SIGKILL, false, false},
    {"keep vantor-core", SIGKILL, false, false},
    {"place vantor-core", SIGKILL, false, false},
    {"keep vantor", SIGKILL, false, false},
    {"place vantor", SIGKILL, false, false},
    {"commit", SIGKILL, true, false},
    {"clean", SIGKILL, true, true},
};
INSTANTIATE_TEST_SUITE_P(EachStep, StoppedSwapTest, ::testing::ValuesIn(kStops));

// INT and HUP stop it as TERM does.
TEST_F(StoppedSwapTest, InterruptAndHangUpRollBackLikeTerminate) {
  const QMap<QString, QByteArray> before = tree(app());
  const VerifiedPackage zip = writePackage(package());
  for (const auto& [number, name] : {std::pair{SIGINT, "INT"}, std::pair{SIGHUP, "HUP"}}) {
    SCOPED_TRACE(name);
    QFile::remove(record(QStringLiteral("ran")));
    SwapScriptRun run(work(QStringLiteral("portable-update.sh")), scriptEnvironment(zip, QStringLiteral("place vantor-core")));
    ASSERT_TRUE(run.stopped()) << logText().toStdString();
    run.signal(number);
    const int status = run.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5);
    EXPECT_EQ(result(), QStringLiteral("rolledback stopped by ") + QLatin1String(name));
    ASSERT_TRUE(waitForABuildToStart());
    EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), "old");
    EXPECT_EQ(tree(app()), before);
  }
}

// The next swap, like the client, first puts back what a killed one kept.
TEST_F(StoppedSwapTest, TheNextSwapPutsBackWhatAKilledOneKeptAndThenSwaps) {
  const VerifiedPackage zip = writePackage(package());
  {
    SwapScriptRun killed(work(QStringLiteral("portable-update.sh")), scriptEnvironment(zip, QStringLiteral("place vantor-core")));
    ASSERT_TRUE(killed.stopped());
    killed.signal(SIGKILL);
    killed.end();
  }
  SwapScriptRun next(work(QStringLiteral("portable-update.sh")), scriptEnvironment(zip, QString()));
  const int status = next.end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logText().toStdString();
  EXPECT_EQ(result(), QStringLiteral("ok"));
  EXPECT_EQ(tree(app()), newTree());
  const QString log = logText();
  const qsizetype putBack = log.indexOf(QStringLiteral("put back what an interrupted update kept in .vantor-update-old-"));
  EXPECT_GE(putBack, 0) << log.toStdString();
  EXPECT_LT(putBack, log.lastIndexOf(QStringLiteral("unpacked 5 top-level items")));
  ASSERT_TRUE(waitForABuildToStart());
}

// A folder with nothing left over is only read: no script runs, no log is written.
TEST_F(StoppedSwapTest, AStartWithNothingLeftOverChangesNothing) {
  const QMap<QString, QByteArray> before = tree(app());
  startTheClient();
  EXPECT_EQ(tree(app()), before);
  EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("portable-update.log"))));
}

// Links and named pipes planted at the script's log and lock are neither
// followed nor waited on: the swap runs, nothing is written or made elsewhere.
TEST_F(StoppedSwapTest, TheLogAndTheLockAreMadeWithoutFollowingWhatIsPlantedThere) {
  const VerifiedPackage zip = writePackage(package());
  const QString victim = record(QStringLiteral("victim"));
  const QString madeElsewhere = record(QStringLiteral("made-through-a-link"));
  struct Case {
    const char* what;
    std::function<bool(const QString&)> plant;
  };
  const QList<Case> cases{
      {"a link to a file", [&](const QString& at) { return QFile::link(victim, at); }},
      {"a dangling link", [&](const QString& at) { return QFile::link(madeElsewhere, at); }},
      {"a named pipe", [](const QString& at) { return ::mkfifo(QFile::encodeName(at).constData(), 0600) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(victim, "someone else's");
    for (const char* name : {"portable-update.log", "portable-update.lock"}) {
      QFile::remove(work(QLatin1String(name)));
      ASSERT_TRUE(c.plant(work(QLatin1String(name))));
    }
    SwapScriptRun run(work(QStringLiteral("portable-update.sh")), scriptEnvironment(zip, QString()));
    const int status = run.end();
    EXPECT_EQ(readBytes(victim), "someone else's");
    EXPECT_FALSE(QFileInfo::exists(madeElsewhere));
    // A pipe left there would hang whoever reads the log: look before reading.
    for (const char* name : {"portable-update.log", "portable-update.lock"}) {
      const QFileInfo file(work(QLatin1String(name)));
      ASSERT_TRUE(file.isFile() && !file.isSymLink()) << name;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral(" result: ok\r\n")));
    ASSERT_TRUE(waitForABuildToStart());
    // The next case swaps the new build in again.
    QFile::remove(record(QStringLiteral("ran")));
  }
}

}  // namespace
