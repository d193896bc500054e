#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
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
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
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
#include "platform/desktop/account_directory.h"
#include "platform/desktop/desktop_shell_set.h"
#include "platform/desktop/linux_update_installer.h"
#include "platform/windows/update_process_launcher.h"
#include "platform/windows/windows_platform.h"
#include "account_fixture.h"
#include "support/event_loop.h"
#include "support/held_workers.h"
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

// The account "nobody", for ACL entries of another account's.
const uid_t kNobody = [] {
  const passwd* entry = ::getpwnam("nobody");
  return entry != nullptr ? entry->pw_uid : 65534;
}();

// How the script's log says that it leaves folders alone the client did not judge so.
const QString kNotAsJudged = QStringLiteral("the program folder or a folder above it is not as the client judged it");

// A stand-in program that records which build ran; the record is renamed
// into place, so the test never reads it half written.
QByteArray program(const char* build) {
  return QByteArrayLiteral("#!/bin/sh\n[ \"$1\" = --version ] && { echo 'vantor ") + build + QByteArrayLiteral("'; exit 0; }\n") +
         QByteArrayLiteral("umask > \"$STANDIN_RECORD/umask\"\nprintf '%s' ") + build +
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

// The accounts as a test sets them: the user "me", whose primary group is the
// group of the folders this process makes; by default others share it. Counts
// its listings, and those made on the event loop's thread.
class TestAccounts final : public AccountDirectory {
 public:
  explicit TestAccounts(gid_t group) : gid(group) {}
  std::optional<Account> account(uid_t uid) const override {
    if (uid != ::geteuid()) return std::nullopt;
    return Account{"me", uid, gid, QByteArray()};
  }
  std::optional<QList<Group>> groups(gid_t id) const override {
    listed();
    return id == gid ? QList<Group>{Group{name, members}} : QList<Group>{};
  }
  // "me" is this process's number, "other" another's; the names in `primary` have the group as their own.
  std::optional<QList<Account>> accounts() const override {
    listed();
    QList<Account> out;
    for (const QByteArray& who : {QByteArray("me"), QByteArray("other")}) {
      out.append(Account{who, who == "me" ? ::geteuid() : ::geteuid() + 1, primary.contains(who) ? gid : gid + 1, {}});
    }
    return out;
  }
  void makePrivate() {
    name = "me";
    members = {};
    primary = {"me"};
  }
  gid_t gid;
  QByteArray name = "staff";
  QList<QByteArray> members{"other"};
  QList<QByteArray> primary{"me"};
  mutable std::atomic<int> listings{0};
  mutable std::atomic<int> listingsOnTheLoop{0};

 private:
  void listed() const {
    ++listings;
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++listingsOnTheLoop;
  }
};

gid_t groupOf(const QString& path) {
  struct stat entry {};
  return ::stat(QFile::encodeName(path).constData(), &entry) == 0 ? entry.st_gid : ::getegid();
}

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
  QString cache = QStringLiteral("cache");
  QString appFolder = QStringLiteral("app");
  TestAccounts accounts{groupOf(root.path())};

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


 public:
  QString path(const QString& relative) const { return root.filePath(relative); }
  QString app(const QString& name = QString()) const { return path(appFolder + u'/' + name); }
  QString work(const QString& name = QString()) const { return path(cache + QStringLiteral("/Vantor/update/") + name); }
  QString record(const QString& name) const { return path(QStringLiteral("record/") + name); }

 protected:

  static void writeProgram(const QString& file, const QByteArray& body) {
    writeBytes(file, body);
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(cache));
    env.insert(QStringLiteral("HOME"), root.path());
    env.insert(QStringLiteral("PATH"), searchPath);
    env.insert(QStringLiteral("STANDIN_RECORD"), path(QStringLiteral("record")));
    return env;
  }

  LinuxUpdateInstaller& make() {
    installer = std::make_unique<LinuxUpdateInstaller>(
        desktop.appQuit, clock, LinuxUpdateInstaller::RunningCopy{app("vantor"), environment(), appPid},
        UpdateProcessLauncher::local(), UpdateFileSystem::local(), accounts);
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

  // Moves the program folder into the new user-only folder `parent`, off the work folder's way.
  void moveProgramFolderInto(const QString& parent) {
    ASSERT_TRUE(QDir().mkpath(path(parent)));
    ASSERT_EQ(::chmod(QFile::encodeName(path(parent)).constData(), 0700), 0);
    ASSERT_TRUE(QFile::rename(app().chopped(1), path(parent + QStringLiteral("/app"))));
    appFolder = parent + QStringLiteral("/app");
  }

  // Until the swap script has let go of the program folder (it holds its lock to its end).
  bool waitForTheSwapToEnd() const {
    const int fd = ::open(QFile::encodeName(app()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool free = fd >= 0 && vantor::test::spinUntil([fd] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }, 30000);
    if (fd >= 0) ::close(fd);
    return free;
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

  // The program folder and the folders above it as the client judges them now; empty when it refuses them.
  QString judged() const { return LinuxUpdateInstaller::judgedFolders(app().chopped(1), accounts).value_or(QString()); }

  // What the script makes of the program folder, as the repair a start runs
  // it with the client's judgement (`judgement`, else the client's now): 1
  // when it leaves the folder alone, 0 when it may change it.
  int scriptsVerdict(std::optional<QString> judgement = std::nullopt) {
    writeBytes(work(QStringLiteral("s.sh")), LinuxUpdateInstaller::portableScript());
    QProcess run;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VANTOR_UPDATE_APPDIR"), app().chopped(1));
    env.insert(QStringLiteral("VANTOR_UPDATE_WORKDIR"), work().chopped(1));
    env.insert(LinuxUpdateInstaller::kFoldersVariable, judgement.value_or(judged()));
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("/bin/sh"), {work(QStringLiteral("s.sh")), QStringLiteral("--repair")});
    if (!run.waitForFinished(30000)) return -1;
    return run.exitCode();
  }

  QString result() const { return QString::fromUtf8(readBytes(work(QStringLiteral("portable-update.result")))); }
  QString logText() const { return QString::fromUtf8(readBytes(work(QStringLiteral("portable-update.log")))); }
  bool resultWritten() const { return QFileInfo::exists(work(QStringLiteral("portable-update.result"))); }
  QStringList leftovers() const {
    return QDir(app()).entryList({QStringLiteral(".vantor-update-*")}, QDir::AllEntries | QDir::Hidden);
  }
};

// A folder on the work folder's way that another user could swap refuses the
// update before anything is written, as the work folder itself does: above
// the cache folder and below it, as named and as each link resolves.
TEST_F(PortableSwapTest, AFolderOnTheWayToTheWorkFolderThatOthersCanSwapRefusesTheUpdate) {
  const QString cache = path(QStringLiteral("cache"));
  const QString shared = path(QStringLiteral("shared"));
  const QString open = path(QStringLiteral("open"));
  const auto mode = [](const QString& folder, mode_t bits) {
    return ::chmod(QFile::encodeName(folder).constData(), bits) == 0;
  };
  const auto linked = [](const QString& target, const QString& link) {
    return (QFileInfo(link).isDir() ? QDir(link).removeRecursively() : true) && QDir().mkpath(target) &&
           QFile::link(target, link);
  };
  struct Case {
    const char* what;
    std::function<bool()> plant;
    QString folder;  // the one named in the refusal; none: the update goes ahead
  };
  const QList<Case> cases{
      {"the cache folder", [&] { return mode(cache, 0770); }, cache},
      {"the home folder above it", [&] { return mode(root.path(), 0770); }, root.path()},
      {"a folder the cache links to",
       [&] { return QDir(cache).removeRecursively() && linked(shared, cache) && mode(shared, 0770) && QDir().mkpath(work()); },
       shared},
      {"a folder a link below the cache folder leads through",
       [&] { return linked(open + QStringLiteral("/Vantor"), cache + QStringLiteral("/Vantor")) && mode(open, 0777) &&
                    QDir().mkpath(work()); },
       open},
      {"a folder the work folder links into",
       [&] { return linked(open + QStringLiteral("/update"), work().chopped(1)) && mode(open, 0777); }, open},
      {"a link below the cache folder through a sticky folder",
       [&] { return linked(open + QStringLiteral("/Vantor"), cache + QStringLiteral("/Vantor")) &&
                    mode(open, 01777) && mode(open + QStringLiteral("/Vantor"), 0700) && QDir().mkpath(work()); },
       QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const QString& folder : {cache, shared, open}) {
      QFile::remove(folder);
      QDir(folder).removeRecursively();
    }
    ASSERT_TRUE(mode(root.path(), 0700));
    ASSERT_TRUE(QDir().mkpath(work()));
    ASSERT_TRUE(c.plant());
    const UpdateTarget target = runTask(make().target());
    if (c.folder.isEmpty()) {
      EXPECT_TRUE(target.supported()) << target.description.toStdString();
      continue;
    }
    const QString why = QStringLiteral("folder ") + c.folder + QStringLiteral(" above the work folder can be written by other users");
    EXPECT_FALSE(target.supported());
    EXPECT_EQ(target.description, why);
    EXPECT_EQ(target.refusedFolder, c.folder);
    EXPECT_EQ(runTask(make().install(VerifiedPackage{work(QStringLiteral("package.zip")), LinuxUpdateInstaller::kPortableKey,
                                                     QStringLiteral("1.5.0"), 17, QString(), 0})),
              InstallOutcome(InstallFailed{QStringLiteral("unsafeFolder"), why, c.folder}));
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("portable-update.sh"))));
  }
}

