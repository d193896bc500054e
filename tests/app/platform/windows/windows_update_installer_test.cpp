/*
 * Runs the Windows update installer and the zip pre-check against files on disk, while process
 * starts, the clock and the host channel are fakes. An installer test arranges a copy of the app
 * and its environment, runs target() or install() to the end, then compares the outcome, the
 * requests the launcher recorded and what is left in the work folder. The copy starts out portable
 * and becomes an installed one through makeInstalled(), so portable checks come first within a
 * test. The zip tests write archives byte by byte and compare the root folder, the error text and
 * the number of entries read, the same error text that install() reports.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

#include "channels/bridge/guard.h"
#include "channels/method_channel.h"
#include "core/update/update_file_system.h"
#include "platform/channel_call.h"
#include "platform/windows/portable_zip_layout.h"
#include "platform/windows/update_process_launcher.h"
#include "platform/windows/windows_platform.h"
#include "platform/windows/windows_update_installer.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/file_bytes.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/update/zip_fixture.h"
#include "update_installer_fixture.h"

using namespace vantor;
using vantor::test::FakeClock;
using vantor::test::runTask;
using vantor::test::WindowsCopyFixture;
using vantor::test::ZipFixture;

namespace {

using HostAnswer = vantor::test::FakeHost::Answer;

// A launcher that starts nothing: it records the request and hands out a
// process whose end the test decides.
class RecordingLauncher final : public UpdateProcessLauncher {
 public:
  // Owned jointly by the launcher and each Process, so a test can set the exit code up front and
  // the state outlives a process object the installer has dropped.
  struct ProcessState {
    std::optional<int> exitCode;
    bool terminated = false;
  };
  class Process final : public UpdateProcess {
   public:
    explicit Process(std::shared_ptr<ProcessState> state) : m_state(std::move(state)) {}
    qint64 pid() const override { return 1; }
    std::optional<int> exitCode() override { return m_state->exitCode; }
    void terminate() override { m_state->terminated = true; }

   private:
    std::shared_ptr<ProcessState> m_state;
  };

  // The request is recorded before the failure is thrown, so a start that fails counts too. An
  // empty starts list therefore proves that no start was even tried.
  std::unique_ptr<UpdateProcess> start(const UpdateProcessStart& request) override {
    starts.push_back(request);
    // Throws a copy and leaves the optional set, so each later start fails in the same way.
    if (failure) throw *failure;
    return std::make_unique<Process>(state);
  }

  std::vector<UpdateProcessStart> starts;
  std::optional<UpdateProcessStartError> failure;
  // One state serves all processes of this launcher; a code set before install() is there at the
  // first exitCode() call.
  std::shared_ptr<ProcessState> state = std::make_shared<ProcessState>();
};

// The local files, but writing the portable folder's probe fails as a
// read-only folder would.
class ReadOnlyAppFolderFiles final : public UpdateFileSystem {
 public:
  // Everything but the probe reaches the real files, so packages can be read and the work folder
  // listed as usual.
  UpdateFileSystem& local = UpdateFileSystem::local();
  void makeDirectories(const QString& path) override { local.makeDirectories(path); }
  std::optional<qint64> sizeOf(const QString& path) override { return local.sizeOf(path); }
  void remove(const QString& path) override { local.remove(path); }
  void rename(const QString& from, const QString& to) override { local.rename(from, to); }
  std::optional<QByteArray> readSmall(const QString& path, qint64 limit) override {
    return local.readSmall(path, limit);
  }
  void writeWhole(const QString& path, const QByteArray& bytes) override {
    // Matched by the start of the file name, because the rest may vary. The 5 is the code that
    // comes back in the text "portable folder is not writable (5)".
    if (QFileInfo(path).fileName().startsWith(QStringLiteral(".vantor-update-probe-"))) {
      throw UpdateFileError(QStringLiteral("open"), 5);
    }
    local.writeWhole(path, bytes);
  }
  std::unique_ptr<UpdateFileWriter> openForWriting(const QString& path, bool append) override {
    return local.openForWriting(path, append);
  }
  std::optional<QString> sha256Of(const QString& path) override { return local.sha256Of(path); }
  std::optional<std::vector<UpdateFolderEntry>> list(const QString& folder) override { return local.list(folder); }
  void removeTree(const QString& path) override { local.removeTree(path); }
};

class WindowsUpdateInstallerTest : public ::testing::Test {
 protected:
  // Declared ahead of copy, which is built from it: members are initialised in the order of their
  // declaration.
  FakeClock clock;
  WindowsCopyFixture copy{clock};
  RecordingLauncher launcher;

  // Works on its own RunningCopy, so a changed environment stays with this one installer and the
  // fixture's copy keeps its values. The default file system is the local one; a test passes
  // another to make a file operation fail.
  std::unique_ptr<WindowsUpdateInstaller> installerWith(const QProcessEnvironment& env,
                                                        UpdateFileSystem& files = UpdateFileSystem::local()) {
    WindowsUpdateInstaller::RunningCopy running = copy.runningCopy();
    running.environment = env;
    return std::make_unique<WindowsUpdateInstaller>(copy.desktop.appQuit, clock, running, launcher, files);
  }
  std::unique_ptr<WindowsUpdateInstaller> installer() { return installerWith(copy.environment()); }

  // Returns once the task has ended, so a test can look at launcher.starts and the work folder
  // right after it.
  InstallOutcome install(WindowsUpdateInstaller& installer, const VerifiedPackage& package) {
    return runTask(installer.install(package));
  }
};

// Takes the environment by value and leaves the caller's as it is. insert() replaces a variable
// that is already there, so a case overrides the base value instead of adding a second one.
QProcessEnvironment with(QProcessEnvironment env, std::initializer_list<std::pair<const char*, QString>> values) {
  for (const auto& [name, value] : values) env.insert(QString::fromLatin1(name), value);
  return env;
}

TEST_F(WindowsUpdateInstallerTest, TheTargetFollowsTheEnvironmentAndTheExecutablesFolder) {
  const UpdateTarget arm{UpdateInstallKind::unsupported, true, {}, QString(), QString(),
                         QStringLiteral("windows arm64 host: no arm64 build to update to"), QString(), std::nullopt};
  const QString localWork = copy.path(QStringLiteral("local/Vantor/update"));
  const QString tempWork = copy.path(QStringLiteral("temp/Vantor/update"));
  const QString app = copy.appFolder();
  const UpdateTarget portableInLocal{UpdateInstallKind::windowsPortable, false,
                                     {QStringLiteral("windows-x64-portable")}, localWork, QStringLiteral(".zip"),
                                     QStringLiteral("windows portable copy at ") + app, QString(), std::nullopt};
  UpdateTarget portableInTemp = portableInLocal;
  portableInTemp.workDirectory = tempWork;
  struct Case {
    const char* name;
    QProcessEnvironment env;
    UpdateTarget expected;
  };
  const QProcessEnvironment base = copy.environment();
  // A blank LOCALAPPDATA and a removed one are both covered: the first goes with a TEMP folder and
  // moves the work folder there, the second has no folder to turn to and ends in the fallback.
  QProcessEnvironment noLocal = base;
  noLocal.insert(QStringLiteral("LOCALAPPDATA"), QString());
  QProcessEnvironment neither = noLocal;
  neither.remove(QStringLiteral("LOCALAPPDATA"));
  // The first three cases reach the same arm64 target by different variables. "arm64" in lower
  // case must match, and in the emulated case PROCESSOR_ARCHITECTURE says AMD64, so the ARM64 in
  // PROCESSOR_ARCHITEW6432 has to win. The third names the processor by its identifier text alone.
  const std::vector<Case> cases{
      {"architecture", with(base, {{"PROCESSOR_ARCHITECTURE", QStringLiteral("arm64")}}), arm},
      {"emulated", with(base, {{"PROCESSOR_ARCHITECTURE", QStringLiteral("AMD64")},
                               {"PROCESSOR_ARCHITEW6432", QStringLiteral("ARM64")}}),
       arm},
      {"identifier", with(base, {{"PROCESSOR_IDENTIFIER", QStringLiteral("ARMv8 (64-bit) Family 8")}}), arm},
      {"x64", with(base, {{"PROCESSOR_ARCHITECTURE", QStringLiteral("AMD64")}}), portableInLocal},
      {"temp", with(noLocal, {{"TEMP", copy.path(QStringLiteral("temp"))}}), portableInTemp},
      {"neither", neither, UpdateTarget::fallback()},
  };
  for (const Case& c : cases) {
    // The temporary installer lives until the end of the full expression, so it outlasts the task
    // that runTask waits for.
    EXPECT_EQ(runTask(installerWith(c.env)->target()), c.expected) << c.name;
  }

  // Changes the copy on disk for the rest of the test, which is why the portable cases have to run
  // before it.
  copy.makeInstalled();
  const UpdateTarget installed{UpdateInstallKind::windowsInstaller, false, {QStringLiteral("windows-x64")},
                               localWork, QStringLiteral(".exe"),
                               QStringLiteral("windows installed copy at ") + app, QString(), std::nullopt};
  // Asked at start, the target also clears the copies of earlier hand-offs.
  const QString earlier = localWork + QStringLiteral("/handoff-earlier");
  vantor::test::writeBytes(earlier + QStringLiteral("/vantor-setup.exe"), "MZ");
  EXPECT_EQ(runTask(installer()->target()), installed);
  EXPECT_FALSE(QFileInfo::exists(earlier));
}

TEST_F(WindowsUpdateInstallerTest, AWorkFolderOthersCanWriteToGivesTheFallbackWithItsReason) {
  // The work folder and its parent are both checked, and the description names the one that is
  // open.
  for (const QString& open : {QStringLiteral("local/Vantor"), QStringLiteral("local/Vantor/update")}) {
    // chmod needs the folders to exist, so they are made before the mode is changed.
    UpdateFileSystem::local().makeDirectories(copy.work());
    ASSERT_EQ(::chmod(QFile::encodeName(copy.path(open)).constData(), 0777), 0);
    const UpdateTarget target = runTask(installer()->target());
    EXPECT_EQ(target.kind, UpdateInstallKind::unsupported) << open.toStdString();
    EXPECT_TRUE(target.platformKeys.isEmpty());
    EXPECT_FALSE(target.checkOnly);
    EXPECT_EQ(target.description,
              QStringLiteral("work folder ") + copy.path(open) + QStringLiteral(" can be written by other users"));
    // Closed again before the next turn, so that each turn has one open folder. The portable
    // target after the loop shows that the mode was the sole reason for the fallback.
    ASSERT_EQ(::chmod(QFile::encodeName(copy.path(open)).constData(), 0700), 0);
  }
  EXPECT_EQ(runTask(installer()->target()).kind, UpdateInstallKind::windowsPortable);
}

// Without a language there is no /LANG switch at all; with one it comes last, after the four fixed
// switches. The lists are compared in order, so moving a switch fails here as well.
TEST(WindowsUpdateInstallerArgumentsTest, FourSwitchesAndTheInstallersLanguageName) {
  const QStringList fixed{QStringLiteral("/SILENT"), QStringLiteral("/NORESTART"), QStringLiteral("/NOCANCEL"),
                          QStringLiteral("/VANTORUPDATE")};
  EXPECT_EQ(WindowsUpdateInstaller::installerArgumentsFor(std::nullopt), fixed);
  // "xx" stands for a code without a name of its own and gets the same name as zh-Hans, so an
  // unknown code still yields a /LANG switch.
  const std::vector<std::pair<const char*, const char*>> names{
      {"zh-Hans", "chinesesimplified"}, {"zh-Hant", "chinesetraditional"}, {"en", "english"},
      {"ja", "japanese"},               {"ko", "korean"},                  {"de", "german"},
      {"es", "spanish"},                {"fr", "french"},                  {"pt-BR", "brazilianportuguese"},
      {"ru", "russian"},                {"xx", "chinesesimplified"}};
  for (const auto& [code, name] : names) {
    EXPECT_EQ(WindowsUpdateInstaller::installerArgumentsFor(QString::fromLatin1(code)),
              fixed + QStringList{QStringLiteral("/LANG=") + QString::fromLatin1(name)})
        << code;
  }
}

TEST_F(WindowsUpdateInstallerTest, APackageThatDoesNotFitTheCopyStartsNothing) {
  const VerifiedPackage exe = copy.writePackage(QStringLiteral("a.exe"), "MZ", QStringLiteral("windows-x64"));
  const VerifiedPackage zip =
      copy.writePackage(QStringLiteral("a.zip"), "PK", QStringLiteral("windows-x64-portable"));
  // Keeps the key that fits an installed copy and points at a path where nothing was written, so
  // the missing file is what gets it refused.
  VerifiedPackage missing = exe;
  missing.path = copy.work() + QStringLiteral("/gone.exe");
  // The key fits but the path leads to the zip. This shows that the file is judged by itself, not
  // just by its key, and that it gets the same answer as a missing one.
  VerifiedPackage notExe = exe;
  notExe.path = zip.path;
  notExe.key = QStringLiteral("windows-x64");

  auto portable = installer();
  EXPECT_EQ(install(*portable, exe),
            InstallOutcome(InstallFailed{QStringLiteral("packageMismatch"), QStringLiteral("portable copy got windows-x64")}));
  // The zip's key would fit this portable copy, yet the arm64 host is reported: the target is
  // settled before the package is compared with it.
  auto arm = installerWith(with(copy.environment(), {{"PROCESSOR_ARCHITECTURE", QStringLiteral("ARM64")}}));
  EXPECT_EQ(install(*arm, zip), InstallOutcome(InstallFailed{QStringLiteral("unsupported"),
                                                             QStringLiteral("windows arm64 host: no arm64 build to update to")}));

  // From here on the copy counts as installed, so the zip that fitted before is now the mismatch.
  copy.makeInstalled();
  auto installed = installer();
  EXPECT_EQ(install(*installed, zip), InstallOutcome(InstallFailed{QStringLiteral("packageMismatch"),
                                                                   QStringLiteral("installed copy got windows-x64-portable")}));
  for (const VerifiedPackage& bad : {missing, notExe}) {
    EXPECT_EQ(install(*installed, bad),
              InstallOutcome(InstallFailed{QStringLiteral("invalidPackage"), QStringLiteral("installer exe missing")}));
  }
  // One launcher serves all three installers, so this single check covers every refusal above.
  EXPECT_TRUE(launcher.starts.empty());
}

TEST_F(WindowsUpdateInstallerTest, AnUpperCaseExeIsStartedFromAFreshCopy) {
  copy.makeInstalled();
  const VerifiedPackage package =
      copy.writePackage(QStringLiteral("Setup.EXE"), "MZ installer", QStringLiteral("windows-x64"));
  // A left-over from a former hand-off, which must be gone once the new install has run.
  const QString earlier = copy.work() + QStringLiteral("/handoff-earlier");
  vantor::test::writeBytes(earlier + QStringLiteral("/Setup.EXE"), "MZ old");
  // Written with this-> because the new variable already hides the method's name in its own
  // initialiser.
  auto installer = this->installer();
  // Set before install(), so the process counts as ended when first asked. Exit code 2 is reported
  // as a cancelled install, not as a failure.
  launcher.state->exitCode = 2;
  EXPECT_EQ(install(*installer, package), InstallOutcome(InstallCancelled{}));
  EXPECT_FALSE(QFileInfo::exists(earlier));

  ASSERT_EQ(launcher.starts.size(), 1u);
  // The program is a copy under the package's own name, upper-case ending included. It sits in a
  // folder directly below the work folder, and that folder is also the working directory.
  const UpdateProcessStart& start = launcher.starts.front();
  const QFileInfo started(start.program);
  EXPECT_EQ(started.fileName(), QStringLiteral("Setup.EXE"));
  EXPECT_EQ(started.absolutePath(), start.workingDirectory);
  EXPECT_EQ(QFileInfo(start.workingDirectory).absolutePath(), copy.work());
  EXPECT_EQ(start.environment, copy.environment());
  // Handed back: the copy's folder is gone, the downloaded package stays.
  EXPECT_FALSE(QFileInfo::exists(start.workingDirectory));
  EXPECT_TRUE(QFileInfo::exists(package.path));
}

// The text joins the launcher's message and its code: "Permission denied" and 5 become "Permission
// denied (5)".
TEST_F(WindowsUpdateInstallerTest, AStartFailureIsDescribedWithItsCode) {
  copy.makeInstalled();
  const VerifiedPackage package = copy.writePackage(QStringLiteral("s.exe"), "MZ", QStringLiteral("windows-x64"));
  launcher.failure = UpdateProcessStartError(QStringLiteral("Permission denied"), 5);
  auto installer = this->installer();
  EXPECT_EQ(install(*installer, package),
            InstallOutcome(InstallFailed{QStringLiteral("launchFailed"), QStringLiteral("Permission denied (5)")}));
  // Hidden entries are listed as well, so the package being the one entry left proves that the
  // folder made for the hand-off was removed after the failed start.
  EXPECT_EQ(QDir(copy.work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("s.exe")});
}

TEST_F(WindowsUpdateInstallerTest, ANonWritablePortableFolderWritesNothingToTheWorkFolder) {
  ReadOnlyAppFolderFiles files;
  ZipFixture zip;
  // Holds a main executable at the top, so the refusal comes from the folder and not from the
  // package.
  zip.entries = {{"Vantor.exe", "MZ"}};
  const VerifiedPackage package =
      copy.writePackage(QStringLiteral("p.zip"), zip.bytes(), QStringLiteral("windows-x64-portable"));
  auto installer = installerWith(copy.environment(), files);
  EXPECT_EQ(install(*installer, package), InstallOutcome(InstallFailed{QStringLiteral("unsupported"),
                                                                       QStringLiteral("portable folder is not writable (5)")}));
  // The portable folder is probed before anything is unpacked or copied; a later probe would leave
  // entries beside p.zip.
  EXPECT_EQ(QDir(copy.work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("p.zip")});
  EXPECT_TRUE(launcher.starts.empty());
}

// The zip reader's reason is passed on unchanged as the failure text. A package that is not there
// is noticed earlier and gets its own text, "portable zip missing", instead of the reader's
// "unreadable: 2".
TEST_F(WindowsUpdateInstallerTest, APortablePackageWithoutAMainExecutableIsInvalid) {
  ZipFixture zip;
  zip.entries = {{"readme.txt", "hi"}};
  const VerifiedPackage package =
      copy.writePackage(QStringLiteral("p.zip"), zip.bytes(), QStringLiteral("windows-x64-portable"));
  VerifiedPackage missing = package;
  missing.path = copy.work() + QStringLiteral("/gone.zip");
  auto installer = this->installer();
  EXPECT_EQ(install(*installer, package), InstallOutcome(InstallFailed{QStringLiteral("invalidPackage"),
                                                                       QStringLiteral("no Vantor.exe at the top or one folder down")}));
  EXPECT_EQ(install(*installer, missing),
            InstallOutcome(InstallFailed{QStringLiteral("invalidPackage"), QStringLiteral("portable zip missing")}));
  EXPECT_TRUE(launcher.starts.empty());
}

TEST(WindowsUpdateInstallerScriptTest, TheEmbeddedSwapScriptIsAscii) {
  const QByteArray script = WindowsUpdateInstaller::portableScript();
  // Stops the test here, since the loop below would pass without a single check on an empty
  // script.
  ASSERT_FALSE(script.isEmpty());
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and slip
  // through the comparison.
  for (const char c : script) EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80) << int(c);
}

// ---- the package hold on "bridge/guard" ----

TEST_F(WindowsUpdateInstallerTest, AHeldPackageIsReleasedWithItsToken) {
  // Answers are used up in the order they are pushed: the first hold gets the token "7", the
  // second gets null, which stands for a refusal.
  copy.host.push(bridge::guard::kChannel, bridge::guard::kHoldUpdate, HostAnswer::value(Value("7")));
  copy.host.push(bridge::guard::kChannel, bridge::guard::kHoldUpdate, HostAnswer::null());
  const MethodChannel guard(copy.messenger.module(), bridge::guard::kChannel);

  // The task yields a function that knows the token. Until it is called the package stays held, as
  // the release count of 0 below confirms.
  const std::function<void()> release = runTask(WindowsUpdateInstaller::holdPackage(guard, QStringLiteral("/w/p.exe")));
  EXPECT_EQ(copy.host.argumentsOf(bridge::guard::kChannel, bridge::guard::kHoldUpdate), std::vector<Value>{Value("/w/p.exe")});
  EXPECT_EQ(copy.host.callCount(bridge::guard::kChannel, bridge::guard::kReleaseUpdate), 0u);
  release();
  // release() gives nothing to wait for, so the event loop is run until the call has reached the
  // host.
  ASSERT_TRUE(vantor::test::spinUntil([&] { return copy.host.callCount(bridge::guard::kChannel, bridge::guard::kReleaseUpdate) == 1; }));
  EXPECT_EQ(copy.host.argumentsOf(bridge::guard::kChannel, bridge::guard::kReleaseUpdate), std::vector<Value>{Value("7")});

  // Uses up the null answer. A refusal surfaces as an exception, so a caller cannot go on with a
  // release function that holds nothing.
  try {
    runTask(WindowsUpdateInstaller::holdPackage(guard, QStringLiteral("/w/p.exe")));
    FAIL() << "a refused hold must fail";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Update file is in use");
  }
}

// ---- the zip pre-check ----

class PortableZipLayoutTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;

  // Each call overwrites the same p.zip, so cases in one test don't see each other's archives.
  PortableZipLayout readBytes(const QByteArray& bytes) {
    const QString file = dir.filePath(QStringLiteral("p.zip"));
    vantor::test::writeBytes(file, bytes);
    return PortableZipLayout::read(file);
  }
  // Every entry gets the same one-byte content, since the names alone decide the layout.
  PortableZipLayout readNames(const QList<QByteArray>& names) {
    ZipFixture zip;
    for (const QByteArray& name : names) zip.entries.append({name, "x"});
    return readBytes(zip.bytes());
  }
};

PortableZipLayout rootAt(const char* root, qint64 entries) {
  return PortableZipLayout{QString::fromUtf8(root), QString(), entries};
}
// A failure has no root at all, and its count says how many entries were accepted by then: "../x"
// after one good name gives 1, a bad first name gives 0.
PortableZipLayout failure(const QString& error, qint64 entries) {
  return PortableZipLayout{std::nullopt, error, entries};
}

TEST_F(PortableZipLayoutTest, TheMainExecutableAtTheTopOrOneFolderDown) {
  struct Case {
    QList<QByteArray> names;
    PortableZipLayout expected;
  };
  // "pkg/a/Vantor.exe" lies two folders down and is passed over, so "pkg/" is the root and all 3
  // entries count. "Pkg\VANTOR.EXE" matches because a backslash separates folders and case is
  // ignored, while the folder keeps its spelling. An unsafe name ends the reading at once: with
  // "Vantor.exe", "ok" and "\x" the count stays at 2. The message shows the name as stored, except
  // that a byte that is not UTF-8 becomes U+FFFD.
  const std::vector<Case> cases{
      {{"Vantor.exe", "core/vantor-core.exe"}, rootAt("", 2)},
      {{"pkg/", "pkg/Vantor.exe", "pkg/a/Vantor.exe"}, rootAt("pkg/", 3)},
      {{"Pkg\\VANTOR.EXE"}, rootAt("Pkg/", 1)},
      {{"Vantor.exe", "pkg/Vantor.exe", "vantor.exe"},
       failure(QStringLiteral("more than one Vantor.exe: , pkg/"), 3)},
      {{"a/b/Vantor.exe"}, failure(QStringLiteral("no Vantor.exe at the top or one folder down"), 1)},
      {{"/Vantor.exe"}, failure(QStringLiteral("unsafe entry name: /Vantor.exe"), 0)},
      {{"Vantor.exe", "../x"}, failure(QStringLiteral("unsafe entry name: ../x"), 1)},
      {{"C:x"}, failure(QStringLiteral("unsafe entry name: C:x"), 0)},
      {{"Vantor.exe", "ok", "\\x"}, failure(QStringLiteral("unsafe entry name: \\x"), 2)},
      {{"a/../Vantor.exe"}, failure(QStringLiteral("unsafe entry name: a/../Vantor.exe"), 0)},
      {{"Vantor.exe", "bad\xff/x/.."},
       failure(QStringLiteral("unsafe entry name: bad") + QChar(0xFFFD) + QStringLiteral("/x/.."), 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readNames(c.names), c.expected) << c.names.join(' ').toStdString();
  }
}

TEST_F(PortableZipLayoutTest, BrokenArchivesGiveTheirReasonWithoutReadingPastTheBytes) {
  ZipFixture zip;
  zip.entries = {{"Vantor.exe", "MZ"}, {"b.txt", "b"}};
  // Each patched case starts from this two-entry archive and changes a single field. In the zip
  // end record the entry count is at offset 10 and the offset of the central directory at 16.
  const QByteArray good = zip.bytes();
  const qint64 end = zip.endRecordOffset();

  // All bits set in a count or offset means that the real value is in a zip64 record. Such an
  // archive is not refused: it gets -1 for its count and no error.
  QByteArray zip64 = good;
  ZipFixture::patch(zip64, end + 10, 0xFFFF, 2);
  QByteArray zip64Offset = good;
  ZipFixture::patch(zip64Offset, end + 16, 0xFFFFFFFF, 4);
  // An offset equal to the archive's size puts the directory's start behind the last byte.
  QByteArray outOfRange = good;
  ZipFixture::patch(outOfRange, end + 16, static_cast<quint32>(good.size()), 4);
  QByteArray wrongSignature = good;
  // A directory header has 46 fixed bytes and "Vantor.exe" adds 10, so this is where the second
  // header starts. Entries are numbered from 0, hence "entry 1" in the message.
  const qint64 second = zip.centralDirectoryOffset() + 46 + 10;
  ZipFixture::patch(wrongSignature, second, 0x02014b51, 4);
  // Stays below 0xFFFF, so it is not taken for zip64. Entries 0 and 1 are read and the reader then
  // fails at entry 2, where no header follows.
  QByteArray manyEntries = good;
  ZipFixture::patch(manyEntries, end + 10, 60'000, 2);

  struct Case {
    const char* name;
    QByteArray bytes;
    PortableZipLayout expected;
  };
  // The end record takes 22 bytes, so the last 21 bytes of the archive cannot hold one.
  const std::vector<Case> cases{
      {"zip64 count", zip64, rootAt("", -1)},
      {"zip64 offset", zip64Offset, rootAt("", -1)},
      {"short", good.right(21), failure(QStringLiteral("not a zip (no end of central directory)"), 0)},
      {"no end record", QByteArray(4096, 'z'), failure(QStringLiteral("not a zip (no end of central directory)"), 0)},
      {"out of range", outOfRange, failure(QStringLiteral("central directory out of range"), 0)},
      {"signature", wrongSignature, failure(QStringLiteral("broken central directory at entry 1"), 1)},
      {"count", manyEntries, failure(QStringLiteral("broken central directory at entry 2"), 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(readBytes(c.bytes), c.expected) << c.name;

  EXPECT_EQ(PortableZipLayout::read(dir.filePath(QStringLiteral("none.zip"))),
            failure(QStringLiteral("unreadable: 2"), 0));
}

TEST_F(PortableZipLayoutTest, TheEndRecordIsFoundBehindTheLongestComment) {
  ZipFixture zip;
  zip.entries = {{"pkg/Vantor.exe", "MZ"}};
  // The length field has two bytes, so 65,535 is the longest comment possible. The record then
  // starts 65,557 bytes before the end, and the search has to reach back that far.
  zip.comment = QByteArray(65'535, 'c');
  EXPECT_EQ(readBytes(zip.bytes()), rootAt("pkg/", 1));
}

// A search from the back meets the comment's signature first. In the first and third comment fewer
// than 22 bytes remain from there. In the second 44 remain, but the comment length read there
// would be 0x7878, or 30,840, with just 22 bytes left, so having room for a record is not proof
// enough.
TEST_F(PortableZipLayoutTest, AnEndSignatureInsideTheCommentIsNotTakenForTheRecord) {
  // Near the end (within the record's 22 bytes) and far from it.
  for (const QByteArray& comment : {QByteArray("note PK\x05\x06"), QByteArray("PK\x05\x06") + QByteArray(40, 'x'),
                                    QByteArray("PK\x05\x06")}) {
    ZipFixture zip;
    zip.entries = {{"pkg/Vantor.exe", "MZ"}};
    zip.comment = comment;
    EXPECT_EQ(readBytes(zip.bytes()), rootAt("pkg/", 1)) << comment.toStdString();
  }
}

TEST(PortableZipLayoutDirectoryTest, ANameRunningPastTheDirectoryIsBroken) {
  ZipFixture zip;
  zip.entries = {{"Vantor.exe", "MZ"}};
  const QByteArray bytes = zip.bytes();
  // The directory alone, without the file data before it or the end record after it, as the parser
  // takes it together with the expected count.
  const QByteArray directory = bytes.mid(zip.centralDirectoryOffset(), zip.endRecordOffset() - zip.centralDirectoryOffset());
  EXPECT_EQ(PortableZipLayout::parseCentralDirectory(directory, 1), rootAt("", 1));
  // One byte less cuts into the entry, although its 46 fixed bytes are complete.
  EXPECT_EQ(PortableZipLayout::parseCentralDirectory(directory.left(directory.size() - 1), 1),
            failure(QStringLiteral("broken central directory at entry 0"), 0));
  // 45 bytes are one short of the fixed header, so the lengths in it must not be relied on.
  EXPECT_EQ(PortableZipLayout::parseCentralDirectory(directory.left(45), 1),
            failure(QStringLiteral("broken central directory at entry 0"), 0));
}

}  // namespace
