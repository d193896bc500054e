/*
 * Checks the parts of the platform that touch files, logs and the environment: the user's folders,
 * the app's identity, the kernel log's tail with its secrets masked, the local proxy rule and the
 * creation of the whole platform. The fixture keeps everything under one temporary folder and
 * answers host calls from a queue, one pushed reply for each call a test expects. Folders are made
 * on first need and then remembered, so several tests call the same method twice to tell first use
 * from cached use. The last test sets process environment variables and restores them at the end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "channels/bridge/vpn.h"
#include "channels/messenger.h"
#include "core/model/enum_text.h"
#include "platform/desktop/desktop_app_quit.h"
#include "platform/desktop/linux_update_installer.h"
#include "platform/windows/windows_platform.h"
#include "platform/windows/windows_secure_key_store.h"
#include "platform/windows/windows_tunnel_platform.h"
#include "platform/windows/windows_update_installer.h"
#include "support/fake_clock.h"
#include "support/fake_host.h"
#include "support/held_workers.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/secret_spellings.h"

using namespace vantor;
using vantor::test::FakeClock;
using vantor::test::FakeHost;
using vantor::test::runTask;

namespace {

using FilesAnswer = FakeHost::Answer;

FilesAnswer filesText(const char* t) { return FilesAnswer::value(Value(t)); }

// Gives the permission bits alone, without the file type. A folder that cannot be read gives 0,
// which never equals the expected 0700.
unsigned folderMode(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777u) : 0u;
}

class WindowsTunnelFilesTest : public ::testing::Test {
 protected:
  QTemporaryDir root;
  FakeClock clock;
  Messenger messenger;
  FakeHost host{messenger, &clock};
  WindowsQuickControl quick{clock};
  // The three app folders lie several levels below the temporary root and do not exist yet, so
  // whatever a test finds there was made by the platform.
  WindowsTunnelPlatform platform{messenger.module(), clock, quick,
                                 WindowsPaths{root.path(), root.filePath(QStringLiteral("vantor-core")),
                                              AppDirectories{root.filePath("data/Vantor"), root.filePath("state/logs"),
                                                             root.filePath("cache/Vantor")}}};

  // Creates no parent folders: for a name with a slash in it, the test has to make the folder
  // first.
  void writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(root.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
};

TEST(WindowsPathsTest, TheKernelBesideTheProgramAndTheUserFoldersFromXdg) {
  QProcessEnvironment environment;
  // XDG_STATE_HOME is left out on purpose. The logs then fall back to .local/state under HOME,
  // while data and cache follow their own variables.
  environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/u"));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/x/data"));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("/x/cache"));
  const WindowsPaths paths = WindowsPaths::of(environment, QStringLiteral("/opt/vantor"));
  EXPECT_EQ(paths.coreExe, QStringLiteral("/opt/vantor/vantor-core"));
  EXPECT_EQ(paths.directories, (AppDirectories{"/x/data/Vantor", "/home/u/.local/state/Vantor/logs", "/x/cache/Vantor"}));
}

TEST_F(WindowsTunnelFilesTest, DirectoriesAreMadeOnceUserOnlyAndCached) {
  const AppDirectories first = runTask(platform.directories());
  EXPECT_EQ(first, platform.paths().directories);
  for (const QString& folder : {first.support, first.logs, first.cache}) {
    EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    EXPECT_EQ(folderMode(folder), 0700u);
  }
  // Removing one folder makes the cache visible: if the second call made folders again, this one
  // would come back.
  ASSERT_TRUE(QDir(first.cache).removeRecursively());
  // Cached: a second call neither checks nor makes anything.
  EXPECT_EQ(runTask(platform.directories()), first);
  EXPECT_FALSE(QFileInfo::exists(first.cache));
}

TEST_F(WindowsTunnelFilesTest, AFolderThatCannotBeMadeFailsAndIsTriedAgain) {
  ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("state")));
  // A plain file stands where the logs folder should go, so creating that folder fails for any
  // user, root included.
  writeFile(QStringLiteral("state/logs"), "in the way");
  try {
    runTask(platform.directories());
    // Reached only if no exception came; without it, a silent success would pass the test.
    FAIL() << "no failure";
  } catch (const VantorFailure& f) {
    EXPECT_EQ(f.code(), FailureCode::platformCallFailed);
    EXPECT_EQ(f.message(), QString());
    EXPECT_TRUE(f.detail().value_or(QString()).startsWith(u"平台调用失败：directories: create dirs: "));
    // The detail must be longer than its fixed prefix, so the reason for the failure has to follow
    // it.
    EXPECT_GT(f.detail()->size(), QStringLiteral("平台调用失败：directories: create dirs: ").size());
  }
  // With the obstacle gone the same platform succeeds, which shows that a failure is not cached
  // the way a success is.
  ASSERT_TRUE(QFile::remove(root.filePath(QStringLiteral("state/logs"))));
  EXPECT_EQ(runTask(platform.directories()).logs, root.filePath(QStringLiteral("state/logs")));
  EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("state/logs"))).isDir());
}

TEST_F(WindowsTunnelFilesTest, IdentityFromTheHostAndTheKernelVersionFile) {
  struct Case {
    FilesAnswer reply;
    QString version;
    QString build;
  };
  // A blank name falls back to 0.1.0 and a code of 0 to an empty build. If the name is not text,
  // the valid code 7 is dropped with it, and a reply that is no map or an error gives the same
  // defaults.
  const Case cases[] = {
      {FilesAnswer::value(Value(Value::Map{{"name", Value("  ")}, {"code", Value(0)}})), "0.1.0", ""},
      {FilesAnswer::value(Value(Value::Map{{"name", Value("1.2.3")}, {"code", Value(7)}})), "1.2.3", "7"},
      {FilesAnswer::value(Value(Value::Map{{"name", Value(5)}, {"code", Value(7)}})), "0.1.0", ""},
      {FilesAnswer::value(Value("1.2.3")), "0.1.0", ""},
      {FilesAnswer::error("x"), "0.1.0", ""},
  };
  for (const Case& c : cases) {
    host.push(bridge::vpn::kChannel, bridge::vpn::kAppVersion, c.reply);
    const AppInfo info = runTask(platform.appInfo());
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.build, c.build);
    EXPECT_EQ(info.kernelVersion, QString());
    EXPECT_EQ(info.platform, QStringLiteral("linux"));
  }
  // The first line with content wins and is trimmed: the empty line and the blank one are skipped,
  // and v2 is not read. The host's null reply does not affect this value, which comes from the
  // file.
  writeFile(QStringLiteral("kernel-version.txt"), "\n   \n  v1.9.0-x \nv2\n");
  host.push(bridge::vpn::kChannel, bridge::vpn::kAppVersion, FilesAnswer::null());
  EXPECT_EQ(runTask(platform.appInfo()).kernelVersion, QStringLiteral("v1.9.0-x"));
}

TEST_F(WindowsTunnelFilesTest, KernelLogKeepsTheTailOrNothing) {
  host.push(bridge::vpn::kChannel, bridge::vpn::kKernelLog, filesText("abcdef"));
  // The limit counts UTF-16 units from the end, so six letters cut at four leave cdef.
  EXPECT_EQ(runTask(platform.kernelLog(4)), QStringLiteral("cdef"));
  host.push(bridge::vpn::kChannel, bridge::vpn::kKernelLog, filesText("ab"));
  EXPECT_EQ(runTask(platform.kernelLog(4)), QStringLiteral("ab"));
  // A cut through a surrogate pair keeps the whole characters after it.
  host.push(bridge::vpn::kChannel, bridge::vpn::kKernelLog, filesText("a😀bcd"));
  // The emoji takes two units. In a😀bcd the last four units begin with its second half, which is
  // dropped, leaving three letters; in a😀bc they begin with its first half, so it stays whole.
  EXPECT_EQ(runTask(platform.kernelLog(4)), QStringLiteral("bcd"));
  host.push(bridge::vpn::kChannel, bridge::vpn::kKernelLog, filesText("a😀bc"));
  EXPECT_EQ(runTask(platform.kernelLog(4)), QStringLiteral("😀bc"));
  host.push(bridge::vpn::kChannel, bridge::vpn::kKernelLog, FilesAnswer::error("x"));
  // Neither an error nor a null reply throws; a caller gets an empty log in both cases.
  EXPECT_EQ(runTask(platform.kernelLog(4)), QString());
  host.push(bridge::vpn::kChannel, bridge::vpn::kKernelLog, FilesAnswer::null());
  EXPECT_EQ(runTask(platform.kernelLog(4)), QString());
  EXPECT_EQ(runTask(platform.crashLog()), QString());
}

// The log's masking sees only what comes back: a value whose key lies above
// the cut is hidden all the same.
TEST_F(WindowsTunnelFilesTest, KernelLogCutBelowASecretsKeyHidesTheValue) {
  struct Case {
    const char* log;
    const char* rawTail;
    const char* shown;
  };
  // The second column only sets the limit, by its length. In the command line case that is 15
  // units: the masked line ends in 12 units of plain text after the mask, so the tail begins with
  // the mask's last three characters. In the second case the limit is 18 but 13 units come back,
  // because the tail starts no higher than the line the cut falls on.
  const Case cases[] = {
      {"outbounds:\n  - password: |\n      blockPw1\n      blockPw2\nok\n", "blockPw2\nok\n", "   〈已隐去〉\nok\n"},
      {"start\n  \"uuid\":\n    \"nextLineId\",\n", "    \"nextLineId\",\n", "    \"〈已隐去〉\",\n"},
      {"run --password cliPw9 --port 443\n", "Pw9 --port 443\n", "隐去〉 --port 443\n"},
      {"a\nuuid: 4e1f-sameLine\n", "-sameLine\n", "id: 〈已隐去〉\n"},
  };
  for (const Case& c : cases) {
    host.push(bridge::vpn::kChannel, bridge::vpn::kKernelLog, filesText(c.log));
    EXPECT_EQ(runTask(platform.kernelLog(static_cast<int>(QString::fromUtf8(c.rawTail).size()))),
              QString::fromUtf8(c.shown))
        << c.log;
  }
}

// A tail cut at the start of a line masks whatever spelling that line holds.
TEST_F(WindowsTunnelFilesTest, KernelLogTailHidesEverySpellingOfASecret) {
  for (const vantor::test::SecretSpelling& spelling : vantor::test::secretSpellings()) {
    SCOPED_TRACE(spelling.name);
    const QString line = QString::fromUtf8(spelling.line) + u'\n';
    host.push(bridge::vpn::kChannel, bridge::vpn::kKernelLog, filesText((QStringLiteral("earlier line\n") + line).toUtf8().constData()));
    // The limit is the length of the line with its line feed, so the cut falls exactly between it
    // and the earlier line.
    const QString tail = runTask(platform.kernelLog(static_cast<int>(line.size())));
    // The mask can differ in length from the secret, so the tail may be only the end of the masked
    // line. Every string ends with the empty one, hence the separate check that something came
    // back.
    EXPECT_TRUE((QString::fromUtf8(spelling.masked) + u'\n').endsWith(tail)) << tail.toStdString();
    EXPECT_FALSE(tail.isEmpty());
    for (const char* secret : spelling.secrets) EXPECT_FALSE(tail.contains(QString::fromUtf8(secret))) << secret;
  }
}

// However short, a cut tail is masked on a worker: with every worker taken it
// waits for one, and the loop masks nothing meanwhile.
TEST_F(WindowsTunnelFilesTest, ACutKernelLogIsMaskedOffTheLoop) {
  host.push(bridge::vpn::kChannel, bridge::vpn::kKernelLog, filesText("run --password cliPw9 --port 443\n"));
  vantor::test::HeldWorkers held;
  // If some worker were still free, the masking could finish unseen and the step count would prove
  // nothing.
  ASSERT_TRUE(held.holding());
  auto watched = vantor::test::watch(platform.kernelLog(15));
  // One worker step must be enough to finish the call. A count of zero would mean that the loop
  // had done the masking itself.
  EXPECT_EQ(vantor::test::workerSteps(held, watched), 1);
  ASSERT_TRUE(watched.isDone());
  EXPECT_EQ(watched.value(), QStringLiteral("隐去〉 --port 443\n"));
}

TEST_F(WindowsTunnelFilesTest, TheModulesProxyRuleFollowsTheQuickPort) {
  const char* hosts[] = {"http://LOCALHOST/x", "http://127.1.2.3:8/", "http://[::1]/", "https://example.com/"};
  // Before a quick start there is no local port, so even the outside address goes direct.
  for (const char* address : hosts) EXPECT_EQ(platform.findProxy(QUrl(address)), QStringLiteral("DIRECT"));
  EXPECT_EQ(platform.localProxyPort(), std::nullopt);

  // An empty file stands in for the kernel, and the host's reply supplies the port, 7890.
  writeFile(QStringLiteral("vantor-core"), "");
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable, FilesAnswer::of(bridge::vpn::QuickResultReply{true, bridge::vpn::kOk, "", 7890}));
  runTask(platform.start(TunnelStartRequest{"{}", StartReason::user, TunnelMethod::quick, {}}));
  EXPECT_EQ(platform.localProxyPort(), 7890);
  EXPECT_EQ(platform.findProxy(QUrl("http://LOCALHOST/x")), QStringLiteral("DIRECT"));
  EXPECT_EQ(platform.findProxy(QUrl("http://127.1.2.3:8/")), QStringLiteral("DIRECT"));
  EXPECT_EQ(platform.findProxy(QUrl("http://[::1]/")), QStringLiteral("DIRECT"));
  EXPECT_EQ(platform.findProxy(QUrl("https://example.com/")), QStringLiteral("PROXY 127.0.0.1:7890"));
}

TEST(WindowsTunnelControlMembers, AUrlTestNeverSeesTheController) {
  const QByteArray running =
      R"({"listen":"127.0.0.1:1","external_controller":"127.0.0.1:9","secret":"s3cr3t","tun":{"enable":true},)"
      R"("outbounds":[{"name":"a","secret":"node-own"}]})";
  const QJsonObject stripped = QJsonDocument::fromJson(WindowsTunnelPlatform::withoutControlMembers(running)).object();
  // Only members at the top level are removed: the listen address, the controller, its secret and
  // the tun section go, while the secret inside an outbound belongs to that node and stays.
  EXPECT_EQ(stripped.keys(), QStringList{"outbounds"});
  EXPECT_TRUE(WindowsTunnelPlatform::withoutControlMembers(running).contains("node-own"));
  // Text that does not parse comes back unchanged, not emptied.
  EXPECT_EQ(WindowsTunnelPlatform::withoutControlMembers("not json"), QByteArray("not json"));
}

TEST(WindowsPlatformTest, CreationCallsNothingAndTouchesNoFile) {
  QTemporaryDir xdg;
  // The three variables are process-wide, so their values are kept for the end of the test.
  // Pointing all of them into one empty folder lets a single check show that creation wrote
  // nothing.
  const QByteArray saved[] = {qgetenv("XDG_DATA_HOME"), qgetenv("XDG_STATE_HOME"), qgetenv("XDG_CACHE_HOME")};
  qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.filePath("data")));
  qputenv("XDG_STATE_HOME", QFile::encodeName(xdg.filePath("state")));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(xdg.filePath("cache")));
  FakeClock clock;
  Messenger messenger;
  FakeHost host{messenger, &clock};
  {
    // The bundle lives in an inner scope, so it is destroyed before the variables get their old
    // values back and before the host and the clock go away.
    const WindowsPlatform bundle = WindowsPlatform::create(messenger.module(), clock);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(QDir(xdg.path()).isEmpty());
    const QString support = bundle.tunnel->paths().directories.support;
    EXPECT_EQ(support, xdg.filePath("data/Vantor"));
    ASSERT_TRUE(bundle.updateInstaller && bundle.updateInstaller->appQuit());
    EXPECT_TRUE(bundle.desktopShell && bundle.appLinks && bundle.fileHandoff);
    // Compared by address: the tunnel must use the very control the bundle hands out, not a second
    // one with a state of its own.
    EXPECT_EQ(&bundle.tunnel->quickControl(), bundle.quickControl.get());
    EXPECT_EQ(bundle.tunnel->capabilities(), TunnelCapabilities::windows());

    // The key store's first need makes the tunnel's folders, all of them, and uses its support folder.
    EXPECT_EQ(runTask(bundle.keyStore->keyFilePath(QStringLiteral("k"))), support + QStringLiteral("/keys/k.dpapi"));
    // Only the key's path was asked for, yet the logs and cache folders exist as well, so the key
    // store went through the tunnel's directories and did not make a folder by itself.
    EXPECT_TRUE(QFileInfo(bundle.tunnel->paths().directories.logs).isDir());
    EXPECT_TRUE(QFileInfo(bundle.tunnel->paths().directories.cache).isDir());
    // Asked again and again, both keep the same folders.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(runTask(bundle.tunnel->directories()).support, support) << i;
      EXPECT_EQ(runTask(bundle.keyStore->keyFilePath(QStringLiteral("k"))), support + QStringLiteral("/keys/k.dpapi")) << i;
    }
  }
  const char* names[] = {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"};
  for (int i = 0; i < 3; ++i) {
    // qgetenv gives an empty array both for an unset variable and for an empty one, so either case
    // is restored as unset.
    if (saved[i].isEmpty()) {
      qunsetenv(names[i]);
    } else {
      qputenv(names[i], saved[i]);
    }
  }
}

}  // namespace