// With umask 002 the folders the user makes (the home, the cache folder) are
// writable by the user's group: a group that holds no one but the user is the
// user's own, and the update goes ahead; a group another account shares
// refuses it.
TEST_F(PortableSwapTest, AFolderWritableOnlyByTheUsersPrivateGroupIsTheUsersOwn) {
  const QString cache = path(QStringLiteral("cache"));
  ASSERT_TRUE(QDir().mkpath(work()));
  for (const QString& folder : {root.path(), cache}) {
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0770), 0);
  }
  struct Case {
    const char* what;
    std::function<void()> set;
  };
  const QList<Case> shared{
      {"another member", [&] { accounts.members = {"other"}; }},
      {"another account's primary group", [&] { accounts.primary = {"me", "other"}; }},
      {"a group of another name", [&] { accounts.name = "staff"; }},
  };
  for (const Case& c : shared) {
    SCOPED_TRACE(c.what);
    accounts.makePrivate();
    c.set();
    const UpdateTarget target = runTask(make().target());
    EXPECT_EQ(target.refusedFolder, root.path());
    EXPECT_EQ(target.description,
              QStringLiteral("folder ") + root.path() + QStringLiteral(" above the work folder can be written by other users"));
  }

  accounts.makePrivate();
  ASSERT_TRUE(runTask(make().target()).supported());
  host.push("bridge/tray", "quitApp", Answer::value(true));
  EXPECT_EQ(runTask(make().install(writePackage(newBuild())), 30000), InstallOutcome(InstallHandedOff{}));
  ASSERT_TRUE(waitForABuildToStart()) << logText().toStdString();
  EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), "new");
  EXPECT_EQ(result(), QStringLiteral("ok"));
}

// A program folder that another user can write (a copy unpacked in /tmp or a
// shared folder, or one an ACL entry opens to another account or a shared
// group) is never swapped: another user's file could take a name between its
// two moves. Updates are off before anything is written, and the refusal
// names the folder. The script goes by the client's judgement.
TEST_F(PortableSwapTest, AProgramFolderThatOthersCanWriteIsNotUpdated) {
  using vantor::test::AclEntry;
  using vantor::test::setAccessAcl;
  using E = AclEntry;
  const QString folder = app().chopped(1);
  const QString why = QStringLiteral("program folder ") + folder + QStringLiteral(" can be written by other users");
  const VerifiedPackage package = writePackage(newBuild());
  const QMap<QString, QByteArray> before = tree(app());
  const uid_t other = ::geteuid() + 1;
  const gid_t shared = accounts.gid + 1;
  struct Case {
    const char* what;
    mode_t mode;
    QList<AclEntry> acl;
    bool sharedGroup;  // the folder's group holds another account
    bool refused;
  };
  const QList<Case> cases{
      {"writable by all", 0777, {}, false, true},
      {"writable by all, sticky", 01777, {}, false, true},
      {"writable by a shared group", 0775, {}, true, true},
      {"writable by a shared group, sticky", 01770, {}, true, true},
      {"an ACL entry for another account", 0755,
       {{E::owner, 7}, {E::user, 7, other}, {E::owningGroup, 5}, {E::mask, 7}, {E::others, 5}}, false, true},
      {"an ACL entry for a shared group", 0755,
       {{E::owner, 7}, {E::owningGroup, 5}, {E::group, 7, shared}, {E::mask, 7}, {E::others, 5}}, false, true},
      {"writable by the user's private group", 0775, {}, false, false},
      {"an ACL entry for another account that the mask keeps from writing", 0755,
       {{E::owner, 7}, {E::user, 7, other}, {E::owningGroup, 5}, {E::mask, 5}, {E::others, 5}}, false, false},
      {"an ACL entry for the user's private group", 0755,
       {{E::owner, 7}, {E::owningGroup, 5}, {E::group, 7, accounts.gid}, {E::mask, 7}, {E::others, 5}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    accounts.makePrivate();
    if (c.sharedGroup) accounts.members = {"other"};
    ASSERT_TRUE(setAccessAcl(folder, {}));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.mode), 0);
    ASSERT_TRUE(setAccessAcl(folder, c.acl)) << std::strerror(errno);
    const UpdateTarget target = runTask(make().target());
    EXPECT_EQ(scriptsVerdict(), c.refused ? 1 : 0) << logText().toStdString();
    if (!c.refused) {
      EXPECT_TRUE(target.supported()) << target.description.toStdString();
      continue;
    }
    EXPECT_FALSE(target.supported());
    EXPECT_EQ(target.description, why);
    EXPECT_EQ(target.refusedFolder, folder);
    EXPECT_EQ(runTask(make().install(package)), InstallOutcome(InstallFailed{QStringLiteral("unsafeFolder"), why, folder}));
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("portable-update.sh"))));
    EXPECT_EQ(tree(app()), before);
  }

  // The script, started by hand on such a folder, changes nothing either and asks no one to quit.
  ASSERT_TRUE(setAccessAcl(folder, {{E::owner, 7}, {E::user, 7, other}, {E::owningGroup, 5}, {E::mask, 7}, {E::others, 5}}));
  writeBytes(work(QStringLiteral("s.sh")), LinuxUpdateInstaller::portableScript());
  QProcess run;
  QProcessEnvironment env = environment();
  env.insert(QStringLiteral("VANTOR_UPDATE_PID"), QString::number(appPid));
  env.insert(QStringLiteral("VANTOR_UPDATE_APPDIR"), folder);
  env.insert(QStringLiteral("VANTOR_UPDATE_ZIP"), package.path);
  env.insert(QStringLiteral("VANTOR_UPDATE_WORKDIR"), work().chopped(1));
  run.setProcessEnvironment(env);
  run.start(QStringLiteral("/bin/sh"), {work(QStringLiteral("s.sh"))});
  ASSERT_TRUE(run.waitForFinished(30000));
  EXPECT_EQ(run.exitCode(), 3);
  EXPECT_EQ(result(), QStringLiteral("aborted unsafe-folder")) << logText().toStdString();
  EXPECT_TRUE(logText().contains(kNotAsJudged + QStringLiteral(" (") + folder + QStringLiteral("); nothing changed")))
      << logText().toStdString();
  EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("portable-update.started"))));
  EXPECT_EQ(tree(app()), before);
}

// Whoever may write a folder above the program folder may put another folder
// in the program folder's place. Every folder up to the root is judged as
// those above the work folder are: the user's or root's, and closed to others
// or sticky.
TEST_F(PortableSwapTest, AFolderAboveTheProgramFolderThatOthersCanWriteKeepsUpdatesOff) {
  using E = vantor::test::AclEntry;
  moveProgramFolderInto(QStringLiteral("programs"));
  const QString parent = path(QStringLiteral("programs"));
  const QString openToOthers = QStringLiteral("folder ") + parent + QStringLiteral(" above the program folder can be written by other users");
  struct Case {
    const char* what;
    mode_t mode;
    QList<E> acl;
    uid_t owner;
    QString description;  // of the refusal; empty: the update goes ahead
  };
  const uid_t me = ::geteuid();
  const QList<Case> cases{
      {"writable by all", 0777, {}, me, openToOthers},
      {"another user's", 0755, {}, kNobody,
       QStringLiteral("folder ") + parent + QStringLiteral(" above the program folder belongs to another user")},
      {"writable by all, sticky", 01777, {}, me, QString()},
      {"an ACL entry for nobody", 0755, {{E::owner, 7}, {E::user, 7, kNobody}, {E::owningGroup, 5}, {E::mask, 7}, {E::others, 5}},
       me, openToOthers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != me && me != 0) continue;  // only root gives a folder away
    ASSERT_TRUE(vantor::test::setAccessAcl(parent, {}));
    ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), c.mode), 0);
    ASSERT_EQ(::chown(QFile::encodeName(parent).constData(), c.owner, static_cast<gid_t>(-1)), 0);
    const auto mine = qScopeGuard([&] { ::chown(QFile::encodeName(parent).constData(), me, static_cast<gid_t>(-1)); });
    if (!vantor::test::setAccessAcl(parent, c.acl)) {
      ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
      GTEST_SKIP() << "the file system of " << parent.toStdString() << " keeps no ACLs: the ACL row cannot run";
    }
    const VerifiedPackage package = writePackage(newBuild());
    const QMap<QString, QByteArray> before = tree(app());
    QFile::remove(work(QStringLiteral("portable-update.sh")));
    const UpdateTarget target = runTask(make().target());
    if (c.description.isEmpty()) {
      ASSERT_TRUE(target.supported()) << target.description.toStdString();
      host.push("bridge/tray", "quitApp", Answer::value(true));
      EXPECT_EQ(runTask(make().install(package), 30000), InstallOutcome(InstallHandedOff{}));
      ASSERT_TRUE(waitForABuildToStart()) << logText().toStdString();
      EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), "new");
      EXPECT_EQ(result(), QStringLiteral("ok"));
      ASSERT_TRUE(waitForTheSwapToEnd());
      continue;
    }
    EXPECT_FALSE(target.supported());
    EXPECT_EQ(target.description, c.description);
    EXPECT_EQ(target.refusedFolder, parent);
    EXPECT_EQ(runTask(make().install(package)),
              InstallOutcome(InstallFailed{QStringLiteral("unsafeFolder"), c.description, parent}));
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("portable-update.sh"))));
    EXPECT_EQ(tree(app()), before);
  }
}

