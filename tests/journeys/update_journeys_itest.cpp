// The update journeys: the client runs from a release folder of its own and
// checks a loopback manifest signed with a key made at run time; its package
// comes from a loopback mirror under a private authority, the swap replaces
// the folder and the new build starts in the old one's place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "journeys/journey_fixture.h"
#include "support/event_loop.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"
#include "support/test_paths.h"

namespace vantor::test {
namespace {

const QString kOldBuildNumber = QStringLiteral("14");
const QString kNewBuildNumber = QStringLiteral("15");
const QString kQuitTheClient = QStringLiteral("退出岫珀");
const QString kUpdateNow = QStringLiteral("立即更新");
constexpr int kPublishGuardMs = 300000;

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool putFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A built program with its build named in a last line of the file, which the
// driven client reports as its own.
bool putProgram(const QString& path, const QString& built, const QString& build) {
  return putFile(path, fileBytes(built) + "\nbuild " + build.toUtf8() + "\n") &&
         QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The build named in a program file's last line.
QByteArray buildOf(const QString& program) {
  const QByteArray bytes = fileBytes(program);
  return bytes.mid(bytes.lastIndexOf("\nbuild ") + 7).trimmed();
}

// The process runs from `file` itself, not from a file replaced since.
bool runsFrom(pid_t pid, const QString& file) {
  struct stat running {};
  struct stat named {};
  return ::stat(QByteArrayLiteral("/proc/") + QByteArray::number(pid) + "/exe", &running) == 0 &&
         ::stat(QFile::encodeName(file).constData(), &named) == 0 && running.st_dev == named.st_dev &&
         running.st_ino == named.st_ino;
}

// A path as the update texts show it: breaking before a "/", never after one.
QString shownPath(QString path) { return path.replace(u'/', QStringLiteral("\u200B/\u2060")); }

// The primary group of an account other than this user's: a group others share.
std::optional<gid_t> anotherAccountsGroup() {
  std::optional<gid_t> found;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    if (entry->pw_uid != ::geteuid() && entry->pw_gid != ::getegid()) {
      found = entry->pw_gid;
      break;
    }
  }
  ::endpwent();
  return found;
}

// Makes a file impossible to move (root only: the immutable flag), and movable again.
bool setImmutable(const QString& path, bool on) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

class UpdateJourney : public JourneyTest {
 protected:
  void SetUp() override {
    JourneyTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* folder : {"app", "release", "out", "keys"}) ASSERT_TRUE(QDir().mkpath(at(QLatin1String(folder))));
    ASSERT_TRUE(placeBuild(at(QStringLiteral("app")), kOldBuildNumber));
    ASSERT_TRUE(placeBuild(at(QStringLiteral("release")), kNewBuildNumber));
    ASSERT_TRUE(putFile(at(QStringLiteral("mirror-ca.pem")), m_authority.certificate().toPem()));
    m_mirror = std::make_unique<TestHttpServer>([this](const TestHttpRequest& request) { return serve(request); },
                                                m_authority.issue({QStringLiteral("127.0.0.1")}));
    runClientFrom(at(QStringLiteral("app/vantor")));
  }

  QString at(const QString& relative) const { return home() + u'/' + relative; }
  QString work(const QString& name) const { return home() + QStringLiteral("/cache/Vantor/update/") + name; }