// Whether the system has getfacl (Debian's acl is optional) changes nothing:
// the client reads the ACLs itself and the script goes by its judgement, so a
// folder that ls marks with "+" is swapped, or refused, alike with the tool
// and without it.
TEST_F(PortableSwapTest, WithOrWithoutGetfaclTheScriptGivesTheClientsVerdict) {
  using E = vantor::test::AclEntry;
  moveProgramFolderInto(QStringLiteral("programs"));
  const QString folder = app().chopped(1);
  const QString parent = path(QStringLiteral("programs"));
  // Every tool of the system's but getfacl.
  const QString without = path(QStringLiteral("without-getfacl"));
  ASSERT_TRUE(QDir().mkpath(without));
  for (const QString& bin : {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}) {
    for (const QString& name : QDir(bin).entryList(QDir::Files | QDir::System)) {
      if (name != u"getfacl" && !QFileInfo::exists(without + u'/' + name)) QFile::link(bin + u'/' + name, without + u'/' + name);
    }
  }
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("getfacl")).isEmpty()) << "scripts/setup installs acl";
  ASSERT_TRUE(QStandardPaths::findExecutable(QStringLiteral("getfacl"), {without}).isEmpty());
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("unzip"), {without}).isEmpty());
  struct Case {
    const char* what;
    QString at;
    QList<E> acl;
    QString refusedFolder;  // none: the update goes ahead
  };
  const QList<Case> cases{
      {"an entry for nobody that the mask keeps from writing, on the program folder", folder,
       {{E::owner, 7}, {E::user, 7, kNobody}, {E::owningGroup, 5}, {E::mask, 5}, {E::others, 5}}, QString()},
      {"an entry that lets nobody write, on the folder above it", parent,
       {{E::owner, 7}, {E::user, 7, kNobody}, {E::owningGroup, 5}, {E::mask, 7}, {E::others, 5}}, parent},
  };
  for (const Case& c : cases) {
    for (const QString& tools : {QStringLiteral("/usr/bin:/bin"), without}) {
      SCOPED_TRACE(std::string(c.what) + (tools == without ? ", without getfacl" : ", with getfacl"));
      for (const QString& at : {folder, parent}) ASSERT_TRUE(vantor::test::setAccessAcl(at, {}));
      if (!vantor::test::setAccessAcl(c.at, c.acl)) {
        ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
        GTEST_SKIP() << "the file system of " << c.at.toStdString() << " keeps no ACLs";
      }
      QProcess list;
      list.start(QStringLiteral("ls"), {QStringLiteral("-ld"), c.at});
      ASSERT_TRUE(list.waitForFinished(30000));
      ASSERT_EQ(list.readAllStandardOutput().at(10), '+') << "ls marks the folder's ACL";
      searchPath = tools;
      QFile::remove(record(QStringLiteral("ran")));
      const UpdateTarget target = runTask(make().target());
      EXPECT_EQ(target.refusedFolder, c.refusedFolder) << target.description.toStdString();
      const VerifiedPackage package = writePackage(newBuild());
      if (!c.refusedFolder.isEmpty()) {
        const size_t quits = host.callCount("bridge/tray", "quitApp");
        EXPECT_EQ(runTask(make().install(package)),
                  InstallOutcome(InstallFailed{QStringLiteral("unsafeFolder"), target.description, c.refusedFolder}));
        EXPECT_EQ(host.callCount("bridge/tray", "quitApp"), quits);
        continue;
      }
      host.push("bridge/tray", "quitApp", Answer::value(true));
      EXPECT_EQ(runTask(make().install(package), 30000), InstallOutcome(InstallHandedOff{}));
      ASSERT_TRUE(waitForABuildToStart()) << logText().toStdString();
      EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), "new");
      EXPECT_EQ(result(), QStringLiteral("ok")) << logText().toStdString();
      ASSERT_TRUE(waitForTheSwapToEnd());
    }
  }
}

// The script acts only on the folders the client judged, as they were then:
// without the client's judgement, or once one of them has changed since, it
// leaves the program folder alone.
TEST_F(PortableSwapTest, TheScriptLeavesFoldersAloneThatAreNotAsTheClientJudgedThem) {
  using E = vantor::test::AclEntry;
  const QString folder = app().chopped(1);
  const QString parent = root.path();
  const QString moved = path(QStringLiteral("app-moved"));
  const auto mode = [](const QString& at, mode_t bits) { return ::chmod(QFile::encodeName(at).constData(), bits) == 0; };
  struct Case {
    const char* what;
    std::function<bool()> change;
  };
  const QList<Case> cases{
      {"the folder above opened to all", [&] { return mode(parent, 0777); }},
      {"the program folder opened to its group", [&] { return mode(folder, 0775); }},
      {"an ACL entry for nobody on the folder above",
       [&] { return vantor::test::setAccessAcl(parent, {{E::owner, 7}, {E::user, 7, kNobody}, {E::owningGroup, 0}, {E::mask, 7}, {E::others, 0}}); }},
      {"another folder in the program folder's place",
       [&] { return QFile::rename(folder, moved) && QDir().mkpath(folder) && mode(folder, 0755); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (QFileInfo::exists(moved)) ASSERT_TRUE(QDir(folder).removeRecursively() && QFile::rename(moved, folder));
    ASSERT_TRUE(vantor::test::setAccessAcl(parent, {}));
    ASSERT_TRUE(mode(parent, 0700) && mode(folder, 0755));
    const QString judgement = judged();
    ASSERT_FALSE(judgement.isEmpty());
    if (!c.change()) {
      ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
      continue;  // no ACLs on this file system
    }
    QFile::remove(work(QStringLiteral("portable-update.log")));
    EXPECT_EQ(scriptsVerdict(judgement), 1) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("left alone (") + kNotAsJudged + QStringLiteral("): ") + folder))
        << logText().toStdString();
  }
  if (QFileInfo::exists(moved)) ASSERT_TRUE(QDir(folder).removeRecursively() && QFile::rename(moved, folder));
  ASSERT_TRUE(vantor::test::setAccessAcl(parent, {}));
  ASSERT_TRUE(mode(parent, 0700) && mode(folder, 0755));
  EXPECT_EQ(scriptsVerdict(QString()), 1) << "without the client's judgement";
  EXPECT_EQ(scriptsVerdict(judged()), 0) << logText().toStdString();
}

// A folder may change between the client's judgement and the swap (here the
// folder above the program folder is opened to all while the program quits):
// the script judges again before its first move, changes nothing and starts
// the old build, and the next start reads its result as a folder not safe.
TEST_F(PortableSwapTest, AFolderThatChangesBeforeTheSwapStopsIt) {
  // The running program: its executable really is app/vantor.
  ASSERT_TRUE(QFile::remove(app("vantor")));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), app("vantor")));
  ASSERT_TRUE(QFile::setPermissions(app("vantor"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  qint64 running = 0;
  ASSERT_TRUE(QProcess::startDetached(app("vantor"), {QStringLiteral("600")}, app(), &running));
  children.append(running);
  appPid = running;
  const QMap<QString, QByteArray> before = tree(app());

  host.push("bridge/tray", "quitApp", Answer::value(true));
  EXPECT_EQ(runTask(make().install(writePackage(newBuild())), 30000), InstallOutcome(InstallHandedOff{}));
  ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0777), 0);
  ::kill(static_cast<pid_t>(running), SIGTERM);
  ASSERT_TRUE(waitForLogLine(QStringLiteral("started ") + app("vantor"))) << logText().toStdString();
  EXPECT_EQ(result(), QStringLiteral("aborted unsafe-folder"));
  EXPECT_TRUE(logText().contains(kNotAsJudged + QStringLiteral(" (") + app().chopped(1) + QStringLiteral("); nothing changed")))
      << logText().toStdString();
  EXPECT_EQ(tree(app()), before);
  ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0700), 0);
  EXPECT_EQ(runTask(make().target()).unfinishedInstall,
            (InstallFailed{QStringLiteral("unsafeFolder"), QStringLiteral("aborted unsafe-folder"), app().chopped(1)}));
}

// Judging the folders lists every account and group when one is
// group-writable: with a directory service that lists thousands, that is work
// for a worker, never for the event loop, before an install as at start.
TEST_F(PortableSwapTest, TheFoldersAreJudgedOffTheEventLoop) {
  accounts.makePrivate();
  ASSERT_EQ(::chmod(QFile::encodeName(app()).constData(), 0775), 0);
  const VerifiedPackage package = writePackage(newBuild());
  host.push("bridge/tray", "quitApp", Answer::value(true));
  LinuxUpdateInstaller& installer = make();
  {
    vantor::test::HeldWorkers held;
    ASSERT_TRUE(held.holding());
    auto target = vantor::test::watch(installer.target());
    vantor::test::drainPostedWork();
    EXPECT_FALSE(target.isDone());
    held.release();
    ASSERT_TRUE(vantor::test::spinUntil([&target] { return target.isDone(); }, 30000));
    EXPECT_TRUE(target.value().supported()) << target.value().description.toStdString();
  }
  {
    vantor::test::HeldWorkers held;
    ASSERT_TRUE(held.holding());
    auto install = vantor::test::watch(installer.install(package));
    vantor::test::drainPostedWork();
    EXPECT_FALSE(install.isDone());
    held.release();
    ASSERT_TRUE(vantor::test::spinUntil([&install] { return install.isDone(); }, 30000));
    EXPECT_EQ(install.value(), InstallOutcome(InstallHandedOff{}));
  }
  EXPECT_GT(accounts.listings, 0);
  EXPECT_EQ(accounts.listingsOnTheLoop, 0);
  ASSERT_TRUE(waitForABuildToStart()) << logText().toStdString();
}

// The next start learns from the result file how the last swap ended, in
// the words the user is told: only a swap that put every item back was
// undone; what a rollback could not put back, and the start's repair did not
// either, is named where it is kept. An installed or absent result reports
// nothing.
TEST_F(PortableSwapTest, TheTargetReportsHowTheLastSwapEnded) {
  ASSERT_TRUE(QDir().mkpath(work()));
  const QString file = work(QStringLiteral("portable-update.result"));
  const QString kept = app(QStringLiteral(".vantor-update-old-20261201093000"));
  struct Case {
    QByteArray written;
    bool keptLeft;  // the rollback's backup is still in the program folder
    std::optional<InstallFailed> told;
  };
  const QList<Case> cases{
      {"rolledback stopped by TERM\n", false, InstallFailed{"undone", "rolledback stopped by TERM"}},
      {"rollback-failed mv: busy", true, InstallFailed{"rollbackFailed", "rollback-failed mv: busy", kept}},
      {"rollback-failed mv: busy", false, InstallFailed{"undone", "rollback-failed mv: busy"}},
      {"aborted app-still-running", false, InstallFailed{"appStillRunning", "aborted app-still-running"}},
      {"aborted core-still-running", false, InstallFailed{"coreStillRunning", "aborted core-still-running"}},
      {"ok\n", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written.constData());
    writeBytes(file, c.written);
    ASSERT_TRUE(c.keptLeft ? QDir().mkpath(kept) : QDir(kept).removeRecursively());
    EXPECT_EQ(runTask(make().target()).unfinishedInstall, c.told);
  }
  QFile::remove(file);
  EXPECT_EQ(runTask(make().target()).unfinishedInstall, std::nullopt);
}

TEST_F(PortableSwapTest, TheTargetIsThisSystemsPortableCopyInTheUsersCache) {
  EXPECT_EQ(runTask(make().target()),
            (UpdateTarget{UpdateInstallKind::windowsPortable, false, {QStringLiteral("linux-x64-portable")},
                          work().chopped(1), QStringLiteral(".zip"), QStringLiteral("linux portable copy at ") + app().chopped(1), QString(), std::nullopt}));

  // A work folder others can write is not used.
  const VerifiedPackage package = writePackage(newBuild());
  ASSERT_TRUE(QFile::setPermissions(work(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteGroup |
                                                QFile::ReadGroup | QFile::ExeGroup));
  UpdateTarget refused = UpdateTarget::fallback();
  refused.description = QStringLiteral("work folder ") + work().chopped(1) + QStringLiteral(" can be written by other users");
  refused.refusedFolder = work().chopped(1);
  EXPECT_EQ(runTask(make().target()), refused);
  EXPECT_EQ(runTask(make().install(package)),
            InstallOutcome(InstallFailed{QStringLiteral("unsafeFolder"), refused.description, refused.refusedFolder}));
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
  // The new build makes its files as the user would, whatever mask the swap keeps for its own.
  const mode_t userMask = ::umask(002);
  const auto putBack = qScopeGuard([userMask] { ::umask(userMask); });
  host.push("bridge/tray", "quitApp", Answer::value(true));
  const VerifiedPackage package = writePackage(newBuild());
  const FolderEvents arrivals(work());
  EXPECT_EQ(runTask(make().install(package), 30000), InstallOutcome(InstallHandedOff{}));
  EXPECT_EQ(host.callCount("bridge/tray", "quitApp"), 1u);

  ASSERT_TRUE(waitForABuildToStart()) << logText().toStdString();
  EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), "new");
  EXPECT_EQ(readBytes(record(QStringLiteral("umask"))), "0002\n");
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

  // Whichever cache folder the second reports to, the program folder is the same.
  const QString firstWork = work();
  cache = QStringLiteral("other-cache");
  EXPECT_EQ(runTask(make().install(writePackage(newBuild()))),
            InstallOutcome(InstallFailed{QStringLiteral("launchFailed"), QStringLiteral("another update is being installed")}));
  // The script itself refuses too, and leaves the first one's files alone.
  QProcess second;
  QProcessEnvironment env = environment();
  env.insert(QStringLiteral("VANTOR_UPDATE_PID"), QString::number(running));
  env.insert(QStringLiteral("VANTOR_UPDATE_APPDIR"), app().chopped(1));
  env.insert(QStringLiteral("VANTOR_UPDATE_EXE"), QStringLiteral("vantor"));
  env.insert(QStringLiteral("VANTOR_UPDATE_ZIP"), package.path);
  env.insert(QStringLiteral("VANTOR_UPDATE_WORKDIR"), work().chopped(1));
  env.insert(LinuxUpdateInstaller::kFoldersVariable, judged());
  second.setProcessEnvironment(env);
  second.start(QStringLiteral("/bin/sh"), {firstWork + QStringLiteral("portable-update.sh")});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitCode(), 3);
  EXPECT_TRUE(logText().contains(QStringLiteral("another portable update is running; this one changes nothing")));
  EXPECT_FALSE(resultWritten());
  EXPECT_EQ(tree(app()).value(QStringLiteral("vantor-core")), "old core");
  cache = QStringLiteral("cache");
  ASSERT_EQ(work(), firstWork);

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
  run.start((vantor::test::testDataDir() + QStringLiteral("/../../scripts/make-update")), arguments);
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