  // Updates are off because of `folder`: the log says so (`logged`), nothing
  // is asked for, and About and the update sheet name the folder; `pictured`:
  // with the pictures of both taken (VANTOR_JOURNEY_PICTURES).
  void expectUpdatesOffFor(const QString& folder, const QString& logged, bool pictured = false) {
    ASSERT_TRUE(publish(QStringLiteral("keys/update.pem"), QStringLiteral("keys/update.pem")));
    m_manifestOpen = true;
    ASSERT_TRUE(startClient({}, updateEnvironment()));
    ASSERT_TRUE(waitForAppLog(QStringLiteral("updates off: ") + logged, 1));
    const QString why = QStringLiteral("为了安全，已停用应用内更新：别的账户可能改动文件夹 ") + shownPath(folder) +
                        QStringLiteral("。请让它只归你所有、只有你能写入，或到官网下载新版本。");
    click(QStringLiteral("nav-settings"));
    click(QStringLiteral("settings-about"));
    wait(QStringLiteral("about-update-refusal"), {QStringLiteral("text=") + why});
    if (pictured) picture(QStringLiteral("about-update-refused.png"), QStringLiteral("about-update-refusal"));
    click(QStringLiteral("about-version-area"));
    wait(QStringLiteral("update-failed-error"), {QStringLiteral("text=") + why});
    if (pictured) picture(QStringLiteral("update-sheet-refused.png"), QStringLiteral("update-failed-error"));
    EXPECT_EQ(m_manifestRequests, 0);
    expectNothingSwapped();
  }
  void expectTheProgramFolderRefused() {
    const QString app = at(QStringLiteral("app"));
    expectUpdatesOffFor(app, QStringLiteral("program folder ") + app + QStringLiteral(" can be written by other users"));
  }

  // What a user unpacked: the client as `vantor`, named its build, the library
  // it loads the client from, the kernel and the QR reader beside it.
  static bool placeBuild(const QString& folder, const QString& build) {
    return putProgram(folder + QStringLiteral("/vantor"), (vantor::test::testBinDir() + QStringLiteral("/vantor-driven")), build) &&
           QFile::copy((vantor::test::testBinDir() + QStringLiteral("/libvantor_driven_program.so")),
                       folder + QStringLiteral("/libvantor_driven_program.so")) &&
           QFile::copy((vantor::test::testBinDir() + QStringLiteral("/vantor-core")), folder + QStringLiteral("/vantor-core")) &&
           QFile::copy((vantor::test::testBinDir() + QStringLiteral("/libvantor_qr_reader.so")),
                       folder + QStringLiteral("/libvantor_qr_reader.so"));
  }

  static QString makeUpdate(const QStringList& arguments, bool* ok) {
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start((vantor::test::testDataDir() + QStringLiteral("/../../scripts/make-update")), arguments);
    *ok = run.waitForFinished(kPublishGuardMs) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    return QString::fromUtf8(run.readAll());
  }

  // Packs the release folder as build 15, signed by `signing`; the client
  // trusts `trusted`.
  bool publish(const QString& signing, const QString& trusted) {
    bool ok = true;
    for (const QString& key : {signing, trusted}) {
      if (!QFile::exists(at(key))) makeUpdate({QStringLiteral("--new-key"), at(key)}, &ok);
      if (!ok) return false;
    }
    m_keyEntry = makeUpdate({QStringLiteral("--public-key"), at(trusted)}, &ok).trimmed();
    if (!ok) return false;
    const QString log = makeUpdate({QStringLiteral("--release"), at(QStringLiteral("release")), QStringLiteral("--version"),
                                    QStringLiteral("1.5.0"), QStringLiteral("--build"), kNewBuildNumber,
                                    QStringLiteral("--key"), at(signing), QStringLiteral("--mirror"), m_mirror->origin(),
                                    QStringLiteral("--out"), at(QStringLiteral("out")),
                                    // The client under test reads the test settings, as its new build must.
                                    QStringLiteral("--allow-test-build")},
                                   &ok);
    if (!ok) {
      ADD_FAILURE() << log.toStdString();
      return false;
    }
    m_packageTarget = "/linux-x64-portable-1.5.0-" + kNewBuildNumber.toUtf8() + ".zip";
    m_manifest = fileBytes(at(QStringLiteral("out/manifest.json")));
    m_package = fileBytes(at(QStringLiteral("out")) + QString::fromUtf8(m_packageTarget));
    return !m_manifest.isEmpty() && !m_package.isEmpty();
  }