// What a retry cannot mend is said as it is, naming the folder: backups of
// earlier updates that the repair left alone, and a program folder that takes
// no lock (a network file system whose lock service is down), which is not
// another update running.
TEST_F(PortableSwapTest, WhatTheUserMustSettleIsNamedNotToldToTryAgain) {
  const QString folder = app().chopped(1);
  {
    SCOPED_TRACE("two backups of earlier updates");
    for (const char* name : {".vantor-update-old-20261201093000", ".vantor-update-old-20261202093000"}) {
      ASSERT_TRUE(QDir().mkpath(app(QString::fromLatin1(name))));
      writeBytes(app(QString::fromLatin1(name) + QStringLiteral("/notes.txt")), "kept");
    }
    const QMap<QString, QByteArray> before = tree(app());
    const InstallOutcome outcome = runTask(make().install(writePackage(newBuild())), 30000);
    ASSERT_TRUE(std::holds_alternative<InstallFailed>(outcome)) << ::testing::PrintToString(outcome);
    const InstallFailed& failed = std::get<InstallFailed>(outcome);
    // Each is named; the program folder is not what the user should move.
    EXPECT_EQ(failed.reason, QStringLiteral("leftovers"));
    EXPECT_EQ(failed.folder, app(QStringLiteral(".vantor-update-old-20261201093000, ")) +
                                 app(QStringLiteral(".vantor-update-old-20261202093000")));
    EXPECT_TRUE(failed.detail.contains(QStringLiteral(": aborted unrepaired "))) << failed.detail.toStdString();
    EXPECT_EQ(tree(app()), before);
    for (const QString& name : leftovers()) ASSERT_TRUE(QDir(app(name)).removeRecursively());
  }
  {
    SCOPED_TRACE("a folder that takes no lock");
    const QString tools = path(QStringLiteral("tools"));
    writeProgram(tools + QStringLiteral("/flock"), "#!/bin/sh\necho 'flock: 9: No locks available' >&2\nexit 71\n");
    searchPath = tools + QStringLiteral(":/usr/bin:/bin");
    const InstallOutcome outcome = runTask(make().install(writePackage(newBuild())), 30000);
    ASSERT_TRUE(std::holds_alternative<InstallFailed>(outcome)) << ::testing::PrintToString(outcome);
    const InstallFailed& failed = std::get<InstallFailed>(outcome);
    EXPECT_EQ(failed.reason, QStringLiteral("lockFailed"));
    EXPECT_EQ(failed.folder, folder);
    EXPECT_TRUE(failed.detail.endsWith(QStringLiteral(": aborted no-lock: flock: 9: No locks available")))
        << failed.detail.toStdString();
    EXPECT_TRUE(logText().contains(
        QStringLiteral("cannot lock the program folder (flock: 9: No locks available); this update changes nothing")));
    EXPECT_FALSE(logText().contains(QStringLiteral("another portable update is running")));
    EXPECT_EQ(readBytes(app("vantor")), program("old"));
  }
  EXPECT_EQ(host.callCount("bridge/tray", "quitApp"), 0u);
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

// Stand-ins for mv, ln, cp, rm and sync on the script's PATH: each records
// its call in "calls" beside itself and runs the real tool, except that the
// first call matching the pattern in "stop-at" waits before it runs, its id
// in "stopped", until a line comes through the pipe "go"; a copy stopped so
// has written half of its file first. While "no-links" is there, ln fails as
// it does on a file system without hard links (FAT, exFAT). The script's
// environment names nothing of it.
const char kToolStandIn[] = R"(#!/bin/sh
tool=${0##*/}
here=${0%/*}
printf '%s\n' "$tool $*" >>"$here/calls"
if [ "$tool" = ln ] && [ -f "$here/no-links" ]; then
  printf "ln: failed to create hard link '%s': Operation not permitted\n" "$3" >&2
  exit 1
fi
if [ -f "$here/stop-at" ]; then
  pattern=$(cat "$here/stop-at")
  case "$tool $*" in
    $pattern)
      /bin/rm -f "$here/stop-at" "$here/go"
      mkfifo "$here/go"
      if [ "$tool" = cp ]; then
        eval "from=\${$(($# - 1))} to=\${$#}"
        head -c $(($(wc -c <"$from") / 2)) "$from" >"$to"
      fi
      printf '%s' $$ >"$here/stopped.new" && /bin/mv "$here/stopped.new" "$here/stopped"
      read -r _ <"$here/go"
      ;;
  esac
fi
exec /bin/$tool "$@"
)";

// The swap script run by the test itself. A script that hangs is killed
// after a generous guard, which fails the test instead of hanging it.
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
  void signal(int number) { ::kill(m_pid, number); }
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

// The copy's `vantor` is the client's real start (the repair of its folder)
// over a build named in its own file; the old folder has a plug-in folder,
// the package brings another and a themes folder the old build did not have.
class StoppedSwapTest : public PortableSwapTest {
 protected:
  void SetUp() override {
    PortableSwapTest::SetUp();
    writeProgram(app("vantor"), clientBuild("old"));
    writeBytes(app("plugins/old.so"), "old plugin");
    UpdateFileSystem::local().makeDirectories(work());
    writeBytes(work(QStringLiteral("portable-update.sh")), LinuxUpdateInstaller::portableScript());
    for (const char* tool : {"mv", "ln", "cp", "rm", "sync"}) writeProgram(tools(QLatin1String(tool)), kToolStandIn);
    searchPath = tools() + QStringLiteral(":/usr/bin:/bin");
  }

  static QByteArray clientBuild(const char* build) {
    static const QByteArray client = readBytes((vantor::test::testBinDir() + QStringLiteral("/vantor-swap-client")));
    return client + "\nbuild " + build + "\n";
  }
  // What the client records when it runs as `build` from the folder's own file.
  QByteArray ranAs(const char* build) const {
    return QByteArray("build ") + build + "\nfile " + QFile::encodeName(app("vantor")) + "\n";
  }

  // The new build; its `vantor` the launcher of build `launcher` (two builds
  // may ship the same one).
  static QByteArray package(const char* launcher = "new") {
    ZipFixture zip;
    const QByteArray top = "Vantor-portable-1.5.0-amd64/";
    zip.entries = {{top + "vantor", clientBuild(launcher), kProgramMode},
                   {top + "vantor-core", "new core", kProgramMode},
                   {top + "libvantor-app.so", "new module", 0100644},
                   {top + "plugins/new.so", "new plugin", 0100644},
                   {top + "themes/dark.json", "{}", 0100644}};
    return zip.bytes();
  }

  QMap<QString, QByteArray> newTree(const char* launcher = "new") const {
    return {{QStringLiteral("libvantor-app.so"), "new module"}, {QStringLiteral("notes.txt"), "the user's own"},
            {QStringLiteral("plugins"), "<dir>"},               {QStringLiteral("plugins/new.so"), "new plugin"},
            {QStringLiteral("themes"), "<dir>"},                {QStringLiteral("themes/dark.json"), "{}"},
            {QStringLiteral("vantor"), clientBuild(launcher)},  {QStringLiteral("vantor-core"), "new core"}};
  }

  QString tools(const QString& name = QString()) const { return path(QStringLiteral("tools/") + name); }
  QStringList calls() const { return QString::fromUtf8(readBytes(tools(QStringLiteral("calls")))).split(u'\n', Qt::SkipEmptyParts); }

  // The next call of a stand-in tool that matches `pattern` stops before it runs.
  void stopAt(const QString& pattern) const {
    QFile::remove(tools(QStringLiteral("stopped")));
    writeBytes(tools(QStringLiteral("stop-at")), pattern.toUtf8());
  }
  // Lets the stopped tool go on; waits until it has taken the word.
  void release() const {
    const int go = ::open(QFile::encodeName(tools(QStringLiteral("go"))).constData(), O_WRONLY | O_CLOEXEC);
    if (go < 0) return;
    EXPECT_EQ(::write(go, "\n", 1), 1);
    ::close(go);
  }
  // The stopped tool's process, once there is one (0 when none stops in time).
  pid_t stoppedTool() const {
    QFileSystemWatcher watcher({tools(), work()});
    pid_t pid = 0;
    vantor::test::spinUntil(
        [&] {
          pid = readBytes(tools(QStringLiteral("stopped"))).toInt();
          return pid > 0;
        },
        60000);
    return pid;
  }

  QProcessEnvironment scriptEnvironment(const VerifiedPackage& package) const {
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VANTOR_UPDATE_PID"), QString::number(appPid));
    env.insert(QStringLiteral("VANTOR_UPDATE_APPDIR"), app().chopped(1));
    env.insert(QStringLiteral("VANTOR_UPDATE_EXE"), QStringLiteral("vantor"));
    env.insert(QStringLiteral("VANTOR_UPDATE_ZIP"), package.path);
    env.insert(QStringLiteral("VANTOR_UPDATE_WORKDIR"), work().chopped(1));
    env.insert(QStringLiteral("VANTOR_UPDATE_LABEL"), QStringLiteral("1.5.0+17"));
    env.insert(LinuxUpdateInstaller::kFoldersVariable, judged());
    return env;
  }

  // The user starts the client from the folder: what it records, and its stderr in `errors`.
  QByteArray startTheClient(QProcessEnvironment env = {}, QByteArray* errors = nullptr) const {
    QFile::remove(record(QStringLiteral("ran")));
    QProcess client;
    client.setProcessEnvironment(env.isEmpty() ? environment() : env);
    client.setWorkingDirectory(app());
    client.start(app("vantor"), {});
    EXPECT_TRUE(client.waitForFinished(60000));
    if (errors) *errors = client.readAllStandardError();
    return readBytes(record(QStringLiteral("ran")));
  }

  // An install offered now swaps the new build in, and it starts.
  void expectAnInstallSwapsTheNewBuildIn() {
    host.push("bridge/tray", "quitApp", Answer::value(true));
    QFile::remove(record(QStringLiteral("ran")));
    EXPECT_EQ(runTask(make().install(writePackage(package())), 30000), InstallOutcome(InstallHandedOff{}));
    ASSERT_TRUE(waitForABuildToStart()) << logText().toStdString();
    EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), ranAs("new"));
    EXPECT_EQ(tree(app()), newTree()) << logText().toStdString();
  }
};

struct StopCase {
  const char* step;  // the call the swap is stopped before
  int signal;
  bool whole;  // the folder ends with the new build
  // The program folder takes no hard link: the old `vantor` is kept by a copy.
  bool noLinks = false;
  // The package's `vantor` has the old one's bytes: only the other items tell the builds apart.
  bool sameLauncher = false;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.step << " / " << ::strsignal(c.signal) << (c.noLinks ? " / no hard links" : "")
      << (c.sameLauncher ? " / the same launcher" : "");
}

// The call a named step makes, as the stand-in tools see it. "copy vantor"
// is stopped in the middle of the copy.
QString stepPattern(const QString& step, bool noLinks = false) {
  const QString name = step.section(u' ', 1);
  if (step == QStringLiteral("hand-shake")) return QStringLiteral("mv -T -f -- *portable-update.started.*.new *portable-update.started");
  if (step == QStringLiteral("plan")) {
    return QStringLiteral("mv -T -- */app/.vantor-update-old-*/.vantor-update-plan.new */app/.vantor-update-old-*/.vantor-update-plan");
  }
  if (step == QStringLiteral("copy vantor")) return QStringLiteral("cp -p -- */app/vantor */app/.vantor-update-old-*/*");
  if (step == QStringLiteral("keep vantor") && noLinks) {
    return QStringLiteral("mv -T -f -- */app/.vantor-update-old-*/.vantor-update-* */app/.vantor-update-old-*/vantor");
  }
  if (step == QStringLiteral("keep vantor")) return QStringLiteral("ln -- */app/vantor */app/.vantor-update-old-*/vantor");
  if (step == QStringLiteral("commit")) return QStringLiteral("mv -T -f -- */app/.vantor-update-old-* */app/.vantor-update-done-*");
  if (step == QStringLiteral("clean")) return QStringLiteral("rm -rf -- */app/.vantor-update-done-*");
  if (step.startsWith(QStringLiteral("keep "))) return QStringLiteral("mv -T -f -- */app/%1 */app/.vantor-update-old-*/%1").arg(name);
  return QStringLiteral("mv -T -f -- */.vantor-update-new-*/%1 */app/%1").arg(name);
}

class EachStepTest : public StoppedSwapTest, public ::testing::WithParamInterface<StopCase> {};

// A TERM to the script lets the step it waits on run, then puts the old build
// back and starts it, or finishes once the new `vantor` is in place. A KILL
// ends the script before the step; the client the user starts next is the
// build the folder then holds, run from the folder's own file, which its
// start leaves whole; and an install offered then swaps the new build in.
TEST_P(EachStepTest, TheFolderAndTheRunningClientAreTheOldOrTheNewBuildWholeWhateverStopsTheSwap) {
  const StopCase c = GetParam();
  const QMap<QString, QByteArray> before = tree(app());
  const char* launcher = c.sameLauncher ? "old" : "new";
  const VerifiedPackage zip = writePackage(package(launcher));
  if (c.noLinks) writeBytes(tools(QStringLiteral("no-links")), "");
  stopAt(stepPattern(QLatin1String(c.step), c.noLinks));
  SwapScriptRun run(work(QStringLiteral("portable-update.sh")), scriptEnvironment(zip));
  const pid_t tool = stoppedTool();
  ASSERT_GT(tool, 0) << logText().toStdString();
  run.signal(c.signal);
  // A stop in the middle of the copy ends the copy too (as a TERM to the
  // whole group does); every other step runs to its end before a TERM acts.
  if (c.signal == SIGKILL || std::string_view(c.step) == "copy vantor") {
    ::kill(tool, c.signal);
  } else {
    release();
  }
  const int status = run.end();
  const QMap<QString, QByteArray> expected = c.whole ? newTree(launcher) : before;
  // The build the client names is its launcher's.
  const char* build = c.whole ? launcher : "old";
  const QString log = logText();

  if (c.signal == SIGKILL) {
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(QFileInfo::exists(record(QStringLiteral("ran"))));
    EXPECT_EQ(startTheClient(), ranAs(build)) << logText().toStdString();
    EXPECT_EQ(tree(app()), expected) << logText().toStdString();
    const QString repairLog = logText().mid(log.size());
    const std::string_view step(c.step);
    const QString said = step == "hand-shake" ? QStringLiteral("removed stale staging .vantor-update-new-")
                         : step == "clean"    ? QStringLiteral("removed the backup of a finished update: .vantor-update-done-")
                         : step == "plan" ? QStringLiteral("removed the backup of an interrupted update that kept nothing: .vantor-update-old-")
                         : c.whole ? QStringLiteral("an interrupted update had placed the new build whole; removed its backup .vantor-update-old-")
                                   : QStringLiteral("put back what an interrupted update kept in .vantor-update-old-");
    EXPECT_TRUE(repairLog.contains(said)) << repairLog.toStdString();
    expectAnInstallSwapsTheNewBuildIn();
    return;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), c.whole ? 0 : 5) << log.toStdString();
  EXPECT_EQ(result(), c.whole ? QStringLiteral("ok") : QStringLiteral("rolledback stopped by TERM"));
  ASSERT_TRUE(waitForABuildToStart()) << log.toStdString();
  EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), ranAs(build));
  EXPECT_EQ(tree(app()), expected) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("ROLLBACK STEP FAILED"))) << log.toStdString();
  // Nothing is left for a start to repair, and the next install swaps.
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
  if (!c.whole) expectAnInstallSwapsTheNewBuildIn();
}