  TestHttpReply serve(const TestHttpRequest& request) {
    if (request.target == "/manifest.json") {
      ++m_manifestRequests;
      if (!m_manifestOpen) return TestHttpReply{TestHttpServer::response(503)};
      return TestHttpReply{TestHttpServer::response(200, {{"Content-Type", "application/json"}}, m_manifest)};
    }
    if (request.target != m_packageTarget) return TestHttpReply{TestHttpServer::response(404)};
    ++m_packageRequests;
    const QList<std::pair<QByteArray, QByteArray>> head{{"Content-Type", "application/octet-stream"},
                                                        {"Content-Length", QByteArray::number(m_package.size())}};
    if (!m_holdBack) return TestHttpReply{TestHttpServer::head(200, head) + m_package};
    // The first half now, the rest once the test lets it go.
    m_holdBack = false;
    m_heldBack = m_package.mid(m_package.size() / 2);
    return TestHttpReply{TestHttpServer::head(200, head) + m_package.left(m_package.size() / 2), false};
  }

  QList<std::pair<QString, QString>> updateEnvironment() const {
    return {{QStringLiteral("VANTOR_TEST_UPDATE_MANIFEST_URLS"), m_mirror->origin() + QStringLiteral("/manifest.json")},
            {QStringLiteral("VANTOR_TEST_UPDATE_KEYS"), m_keyEntry},
            {QStringLiteral("VANTOR_TEST_CA_FILE"), at(QStringLiteral("mirror-ca.pem"))}};
  }

  // The check the client makes by itself a while after it starts finds no
  // manifest; from then on the manifest is served, and the user checks from
  // the About sheet's version line.
  void checkFromAbout() {
    ASSERT_TRUE(waitForAppLog(QStringLiteral("manifest fetch: "), 1)) << "the client made no check of its own";
    EXPECT_EQ(m_manifestRequests, 1);
    m_manifestOpen = true;
    click(QStringLiteral("nav-settings"));
    click(QStringLiteral("settings-about"));
    click(QStringLiteral("about-version-area"));
  }