constexpr StopCase kStops[] = {
    {"hand-shake", SIGTERM, false},
    {"plan", SIGTERM, false},
    {"keep libvantor-app.so", SIGTERM, false},
    {"place libvantor-app.so", SIGTERM, false},
    {"keep plugins", SIGTERM, false},
    {"place plugins", SIGTERM, false},
    {"place themes", SIGTERM, false},
    {"keep vantor-core", SIGTERM, false},
    {"place vantor-core", SIGTERM, false},
    {"keep vantor", SIGTERM, false},
    {"place vantor", SIGTERM, true},
    {"commit", SIGTERM, true},
    {"clean", SIGTERM, true},
    {"hand-shake", SIGKILL, false},
    {"plan", SIGKILL, false},
    {"keep libvantor-app.so", SIGKILL, false},
    {"place libvantor-app.so", SIGKILL, false},
    {"keep plugins", SIGKILL, false},
    {"place plugins", SIGKILL, false},
    {"place themes", SIGKILL, false},
    {"keep vantor-core", SIGKILL, false},
    {"place vantor-core", SIGKILL, false},
    {"keep vantor", SIGKILL, false},
    {"place vantor", SIGKILL, false},
    {"commit", SIGKILL, true},
    {"clean", SIGKILL, true},
    {"place vantor-core", SIGTERM, false, true},
    {"copy vantor", SIGTERM, false, true},
    {"keep vantor", SIGTERM, false, true},
    {"place vantor", SIGTERM, true, true},
    {"commit", SIGTERM, true, true},
    {"place vantor-core", SIGKILL, false, true},
    {"copy vantor", SIGKILL, false, true},
    {"keep vantor", SIGKILL, false, true},
    {"place vantor", SIGKILL, false, true},
    {"commit", SIGKILL, true, true},
    // Two builds that ship the same launcher: its bytes do not tell where the swap stopped.
    {"keep vantor", SIGKILL, false, false, true},
    {"place vantor", SIGTERM, true, false, true},
    {"place vantor", SIGKILL, false, false, true},
    {"commit", SIGKILL, true, false, true},
    {"copy vantor", SIGKILL, false, true, true},
    {"place vantor", SIGKILL, false, true, true},
    {"commit", SIGKILL, true, true, true},
};
INSTANTIATE_TEST_SUITE_P(EachStep, EachStepTest, ::testing::ValuesIn(kStops));

// A TERM to the whole group during the hand-shake's rename ends it before the
// hand-shake file exists: the program was never asked to quit, nothing starts.
TEST_F(StoppedSwapTest, AStopBeforeTheHandshakeFileExistsLeavesTheRunningProgramAlone) {
  const QMap<QString, QByteArray> before = tree(app());
  stopAt(stepPattern(QStringLiteral("hand-shake")));
  SwapScriptRun run(work(QStringLiteral("portable-update.sh")), scriptEnvironment(writePackage(package())));
  const pid_t tool = stoppedTool();
  ASSERT_GT(tool, 0);
  run.signal(SIGTERM);
  ::kill(tool, SIGTERM);
  const int status = run.end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << logText().toStdString();
  EXPECT_EQ(result(), QStringLiteral("aborted unexpected: the script stopped (status 143)"));
  EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("portable-update.started"))));
  EXPECT_EQ(tree(app()), before);
  EXPECT_FALSE(logText().contains(QStringLiteral("started "))) << logText().toStdString();
}

// INT and HUP stop it as TERM does.
TEST_F(StoppedSwapTest, InterruptAndHangUpRollBackLikeTerminate) {
  const QMap<QString, QByteArray> before = tree(app());
  const VerifiedPackage zip = writePackage(package());
  for (const auto& [number, name] : {std::pair{SIGINT, "INT"}, std::pair{SIGHUP, "HUP"}}) {
    SCOPED_TRACE(name);
    QFile::remove(record(QStringLiteral("ran")));
    stopAt(stepPattern(QStringLiteral("place vantor-core")));
    SwapScriptRun run(work(QStringLiteral("portable-update.sh")), scriptEnvironment(zip));
    const pid_t tool = stoppedTool();
    ASSERT_GT(tool, 0) << logText().toStdString();
    run.signal(number);
    release();
    const int status = run.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5);
    EXPECT_EQ(result(), QStringLiteral("rolledback stopped by ") + QLatin1String(name));
    ASSERT_TRUE(waitForABuildToStart());
    EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), ranAs("old"));
    EXPECT_EQ(tree(app()), before);
  }
}

// The next swap, like the client, first puts back what a killed one kept.
TEST_F(StoppedSwapTest, TheNextSwapPutsBackWhatAKilledOneKeptAndThenSwaps) {
  const VerifiedPackage zip = writePackage(package());
  {
    stopAt(stepPattern(QStringLiteral("place vantor-core")));
    SwapScriptRun killed(work(QStringLiteral("portable-update.sh")), scriptEnvironment(zip));
    const pid_t tool = stoppedTool();
    ASSERT_GT(tool, 0);
    killed.signal(SIGKILL);
    ::kill(tool, SIGKILL);
    killed.end();
  }
  SwapScriptRun next(work(QStringLiteral("portable-update.sh")), scriptEnvironment(zip));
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

// The next swap drops the backup a swap killed after its new `vantor` was in
// place left; a stop of that next swap midway still puts its own items back.
TEST_F(StoppedSwapTest, ASwapThatDroppedAFinishedBackupStillRollsBackWhenStopped) {
  {
    stopAt(stepPattern(QStringLiteral("commit")));
    SwapScriptRun killed(work(QStringLiteral("portable-update.sh")), scriptEnvironment(writePackage(package())));
    const pid_t tool = stoppedTool();
    ASSERT_GT(tool, 0);
    killed.signal(SIGKILL);
    ::kill(tool, SIGKILL);
    killed.end();
  }
  ASSERT_EQ(leftovers().filter(QStringLiteral(".vantor-update-old-")).size(), 1);
  ZipFixture newer;
  const QByteArray top = "Vantor-portable-1.6.0-amd64/";
  newer.entries = {{top + "vantor", clientBuild("newer"), kProgramMode},
                   {top + "vantor-core", "newer core", kProgramMode},
                   {top + "libvantor-app.so", "newer module", 0100644}};
  stopAt(stepPattern(QStringLiteral("place vantor-core")));
  SwapScriptRun next(work(QStringLiteral("portable-update.sh")), scriptEnvironment(writePackage(newer.bytes())));
  ASSERT_GT(stoppedTool(), 0) << logText().toStdString();
  next.signal(SIGTERM);
  release();
  const int status = next.end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << logText().toStdString();
  EXPECT_EQ(result(), QStringLiteral("rolledback stopped by TERM"));
  ASSERT_TRUE(waitForABuildToStart());
  EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), ranAs("new"));
  EXPECT_EQ(tree(app()), newTree()) << logText().toStdString();
}

// A swap whose new `vantor` is in place but whose backup cannot be dropped
// ends "ok" and keeps the backup's staging folder beside it: with the same
// launcher in both builds, that is what shows the repair that the new one
// moved in, and the repair finishes the swap instead of undoing it.
TEST_F(StoppedSwapTest, AFinishedSwapWhoseBackupStaysIsFinishedByTheNextStart) {
  stopAt(stepPattern(QStringLiteral("commit")));
  SwapScriptRun run(work(QStringLiteral("portable-update.sh")), scriptEnvironment(writePackage(package("old"))));
  ASSERT_GT(stoppedTool(), 0) << logText().toStdString();
  const QStringList backups = leftovers().filter(QStringLiteral(".vantor-update-old-"));
  ASSERT_EQ(backups.size(), 1);
  {
    Pinned pinned(app(backups.front()));
    if (!pinned.ok()) GTEST_SKIP() << "this file system cannot pin a folder";
    release();
    const int status = run.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logText().toStdString();
  }
  EXPECT_EQ(result(), QStringLiteral("ok"));
  ASSERT_TRUE(waitForABuildToStart());
  EXPECT_TRUE(logText().contains(QStringLiteral("could not delete backup "))) << logText().toStdString();

  // The build the script started may have settled it already; the next start at the latest does.
  EXPECT_EQ(startTheClient(), ranAs("old"));
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
  EXPECT_EQ(tree(app()), newTree("old")) << logText().toStdString();
  EXPECT_TRUE(logText().contains(QStringLiteral("an interrupted update had placed the new build whole; removed its backup ")))
      << logText().toStdString();
}

// Each step a repair after a power cut relies on is on the disk before the
// next: the unpacked files before the first move, and after each rename or
// link in the program folder, the folders it changed.
TEST_F(StoppedSwapTest, EachStepIsOnTheDiskBeforeTheNext) {
  SwapScriptRun run(work(QStringLiteral("portable-update.sh")), scriptEnvironment(writePackage(package())));
  const int status = run.end();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logText().toStdString();
  const QStringList seen = calls();
  const QString appDir = app().chopped(1);
  const auto folderOf = [](const QString& file) { return file.section(u'/', 0, -2); };
  bool unpackedSynced = false;
  int renames = 0;
  for (qsizetype i = 0; i < seen.size(); ++i) {
    const QStringList words = seen[i].split(u' ');
    if (words.value(0) == QStringLiteral("sync") && words.value(1) == QStringLiteral("-f")) {
      unpackedSynced = unpackedSynced || words.value(3).startsWith(appDir + QStringLiteral("/.vantor-update-new-"));
    }
    const bool rename = words.value(0) == QStringLiteral("mv") && words.value(1) == QStringLiteral("-T");
    const bool link = words.value(0) == QStringLiteral("ln") && words.size() == 4;
    if (!rename && !link) continue;
    const QString to = words.last();
    const QString from = words.value(words.size() - 2);
    if (!to.startsWith(appDir + u'/')) continue;
    SCOPED_TRACE(seen[i].toStdString());
    if (from.contains(QStringLiteral("/.vantor-update-new-"))) EXPECT_TRUE(unpackedSynced);
    ASSERT_LT(i + 1, seen.size());
    const QStringList next = seen[i + 1].split(u' ');
    EXPECT_EQ(next.value(0), QStringLiteral("sync"));
    EXPECT_TRUE(next.contains(folderOf(to))) << seen[i + 1].toStdString();
    if (rename && !to.endsWith(QStringLiteral("/.vantor-update-plan"))) {
      EXPECT_TRUE(next.contains(folderOf(from))) << seen[i + 1].toStdString();
    }
    ++renames;
  }
  // The plan, five items placed, three kept, the kept `vantor`, the backup dropped.
  EXPECT_EQ(renames, 11) << seen.join(u'\n').toStdString();
  const qsizetype plan = seen.indexOf(QRegularExpression(QStringLiteral("^sync -- .*/\\.vantor-update-plan\\.new$")));
  EXPECT_GE(plan, 0) << seen.join(u'\n').toStdString();
}