  // Nothing of the swap ran: the folder holds the old build and no hand-off
  // reached the script.
  void expectNothingSwapped() {
    EXPECT_EQ(buildOf(at(QStringLiteral("app/vantor"))), kOldBuildNumber.toUtf8());
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("portable-update.started"))));
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("portable-update.result"))));
    EXPECT_TRUE(QDir(at(QStringLiteral("app"))).entryList({QStringLiteral(".vantor-update-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
    EXPECT_EQ(send(QStringLiteral("build")), QStringLiteral("ok ") + kOldBuildNumber);
  }

  TestCertificateAuthority m_authority;
  std::unique_ptr<TestHttpServer> m_mirror;
  QString m_keyEntry;
  QByteArray m_packageTarget;
  QByteArray m_manifest;
  QByteArray m_package;
  QByteArray m_heldBack;
  bool m_manifestOpen = false;
  bool m_holdBack = false;
  int m_manifestRequests = 0;
  int m_packageRequests = 0;
};

#if defined(VANTOR_UPDATE_TEST_SETTINGS)
constexpr bool kClientReadsTestSettings = true;
#else
constexpr bool kClientReadsTestSettings = false;
#endif
constexpr const char* kNeedsTestSettings = "the client of this build reads no test manifest (release preset)";

TEST_F(UpdateJourney, AboutChecksDownloadsWithProgressInstallsAndTheSwappedInBuildStarts) {
  if (!kClientReadsTestSettings) GTEST_SKIP() << kNeedsTestSettings;
  ASSERT_TRUE(publish(QStringLiteral("keys/update.pem"), QStringLiteral("keys/update.pem")));
  m_holdBack = true;
  ASSERT_TRUE(startClient({}, updateEnvironment()));
  checkFromAbout();

  // The offer's sheet opens with its download under way; half of the package
  // has come, the rest waits for the test.
  const QString progress = wait(QStringLiteral("update-main"),
                                {QStringLiteral("text~正在下载 "), QStringLiteral("text!=正在下载 0%")});
  EXPECT_TRUE(progress.endsWith(u'%')) << progress.toStdString();
  EXPECT_NE(progress, QStringLiteral("正在下载 100%"));
  ASSERT_EQ(m_mirror->openConnections(), 1);
  m_mirror->writeToOpen(m_heldBack, true);
  wait(QStringLiteral("update-main"), {QStringLiteral("text=") + kUpdateNow});
  EXPECT_EQ(m_packageRequests, 1);

  // Installing hands over to the swap, and the client quits for it.
  click(QStringLiteral("update-main"));
  ASSERT_TRUE(waitForClientEnd());
  EXPECT_TRUE(clientEndedNormally());
  EXPECT_EQ(clientExitCode(), 0);

  // The new build starts from the same folder and reports itself.
  ASSERT_TRUE(takeNextDriver()) << fileBytes(work(QStringLiteral("portable-update.log"))).toStdString();
  wait(QStringLiteral("nav-home"));
  EXPECT_EQ(send(QStringLiteral("build")), QStringLiteral("ok ") + kNewBuildNumber);
  EXPECT_EQ(fileBytes(work(QStringLiteral("portable-update.result"))), "ok")
      << fileBytes(work(QStringLiteral("portable-update.log"))).toStdString();
  EXPECT_EQ(buildOf(at(QStringLiteral("app/vantor"))), kNewBuildNumber.toUtf8());
  EXPECT_TRUE(QDir(at(QStringLiteral("app"))).entryList({QStringLiteral(".vantor-update-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
  tray(kQuitTheClient);
  EXPECT_TRUE(waitForDriverEnd());
}

// A swap killed before its new `vantor` was in place left the new kernel in
// the folder, the old one in the hidden backup and the old `vantor` kept by a
// second link: the client puts the old kernel back before it reads its
// folder, and runs as the old build from the folder's own file.
TEST_F(UpdateJourney, AStartAfterASwapKilledBeforeTheNewClientPutsTheOldBuildBack) {
  const QString kept = at(QStringLiteral("app/.vantor-update-old-20261201093000"));
  ASSERT_TRUE(QDir().mkpath(kept));
  ASSERT_TRUE(QFile::setPermissions(kept, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  ASSERT_TRUE(QDir().mkpath(work(QString())));
  ASSERT_TRUE(putFile(kept + QStringLiteral("/.vantor-update-plan"), "1vantor-core\n1vantor\n"));
  ASSERT_TRUE(QFile::rename(at(QStringLiteral("app/vantor-core")), kept + QStringLiteral("/vantor-core")));
  ASSERT_TRUE(putProgram(at(QStringLiteral("app/vantor-core")), (vantor::test::testBinDir() + QStringLiteral("/vantor-core")), kNewBuildNumber));
  ASSERT_EQ(::link(QFile::encodeName(at(QStringLiteral("app/vantor"))).constData(),
                   QFile::encodeName(kept + QStringLiteral("/vantor")).constData()), 0);

  ASSERT_TRUE(startClient());
  wait(QStringLiteral("nav-home"));
  EXPECT_EQ(send(QStringLiteral("build")), QStringLiteral("ok ") + kOldBuildNumber);
  EXPECT_TRUE(runsFrom(clientPid(), at(QStringLiteral("app/vantor"))));
  EXPECT_EQ(fileBytes(at(QStringLiteral("app/vantor-core"))), fileBytes((vantor::test::testBinDir() + QStringLiteral("/vantor-core"))));
  EXPECT_TRUE(QDir(at(QStringLiteral("app"))).entryList({QStringLiteral(".vantor-update-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
  EXPECT_TRUE(fileBytes(work(QStringLiteral("portable-update.log")))
                  .contains("put back what an interrupted update kept in .vantor-update-old-20261201093000: "
                            "vantor-core\r\n"));
}

// A swap from build 13 killed once its new `vantor` was in place, before it
// dropped its backup: the folder holds build 14 whole. The client that starts
// is build 14, runs from the folder's own file, drops the backup instead of
// putting build 13 back around itself, and installs the update offered next.
TEST_F(UpdateJourney, AStartAfterASwapKilledOnceTheNewClientWasInPlaceFinishesItAndUpdatesAgain) {
  if (!kClientReadsTestSettings) GTEST_SKIP() << kNeedsTestSettings;
  const QString kept = at(QStringLiteral("app/.vantor-update-old-20261201093000"));
  ASSERT_TRUE(QDir().mkpath(kept));
  ASSERT_TRUE(QFile::setPermissions(kept, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("app/.vantor-update-new-20261201093000"))));
  ASSERT_TRUE(QDir().mkpath(work(QString())));
  ASSERT_TRUE(putFile(kept + QStringLiteral("/.vantor-update-plan"), "1vantor-core\n1vantor\n"));
  ASSERT_TRUE(putProgram(kept + QStringLiteral("/vantor"), (vantor::test::testBinDir() + QStringLiteral("/vantor-driven")), QStringLiteral("13")));
  ASSERT_TRUE(putProgram(kept + QStringLiteral("/vantor-core"), (vantor::test::testBinDir() + QStringLiteral("/vantor-core")), QStringLiteral("13")));
  ASSERT_TRUE(publish(QStringLiteral("keys/update.pem"), QStringLiteral("keys/update.pem")));

  ASSERT_TRUE(startClient({}, updateEnvironment()));
  wait(QStringLiteral("nav-home"));
  EXPECT_EQ(send(QStringLiteral("build")), QStringLiteral("ok ") + kOldBuildNumber);
  EXPECT_TRUE(runsFrom(clientPid(), at(QStringLiteral("app/vantor"))));
  EXPECT_EQ(buildOf(at(QStringLiteral("app/vantor"))), kOldBuildNumber.toUtf8());
  EXPECT_EQ(fileBytes(at(QStringLiteral("app/vantor-core"))), fileBytes((vantor::test::testBinDir() + QStringLiteral("/vantor-core"))));
  EXPECT_TRUE(QDir(at(QStringLiteral("app"))).entryList({QStringLiteral(".vantor-update-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
  EXPECT_TRUE(fileBytes(work(QStringLiteral("portable-update.log")))
                  .contains("an interrupted update had placed the new build whole; removed its backup "
                            ".vantor-update-old-20261201093000\r\n"));

  checkFromAbout();
  wait(QStringLiteral("update-main"), {QStringLiteral("text=") + kUpdateNow});
  click(QStringLiteral("update-main"));
  ASSERT_TRUE(waitForClientEnd());
  ASSERT_TRUE(takeNextDriver()) << fileBytes(work(QStringLiteral("portable-update.log"))).toStdString();
  wait(QStringLiteral("nav-home"));
  EXPECT_EQ(send(QStringLiteral("build")), QStringLiteral("ok ") + kNewBuildNumber);
  EXPECT_EQ(fileBytes(work(QStringLiteral("portable-update.result"))), "ok");
  EXPECT_EQ(buildOf(at(QStringLiteral("app/vantor"))), kNewBuildNumber.toUtf8());
  tray(kQuitTheClient);
  EXPECT_TRUE(waitForDriverEnd());
}

// With umask 002 the cache folder is writable by the user's private group
// (root's here, which no one else is in): it is the user's own, and the update
// installs.
TEST_F(UpdateJourney, ACacheFolderOnlyTheUsersPrivateGroupMayWriteStillUpdates) {
  if (!kClientReadsTestSettings) GTEST_SKIP() << kNeedsTestSettings;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, whose group no other account shares";
  ASSERT_TRUE(QDir().mkpath(home() + QStringLiteral("/cache")));
  ASSERT_EQ(::chmod(QFile::encodeName(home() + QStringLiteral("/cache")).constData(), 0770), 0);
  ASSERT_TRUE(publish(QStringLiteral("keys/update.pem"), QStringLiteral("keys/update.pem")));
  ASSERT_TRUE(startClient({}, updateEnvironment()));
  checkFromAbout();
  wait(QStringLiteral("update-main"), {QStringLiteral("text=") + kUpdateNow});
  click(QStringLiteral("update-main"));
  ASSERT_TRUE(waitForClientEnd());
  ASSERT_TRUE(takeNextDriver()) << fileBytes(work(QStringLiteral("portable-update.log"))).toStdString();
  wait(QStringLiteral("nav-home"));
  EXPECT_EQ(send(QStringLiteral("build")), QStringLiteral("ok ") + kNewBuildNumber);
  tray(kQuitTheClient);
  EXPECT_TRUE(waitForDriverEnd());
}

// A cache folder that another account's group may write keeps updates off:
// nothing is asked for, the About sheet and the update sheet say why, naming
// the folder, and the log says the same.
TEST_F(UpdateJourney, ACacheFolderAnotherAccountsGroupMayWriteKeepsUpdatesOffAndSaysWhy) {
  const std::optional<gid_t> shared = anotherAccountsGroup();
  if (::geteuid() != 0 || !shared) GTEST_SKIP() << "needs root and a group another account has";
  const QString cache = home() + QStringLiteral("/cache");
  ASSERT_TRUE(QDir().mkpath(cache));
  ASSERT_EQ(::chown(QFile::encodeName(cache).constData(), static_cast<uid_t>(-1), *shared), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(cache).constData(), 0770), 0);
  expectUpdatesOffFor(cache, QStringLiteral("folder ") + cache + QStringLiteral(" above the work folder can be written by other users"),
                      true);
}

// A copy unpacked into a folder every account may write (sticky, as /tmp is)
// is never swapped: updates are off, and About, the update sheet and the log
// name the program folder.
TEST_F(UpdateJourney, AProgramFolderOthersMayWriteKeepsUpdatesOffAndSaysWhy) {
  ASSERT_EQ(::chmod(QFile::encodeName(at(QStringLiteral("app"))).constData(), 01777), 0);
  expectTheProgramFolderRefused();
}

// The update sheet that About's version line opens (here for updates kept off):
// one however quickly the line is tapped, and an Escape right after is never lost.
TEST_F(UpdateJourney, QuickTapsOnTheVersionLineOpenOneUpdateSheet) {
  ASSERT_EQ(::chmod(QFile::encodeName(at(QStringLiteral("app"))).constData(), 01777), 0);
  expectTheProgramFolderRefused();
  closeSheetsDownTo(1);
  // The sheet's title follows its state: any title.
  expectOneSheetPerTap(QStringLiteral("click:about-version-area"), {QStringLiteral("关于岫珀")}, {});
}

// So is a folder another account may write through an entry of its ACL.
TEST_F(UpdateJourney, AProgramFolderAnAclOpensToAnotherAccountKeepsUpdatesOff) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-m"), QStringLiteral("u:%1:rwx").arg(::geteuid() + 1),
                                                          at(QStringLiteral("app"))}),
            0)
      << "scripts/setup installs acl";
  expectTheProgramFolderRefused();
}

// A swap that cannot move an item puts the old build back and starts it: the
// old build says by itself, unasked, that the install did not complete. The
// notice is answered first: the start's check, which finds the update again
// while the notice shows, does not turn it into the offer under the pointer.
// Then About says the install did not complete until the user starts another,
// and its sheet offers the update again below the same words.
TEST_F(UpdateJourney, AfterASwapWasUndoneTheOldBuildSaysSoFirstAndOffersItAgainAfterwards) {
  if (!kClientReadsTestSettings) GTEST_SKIP() << kNeedsTestSettings;
  const QString kUndone = QStringLiteral("新版本没能装好，已换回原来的版本，请稍后再试");
  const QString kNotFinished = QStringLiteral("更新没有完成");
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to pin a file";
  ASSERT_TRUE(publish(QStringLiteral("keys/update.pem"), QStringLiteral("keys/update.pem")));
  const QString pinned = at(QStringLiteral("app/vantor-core"));
  if (!setImmutable(pinned, true)) GTEST_SKIP() << "this file system cannot pin a file";
  ASSERT_TRUE(startClient({}, updateEnvironment()));
  checkFromAbout();
  wait(QStringLiteral("update-main"), {QStringLiteral("text=") + kUpdateNow});
  click(QStringLiteral("update-main"));
  ASSERT_TRUE(waitForClientEnd());
  const bool restarted = takeNextDriver();
  setImmutable(pinned, false);
  ASSERT_TRUE(restarted) << fileBytes(work(QStringLiteral("portable-update.log"))).toStdString();
  EXPECT_TRUE(fileBytes(work(QStringLiteral("portable-update.result"))).startsWith("rolledback "));
  wait(QStringLiteral("nav-home"));
  EXPECT_EQ(send(QStringLiteral("build")), QStringLiteral("ok ") + kOldBuildNumber);
  ASSERT_TRUE(waitForAppLog(QStringLiteral("install of build ") + kNewBuildNumber +
                                QStringLiteral(" did not finish: rolledback "),
                            1));
  // The old build says so by itself, before the user opens anything.
  wait(QStringLiteral("update-failed-error"), {QStringLiteral("text=") + kUndone});
  // The start's check finds the update again while the notice shows: the notice stays as it is.
  ASSERT_TRUE(waitForAppLog(QStringLiteral(": offer 1.5.0+") + kNewBuildNumber, 2)) << "the old build made no check of its own";
  ASSERT_TRUE(waitForAppLog(QStringLiteral("check result held until the notice is answered"), 1));
  EXPECT_EQ(read(QStringLiteral("sheet-title"), QStringLiteral("text")), kNotFinished);
  EXPECT_EQ(read(QStringLiteral("update-failed-error"), QStringLiteral("text")), kUndone);
  EXPECT_EQ(read(QStringLiteral("update-ok"), QStringLiteral("text")), QStringLiteral("知道了"));
  gone(QStringLiteral("update-main"));
  click(QStringLiteral("update-ok"));
  gone(QStringLiteral("update-ok"));

  click(QStringLiteral("nav-settings"));
  click(QStringLiteral("settings-about"));
  wait(QStringLiteral("about-version-text"), {QStringLiteral("text~") + kNotFinished});
  click(QStringLiteral("about-version-area"));
  wait(QStringLiteral("update-error"), {QStringLiteral("text=") + kUndone});
  wait(QStringLiteral("sheet-title"), {QStringLiteral("text=") + kNotFinished});
  EXPECT_EQ(read(QStringLiteral("update-main"), QStringLiteral("text")), QStringLiteral("重试"));
  // Closed without starting another install, About still says the last one did not complete.
  key(QStringLiteral("Escape"));
  gone(QStringLiteral("update-main"));
  wait(QStringLiteral("about-version-text"), {QStringLiteral("text~") + kNotFinished});
  tray(kQuitTheClient);
  EXPECT_TRUE(waitForDriverEnd());
}

TEST_F(UpdateJourney, AManifestWithAWrongSignatureFailsTheCheckAndNothingIsSwapped) {
  if (!kClientReadsTestSettings) GTEST_SKIP() << kNeedsTestSettings;
  ASSERT_TRUE(publish(QStringLiteral("keys/update.pem"), QStringLiteral("keys/other.pem")));
  ASSERT_TRUE(startClient({}, updateEnvironment()));
  checkFromAbout();
  wait(QStringLiteral("about-version-text"), {QStringLiteral("text~检查失败，稍后再试")});
  gone(QStringLiteral("update-main"));
  EXPECT_EQ(m_manifestRequests, 2);
  EXPECT_EQ(m_packageRequests, 0);
  expectNothingSwapped();
}

TEST_F(UpdateJourney, APackageWithAWrongHashIsRefusedAndNothingIsSwapped) {
  if (!kClientReadsTestSettings) GTEST_SKIP() << kNeedsTestSettings;
  ASSERT_TRUE(publish(QStringLiteral("keys/update.pem"), QStringLiteral("keys/update.pem")));
  m_package[m_package.size() / 2] = static_cast<char>(m_package[m_package.size() / 2] ^ 0x5a);
  ASSERT_TRUE(startClient({}, updateEnvironment()));
  checkFromAbout();
  // The check's download runs in the background: the mirror is blamed, tried
  // once more alone, and the offer stays without a word.
  wait(QStringLiteral("update-main"));
  ASSERT_TRUE(spinUntil([&] { return m_packageRequests == 2; }, 60000));
  wait(QStringLiteral("update-main"), {QStringLiteral("text=") + kUpdateNow});
  // The user's own try says why.
  click(QStringLiteral("update-main"));
  wait(QStringLiteral("update-error"), {QStringLiteral("text=下载的文件不完整，请重试")});
  EXPECT_EQ(m_packageRequests, 4);
  expectNothingSwapped();
}

}  // namespace
}  // namespace vantor::test