// A plan that cannot be written, though the tool that failed said nothing,
// rolls back with a reason the result and the log can show.
TEST_F(StoppedSwapTest, APlanThatCannotBeWrittenRollsBackWithAReason) {
  writeProgram(tools(QStringLiteral("sync")),
               "#!/bin/sh\ncase \"$*\" in *.vantor-update-plan.new) exit 1 ;; esac\nexec /bin/sync \"$@\"\n");
  const QMap<QString, QByteArray> before = tree(app());
  SwapScriptRun run(work(QStringLiteral("portable-update.sh")), scriptEnvironment(writePackage(package())));
  const int status = run.end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << logText().toStdString();
  EXPECT_EQ(result(), QStringLiteral("rolledback the plan could not be written"));
  EXPECT_TRUE(logText().contains(QStringLiteral("swap failed at the plan: the plan could not be written -> rolling back")))
      << logText().toStdString();
  ASSERT_TRUE(waitForABuildToStart());
  EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), ranAs("old"));
  EXPECT_EQ(tree(app()), before);
}

// The client judges the program folder before a start's repair as before a
// swap: what an interrupted update left in a folder another account may write
// (here through a group that bears the user's name and holds another account)
// is left alone, and no script runs.
TEST_F(StoppedSwapTest, AStartLeavesWhatAFolderOthersMayWriteHoldsAlone) {
  moveProgramFolderInto(QStringLiteral("programs"));
  const QString parent = path(QStringLiteral("programs"));
  const QString staging = app(QStringLiteral(".vantor-update-new-20261201093000"));
  ASSERT_TRUE(QDir().mkpath(staging));
  ASSERT_EQ(::chmod(QFile::encodeName(app()).constData(), 0775), 0);
  accounts.makePrivate();
  accounts.members = {"other"};
  LinuxUpdateInstaller::repairInterruptedSwap(app().chopped(1), environment(), LinuxUpdateInstaller::kRepairLimit,
                                              accounts);
  EXPECT_TRUE(QFileInfo::exists(staging));
  EXPECT_FALSE(QFileInfo::exists(tools(QStringLiteral("calls")))) << "the script ran";
  EXPECT_TRUE(logText().contains(QStringLiteral("left alone (program folder can be written by other users): ") +
                                 app().chopped(1)))
      << logText().toStdString();

  // So is a folder above it that others may write.
  accounts.makePrivate();
  ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), 0777), 0);
  LinuxUpdateInstaller::repairInterruptedSwap(app().chopped(1), environment(), LinuxUpdateInstaller::kRepairLimit,
                                              accounts);
  EXPECT_TRUE(QFileInfo::exists(staging));
  EXPECT_FALSE(QFileInfo::exists(tools(QStringLiteral("calls")))) << "the script ran";
  EXPECT_TRUE(logText().contains(QStringLiteral("left alone (folder ") + parent +
                                 QStringLiteral(" above it can be written by other users): ") + app().chopped(1)))
      << logText().toStdString();

  // The group the user's alone and the folder above closed, the repair goes on.
  ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), 0700), 0);
  LinuxUpdateInstaller::repairInterruptedSwap(app().chopped(1), environment(), LinuxUpdateInstaller::kRepairLimit,
                                              accounts);
  EXPECT_FALSE(QFileInfo::exists(staging)) << logText().toStdString();
}

// A folder with nothing left over is only read: no script runs, no log is written.
TEST_F(StoppedSwapTest, AStartWithNothingLeftOverChangesNothing) {
  const QMap<QString, QByteArray> before = tree(app());
  EXPECT_EQ(startTheClient(), ranAs("old"));
  EXPECT_EQ(tree(app()), before);
  EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("portable-update.log"))));
  EXPECT_FALSE(QFileInfo::exists(tools(QStringLiteral("calls"))));
}

// Links and named pipes planted at the script's log are neither followed nor
// waited on: the swap runs, nothing is written or made elsewhere.
TEST_F(StoppedSwapTest, TheLogIsMadeWithoutFollowingWhatIsPlantedThere) {
  const VerifiedPackage zip = writePackage(package());
  const QString victim = record(QStringLiteral("victim"));
  const QString madeElsewhere = record(QStringLiteral("made-through-a-link"));
  const QString log = work(QStringLiteral("portable-update.log"));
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
    QFile::remove(log);
    ASSERT_TRUE(c.plant(log));
    SwapScriptRun run(work(QStringLiteral("portable-update.sh")), scriptEnvironment(zip));
    const int status = run.end();
    EXPECT_EQ(readBytes(victim), "someone else's");
    EXPECT_FALSE(QFileInfo::exists(madeElsewhere));
    // A pipe left there would hang whoever reads the log: look before reading.
    ASSERT_TRUE(QFileInfo(log).isFile() && !QFileInfo(log).isSymLink());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral(" result: ok\r\n")));
    ASSERT_TRUE(waitForABuildToStart());
    // The next case swaps the new build in again.
    QFile::remove(record(QStringLiteral("ran")));
  }
}

// Another user's account, for files this test makes in its name.
constexpr uid_t kOtherUser = 65534;

struct Hostile {
  const char* what;
  // Plants the leftover in the program folder (`at` names it); false when it cannot.
  std::function<bool(StoppedSwapTest&, const QString& at)> plant;
  const char* why;  // the log's reason for leaving it alone
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.what; }

class HostileLeftoverTest : public StoppedSwapTest, public ::testing::WithParamInterface<Hostile> {
 protected:
  QString outside(const QString& name = QString()) const { return path(QStringLiteral("outside/") + name); }
};

// A backup as a swap makes it: a user-only folder with a plan and a kept item.
bool backupAt(const QString& at, const QByteArray& plan) {
  if (!QDir().mkpath(at) || ::chmod(QFile::encodeName(at).constData(), 0700) != 0) return false;
  writeBytes(at + QStringLiteral("/.vantor-update-plan"), plan);
  writeBytes(at + QStringLiteral("/notes.txt"), "planted");
  return true;
}

// Whatever lies at a backup's name, the start acts only on a real folder of
// the user's own in the program folder, with a plan of plain names: nothing
// outside the program folder changes, the rest is left alone and logged, and
// the client starts as the build the folder holds.
TEST_P(HostileLeftoverTest, IsLeftAloneAndTheClientStarts) {
  const Hostile h = GetParam();
  writeBytes(outside(QStringLiteral("x/keep")), "outside");
  writeBytes(outside(QStringLiteral("notes.txt")), "outside notes");
  writeBytes(outside(QStringLiteral(".vantor-update-plan")), "0../outside/x\n1notes.txt\n");
  const QString at = app(QStringLiteral(".vantor-update-old-20261201093000"));
  const QMap<QString, QByteArray> outsideBefore = tree(outside());
  const QMap<QString, QByteArray> before = tree(app());
  if (!h.plant(*this, at)) GTEST_SKIP() << "cannot plant " << h.what << " here";

  EXPECT_EQ(startTheClient(), ranAs("old")) << logText().toStdString();
  EXPECT_EQ(tree(outside()), outsideBefore);
  QMap<QString, QByteArray> now;
  for (const auto& [name, bytes] : tree(app()).asKeyValueRange()) {
    if (!name.startsWith(QStringLiteral(".vantor-update-"))) now.insert(name, bytes);
  }
  EXPECT_EQ(now, before) << logText().toStdString();
  EXPECT_TRUE(logText().contains(QStringLiteral("left alone (") + QLatin1String(h.why) + u')')) << logText().toStdString();
}

const Hostile kHostile[] = {
    {"a link to a folder outside", [](StoppedSwapTest& t, const QString& at) {
       return QFile::link(t.path(QStringLiteral("outside")), at);
     }, "not a folder"},
    {"a plan naming a folder outside", [](StoppedSwapTest&, const QString& at) {
       return backupAt(at, "0../outside/x\n1notes.txt\n");
     }, "a name in its plan that is not one in the program folder"},
    {"a plan naming the folder itself", [](StoppedSwapTest&, const QString& at) {
       return backupAt(at, "0.\n1notes.txt\n");
     }, "a name in its plan that is not one in the program folder"},
    {"a plan that is a link", [](StoppedSwapTest& t, const QString& at) {
       return backupAt(at, "") && QFile::remove(at + QStringLiteral("/.vantor-update-plan")) &&
              QFile::link(t.path(QStringLiteral("outside/.vantor-update-plan")), at + QStringLiteral("/.vantor-update-plan"));
     }, "no plan of its own"},
    {"a damaged plan", [](StoppedSwapTest&, const QString& at) {
       return backupAt(at, "notes.txt\n");
     }, "a damaged plan"},
    {"a folder others can write", [](StoppedSwapTest&, const QString& at) {
       return backupAt(at, "1notes.txt\n") && ::chmod(QFile::encodeName(at).constData(), 0777) == 0;
     }, "others can write to it"},
    {"another user's folder", [](StoppedSwapTest&, const QString& at) {
       return ::geteuid() == 0 && backupAt(at, "1notes.txt\n") &&
              ::lchown(QFile::encodeName(at).constData(), kOtherUser, kOtherUser) == 0;
     }, "another user owns it"},
    {"another user's folder in a shared sticky program folder", [](StoppedSwapTest& t, const QString& at) {
       return ::geteuid() == 0 && ::chmod(QFile::encodeName(t.app()).constData(), 01777) == 0 &&
              backupAt(at, "1notes.txt\n") &&
              ::lchown(QFile::encodeName(at).constData(), kOtherUser, kOtherUser) == 0;
     }, "program folder can be written by other users"},
    {"a drop folder that links outside", [](StoppedSwapTest& t, const QString& at) {
       return backupAt(at, "0notes.txt\n") &&
              QFile::link(t.path(QStringLiteral("outside")), at + QStringLiteral("/.vantor-update-drop"));
     }, "a drop folder that is not its own"},
    {"two leftovers", [](StoppedSwapTest& t, const QString& at) {
       return backupAt(at, "1notes.txt\n") &&
              backupAt(t.app(QStringLiteral(".vantor-update-old-20261202093000")), "1notes.txt\n");
     }, "more than one interrupted update left its old files here"},
};
INSTANTIATE_TEST_SUITE_P(Leftovers, HostileLeftoverTest, ::testing::ValuesIn(kHostile));

// Twenty-four kept items that cannot be moved back are each tried once, so
// the start goes on at once; what is left then stops the next swap before it
// changes anything.
TEST_F(StoppedSwapTest, ARepairThatFailsIsBoundedAndStopsTheNextSwap) {
  const QString kept = app(QStringLiteral(".vantor-update-old-20261201093000"));
  QByteArray plan = "1vantor\n";
  ASSERT_TRUE(QDir().mkpath(kept));
  // The old `vantor` is still in place: the backup keeps it by a second link.
  ASSERT_EQ(::link(QFile::encodeName(app("vantor")).constData(), QFile::encodeName(kept + QStringLiteral("/vantor")).constData()), 0);
  for (int i = 1; i <= 24; ++i) {
    const QString name = QStringLiteral("part%1").arg(i);
    plan += "1" + name.toUtf8() + "\n";
    writeBytes(kept + u'/' + name, "old");
  }
  writeBytes(kept + QStringLiteral("/.vantor-update-plan"), plan);
  ::chmod(QFile::encodeName(kept).constData(), 0700);
  const QMap<QString, QByteArray> before = tree(app());
  {
    Pinned pinned(kept);
    if (!pinned.ok()) GTEST_SKIP() << "this file system cannot pin a folder";
    EXPECT_EQ(startTheClient(), ranAs("old"));
    const QStringList tried = calls().filter(QStringLiteral("/.vantor-update-old-20261201093000/part"));
    EXPECT_EQ(tried.size(), 24) << tried.join(u'\n').toStdString();
    EXPECT_EQ(logText().count(QStringLiteral("ROLLBACK STEP FAILED for part")), 24);
    EXPECT_TRUE(logText().contains(QStringLiteral("could not put back everything an interrupted update kept in "
                                                  ".vantor-update-old-20261201093000; the rest stays there")));

    host.push("bridge/tray", "quitApp", Answer::value(true));
    // The result may be seen before the script's end is: the exit code is then not named.
    const InstallOutcome refused = runTask(make().install(writePackage(package())), 30000);
    ASSERT_TRUE(std::holds_alternative<InstallFailed>(refused)) << ::testing::PrintToString(refused);
    const InstallFailed& failed = std::get<InstallFailed>(refused);
    EXPECT_EQ(failed.reason, QStringLiteral("leftoverFiles"));
    EXPECT_EQ(failed.folder, kept);
    EXPECT_TRUE(failed.detail.startsWith(QStringLiteral("update script ended before taking over")) &&
                failed.detail.endsWith(QStringLiteral(": aborted unrepaired .vantor-update-old-20261201093000")))
        << failed.detail.toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("an interrupted update is not repaired (.vantor-update-old-20261201093000); "
                                                  "this update changes nothing")));
    EXPECT_EQ(host.callCount("bridge/tray", "quitApp"), 0u);
  }
  EXPECT_EQ(tree(app()), before);
}

// A backup the new build no longer needs that cannot be dropped is a failed
// repair: the log says so and the next swap changes nothing until it is gone.
TEST_F(StoppedSwapTest, ABackupThatCannotBeDroppedStopsTheNextSwap) {
  const QString kept = app(QStringLiteral(".vantor-update-old-20261201093000"));
  ASSERT_TRUE(QDir().mkpath(kept));
  ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0700), 0);
  // The new `vantor` is in place; the backup keeps the old one.
  writeProgram(kept + QStringLiteral("/vantor"), clientBuild("old"));
  writeBytes(kept + QStringLiteral("/vantor-core"), "old core");
  writeBytes(kept + QStringLiteral("/.vantor-update-plan"), "1vantor-core\n1vantor\n");
  writeProgram(app("vantor"), clientBuild("new"));
  writeBytes(app("vantor-core"), "new core");
  const QRegularExpression left(QStringLiteral("\\.vantor-update-(old|done)-20261201093000"));
  {
    Pinned pinned(kept);
    if (!pinned.ok()) GTEST_SKIP() << "this file system cannot pin a folder";
    EXPECT_EQ(startTheClient(), ranAs("new"));
    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("removed its backup"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("removed the backup"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("could not delete backup "))) << log.toStdString();

    host.push("bridge/tray", "quitApp", Answer::value(true));
    const InstallOutcome refused = runTask(make().install(writePackage(package())), 30000);
    ASSERT_TRUE(std::holds_alternative<InstallFailed>(refused)) << ::testing::PrintToString(refused);
    const QString detail = std::get<InstallFailed>(refused).detail;
    EXPECT_TRUE(detail.contains(QStringLiteral(": aborted unrepaired .vantor-update-")) && detail.contains(left))
        << detail.toStdString();
    EXPECT_EQ(host.callCount("bridge/tray", "quitApp"), 0u);
    EXPECT_EQ(leftovers().filter(QStringLiteral(".vantor-update-old-")).size() +
                  leftovers().filter(QStringLiteral(".vantor-update-done-")).size(),
              1)
        << leftovers().join(u' ').toStdString();
  }
  // Once it can go, the next start drops it and an install swaps.
  for (const QString& name : leftovers()) ::chmod(QFile::encodeName(app(name)).constData(), 0700);
  EXPECT_EQ(startTheClient(), ranAs("new"));
  EXPECT_TRUE(leftovers().isEmpty()) << logText().toStdString();
  expectAnInstallSwapsTheNewBuildIn();
}

// A repair that does not end in time is stopped with all it started; the
// client starts and the log says why.
TEST_F(StoppedSwapTest, ARepairOverItsTimeLimitIsStoppedAndTheStartGoesOn) {
  const QString kept = app(QStringLiteral(".vantor-update-old-20261201093000"));
  ASSERT_TRUE(QDir().mkpath(kept));
  ::chmod(QFile::encodeName(kept).constData(), 0700);
  writeBytes(kept + QStringLiteral("/.vantor-update-plan"), "1vantor-core\n1vantor\n");
  writeBytes(kept + QStringLiteral("/vantor-core"), "old core");
  writeBytes(app("vantor-core"), "new core");
  stopAt(QStringLiteral("mv -T -f -- */.vantor-update-old-*/vantor-core */app/vantor-core"));
  LinuxUpdateInstaller::repairInterruptedSwap(app().chopped(1), environment(), std::chrono::seconds(5));
  ASSERT_TRUE(QFileInfo::exists(tools(QStringLiteral("stopped")))) << logText().toStdString();
  EXPECT_TRUE(logText().contains(QStringLiteral("the repair of ") + app().chopped(1) +
                                 QStringLiteral(" did not end within 5 s and was stopped; the program starts as the folder is")))
      << logText().toStdString();
  EXPECT_EQ(readBytes(app("vantor-core")), "new core");
  // What it started went with it and let go of the folder: the next start repairs.
  EXPECT_EQ(startTheClient(), ranAs("old"));
  EXPECT_EQ(readBytes(app("vantor-core")), "old core");
}

// With no work folder it can trust, the start still repairs under the
// folder's lock and says so on stderr; while a swap holds the lock it waits
// for nothing and leaves the swap's files alone.
TEST_F(StoppedSwapTest, WithoutATrustedWorkFolderTheRepairIsLockedAndLogged) {
  const QString kept = app(QStringLiteral(".vantor-update-old-20261201093000"));
  ASSERT_TRUE(QDir().mkpath(kept));
  ::chmod(QFile::encodeName(kept).constData(), 0700);
  writeBytes(kept + QStringLiteral("/.vantor-update-plan"), "1vantor-core\n1vantor\n");
  writeBytes(kept + QStringLiteral("/vantor-core"), "old core");
  writeBytes(app("vantor-core"), "new core");
  ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("cache"))).constData(), 0777), 0);

  QByteArray errors;
  {
    const int lock = ::open(QFile::encodeName(app()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    EXPECT_EQ(startTheClient({}, &errors), ranAs("old"));
    ::close(lock);
  }
  EXPECT_TRUE(errors.contains("a portable update is running; what it keeps in ")) << errors.toStdString();
  EXPECT_EQ(readBytes(app("vantor-core")), "new core");

  EXPECT_EQ(startTheClient({}, &errors), ranAs("old"));
  EXPECT_TRUE(errors.contains("put back what an interrupted update kept in .vantor-update-old-20261201093000: vantor-core"))
      << errors.toStdString();
  EXPECT_EQ(readBytes(app("vantor-core")), "old core");
  EXPECT_TRUE(leftovers().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("portable-update.log"))));
}

// What tests once set to stop a swap midway is an ordinary variable to every build.
TEST_F(StoppedSwapTest, AVariableThatOnceStoppedSwapsChangesNothing) {
  const QByteArray script = LinuxUpdateInstaller::portableScript();
  EXPECT_FALSE(script.contains("TEST")) << "the script reads a test variable";
  QProcessEnvironment env = scriptEnvironment(writePackage(package()));
  env.insert(QStringLiteral("VANTOR_UPDATE_TEST_STOP"), QStringLiteral("waiting"));
  SwapScriptRun run(work(QStringLiteral("portable-update.sh")), env);
  const int status = run.end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logText().toStdString();
  EXPECT_EQ(result(), QStringLiteral("ok"));
  ASSERT_TRUE(waitForABuildToStart());
  EXPECT_EQ(readBytes(record(QStringLiteral("ran"))), ranAs("new"));
  EXPECT_EQ(tree(app()), newTree());
}

}  // namespace
