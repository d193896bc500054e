/*
 * Checks what puts the user's proxy back when the program does not end normally: the replay
 * prepared inside the process, the RunOnce command for the next logon and the backup file. Some
 * tests call the replay directly, others start a driver process that crashes or is killed, then
 * read the shared file-backed registry. Managers are built anew for each call, so state carries
 * over only through the registry, the backup file and the static state of ExitProxyRestore. That
 * static state also outlives a test, which is why the fixture disarms it on both sides.
 */
#include <gtest/gtest.h>

#include <csignal>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "host/common/quit_gate.h"
#include "host/common/text_convert.h"
#include "host/os/fake/fake_basics.h"
#include "host/os/linux/file_registry.h"
#include "host/os/linux/linux_file_system.h"
#include "host/os/linux/registry_internet_options.h"
#include "host/sysproxy/exit_restore.h"
#include "host/sysproxy/fast_mode_ports.h"
#include "host/sysproxy/system_proxy_manager.h"
#include "support/test_paths.h"

using namespace vantor::sysproxy;
using vantor::host::ToUtf16;
using vantor::host::ToUtf8;
using vantor::os::RegRoot;

namespace {

QString sysproxyDriver() { return vantor::test::testBinDir() + QStringLiteral("/sysproxy_driver"); }

// The file-backed registry and the backup in a temporary home, shared with
// the driver process through XDG_CONFIG_HOME and LOCALAPPDATA.
class SafetyNets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // This path has to match the one the driver derives from XDG_CONFIG_HOME, or the two processes
    // would not see each other's writes. The options object wraps the registry and so is built
    // after it.
    registry = std::make_shared<vantor::os::FileRegistry>(cfg() + "/vantor/registry");
    options = std::make_shared<vantor::os::RegistryInternetOptions>(registry);
    env = std::make_shared<vantor::os::FakeEnvironment>();
    env->vars["LOCALAPPDATA"] = lad();
    self = std::make_shared<vantor::os::FakeSelfInfo>();
    // The RunOnce command is built from this path, so naming the driver here gives a command that
    // points at a program the tests can start.
    self->executablePath = sysproxyDriver().toStdString();
    ExitProxyRestore::Disarm();
  }
  void TearDown() override { ExitProxyRestore::Disarm(); }

  std::string cfg() const { return m_dir.path().toStdString() + "/cfg"; }
  std::string lad() const { return m_dir.path().toStdString() + "/lad"; }
  // Registry, options, environment and self info are shared by all managers of a test; the
  // remaining services are created afresh on each call.
  vantor::os::HostServices services() {
    vantor::os::HostServices s;
    s.registry = registry;
    s.internetOptions = options;
    s.rasPhonebook = std::make_shared<vantor::os::AbsentRasPhonebook>();
    s.fileSystem = std::make_shared<vantor::os::LinuxFileSystem>();
    s.environment = env;
    s.selfInfo = self;
    s.loopbackNet = std::make_shared<vantor::os::FakeLoopbackNet>();
    s.logSink = std::make_shared<vantor::os::RecordingLogSink>();
    return s;
  }
  SystemProxyManager manager() { return SystemProxyManager(services()); }

  // The flags are the WinINet bits: 1 direct, 2 manual proxy, 4 autoconfig URL, 8 automatic
  // detection. The null entry makes this a write to the LAN record.
  void setUserProxy(std::uint32_t flags, const std::string& server, const std::string& bypass, const std::string& pac) {
    vantor::os::PerConnectionOptions o;
    o.flags = flags;
    o.server = ToUtf16(server);
    o.bypass = ToUtf16(bypass);
    o.autoconfigUrl = ToUtf16(pac);
    ASSERT_EQ(options->SetPerConnection(nullptr, o), 0u);
  }
  ProxySnapshot snapshot() {
    ProxySnapshot s;
    EXPECT_TRUE(ProxySnapshot::Read(*registry, *options, &s, nullptr));
    return s;
  }
  // Changes the registry value alone; the LAN options are not called, so this stands for a program
  // that edits ProxyServer directly.
  void setServer(const std::u16string& server) {
    ASSERT_EQ(registry->SetString(RegRoot::CurrentUser, kInternetSettingsPath, u"ProxyServer", server), 0u);
  }
  // An empty optional means the value is absent. A value that is not a string comes back as empty
  // text, so presence and content can be checked apart.
  std::optional<std::string> runOnce() {
    vantor::os::RegValue v;
    if (registry->QueryValue(RegRoot::CurrentUser, kRunOncePath, kRunOnceValue, &v) != 0) return std::nullopt;
    return ToUtf8(v.AsString().value_or(u""));
  }
  bool backupExists() { return QFile::exists(QString::fromStdString(lad() + "/Vantor/sysproxy-backup.txt")); }
  QProcessEnvironment driverEnv(bool failWrites = false) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("XDG_CONFIG_HOME", QString::fromStdString(cfg()));
    e.insert("LOCALAPPDATA", QString::fromStdString(lad()));
    if (failWrites) e.insert("VANTOR_DRIVER_FAIL_WRITES", "1");
    return e;
  }

  // Declared first and so destroyed last among these members: the directory is removed only after
  // the fixture has let go of the registry and options that work inside it.
  QTemporaryDir m_dir;
  std::shared_ptr<vantor::os::FileRegistry> registry;
  std::shared_ptr<vantor::os::RegistryInternetOptions> options;
  std::shared_ptr<vantor::os::FakeEnvironment> env;
  std::shared_ptr<vantor::os::FakeSelfInfo> self;
};

TEST_F(SafetyNets, ExitRestoreReplaysOnceWhileTheProxyIsOurs) {
  setUserProxy(3, "10.1.2.3:8080", "<local>", "");
  const ProxySnapshot user = snapshot();
  // The manager is a temporary that is gone after this line, so the armed replay has to stand
  // without it.
  ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok);
  ASSERT_TRUE(ExitProxyRestore::IsArmed());
  ASSERT_TRUE(runOnce().has_value());
  setServer(u"127.0.0.1:36500");  // compared without regard to case
  ExitProxyRestore::Run();
  const ProxySnapshot after = snapshot();
  EXPECT_EQ(after.enable, user.enable);
  EXPECT_EQ(after.server, user.server);
  EXPECT_EQ(after.override, user.override);
  EXPECT_EQ(after.hasPac, user.hasPac);
  EXPECT_FALSE(runOnce().has_value());
  EXPECT_FALSE(ExitProxyRestore::IsArmed());
  // Puts our address back by hand. The first run used up the prepared replay, so the second must
  // leave this value as it is.
  setServer(u"127.0.0.1:36500");
  ExitProxyRestore::Run();  // spent
  EXPECT_EQ(snapshot().server, "127.0.0.1:36500");
}

// The crash-time copy has fixed room: 2047 UTF-16 units of text per value.
TEST_F(SafetyNets, ExitRestoreArmsOnlyWhenTheUserBypassListFits) {
  struct Case {
    std::string name;
    std::string bypass;
    bool armed;
  };
  // Each byte pair is the UTF-8 form of one character that takes a single UTF-16 unit. The third
  // case therefore arms only if the limit is counted in units after conversion: counted in bytes,
  // 4094 would be over 2047.
  std::string wide;
  for (int i = 0; i < 2047; ++i) wide += "\xc3\xbc";  // 2047 units, 4094 bytes
  const std::vector<Case> cases = {
      {"2047 units", std::string(2047, 'a'), true},
      {"2048 units", std::string(2048, 'a'), false},
      {"2047 units of two bytes each", wide, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExitProxyRestore::Disarm();
    setUserProxy(3, "10.1.2.3:8080", c.bypass, "");
    const ProxyResult applied = manager().ApplyForQuickMode(36500, {});
    ASSERT_TRUE(applied.ok) << applied.detail;
    EXPECT_EQ(ExitProxyRestore::IsArmed(), c.armed);
    // The other nets still hold, and the refusal adds no item.
    EXPECT_TRUE(applied.detail.ends_with("logon_restore=armed policy=policy_ok")) << applied.detail;
    EXPECT_TRUE(runOnce().has_value());
    EXPECT_TRUE(backupExists());
    // The backup file has no such limit, so a list too long for the crash-time copy still comes
    // back whole. Restoring also gives the next round a clean start.
    const ProxyResult restored = manager().Restore({36500}, false);
    ASSERT_EQ(restored.code, "restored") << restored.detail;
    EXPECT_EQ(snapshot().override, c.bypass);
  }
}

TEST_F(SafetyNets, ExitRestoreLeavesAProxyTheUserSetMeanwhile) {
  setUserProxy(3, "10.1.2.3:8080", "", "");
  ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok);
  setServer(u"10.9.9.9:3128");
  ExitProxyRestore::Run();
  EXPECT_EQ(snapshot().server, "10.9.9.9:3128");
  // A replay that declines leaves the logon command in place too.
  EXPECT_TRUE(runOnce().has_value());
}

TEST_F(SafetyNets, ExitRestoreReplaysWhenProxyServerWasDeleted) {
  setUserProxy(3, "10.1.2.3:8080", "", "");
  ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok);
  // A missing server is not a foreign one: the replay still runs, unlike in the test above where
  // another address stands there.
  ASSERT_EQ(registry->DeleteValue(RegRoot::CurrentUser, kInternetSettingsPath, u"ProxyServer"), 0u);
  ExitProxyRestore::Run();
  EXPECT_EQ(snapshot().server, "10.1.2.3:8080");
}

TEST_F(SafetyNets, ReapplyArmsOnlyWhenDisarmed) {
  ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok);
  const ProxyResult again = manager().Apply(36500, {}, true);
  ASSERT_TRUE(again.ok);
  // The first apply already armed the replay, so the second adds no logon_restore item.
  EXPECT_EQ(again.detail.find("logon_restore=armed"), std::string::npos) << again.detail;
  // Running the replay spends it and removes the RunOnce value, so the next apply has both to set
  // up again and reports it.
  ExitProxyRestore::Run();
  EXPECT_FALSE(ExitProxyRestore::IsArmed());
  const ProxyResult rearmed = manager().Apply(36500, {}, true);
  EXPECT_NE(rearmed.detail.find("logon_restore=armed"), std::string::npos) << rearmed.detail;
  EXPECT_TRUE(ExitProxyRestore::IsArmed());
  EXPECT_EQ(manager().Restore({36500}, false).code, "restored");
  EXPECT_FALSE(ExitProxyRestore::IsArmed());
  EXPECT_FALSE(runOnce().has_value());
}

TEST_F(SafetyNets, CrashHandlerRestoresTheValues) {
  setUserProxy(3, "10.1.2.3:8080", "<local>", "");
  const ProxySnapshot user = snapshot();
  QProcess driver;
  driver.setProcessEnvironment(driverEnv());
  driver.start(sysproxyDriver(), {"crash", "36500"});
  ASSERT_TRUE(driver.waitForFinished(60000));
  EXPECT_EQ(driver.exitStatus(), QProcess::CrashExit);
  // After a crash exit QProcess gives the signal number here on Unix. The handler must restore the
  // values and then still let the process die of SIGSEGV.
  EXPECT_EQ(driver.exitCode(), SIGSEGV);
  EXPECT_TRUE(driver.readAllStandardOutput().startsWith("ok "));
  const ProxySnapshot after = snapshot();
  EXPECT_EQ(after.enable, user.enable);
  EXPECT_EQ(after.server, user.server);
  EXPECT_EQ(after.override, user.override);
  EXPECT_FALSE(runOnce().has_value());
  EXPECT_TRUE(backupExists());  // the next start's repair finds the proxy foreign and keeps it
}

TEST_F(SafetyNets, KilledProcessIsRepairedAtNextLogon) {
  setUserProxy(1 | 2 | 4 | 8, "10.1.2.3:8080", "*.corp;<local>", "http://wpad/proxy.pac");
  const ProxySnapshot user = snapshot();
  const auto userLan = options->Stored(nullptr);

  const auto applyAndKill = [&] {
    QProcess driver;
    driver.setProcessEnvironment(driverEnv());
    driver.start(sysproxyDriver(), {"hold", "36500"});
    // The driver's first line of output tells that the proxy is applied. Killing it earlier would
    // race with the apply. On Unix kill() sends SIGKILL, which no handler can catch, so only the
    // backup file and the RunOnce command are left to work with.
    ASSERT_TRUE(driver.waitForReadyRead(60000));
    ASSERT_TRUE(driver.readLine().startsWith("ok "));
    EXPECT_EQ(snapshot().server, "127.0.0.1:36500");
    driver.kill();
    ASSERT_TRUE(driver.waitForFinished(60000));
  };
  applyAndKill();

  const std::optional<std::string> command = runOnce();
  ASSERT_TRUE(command.has_value());
  const std::string suffix = "\" --restore-sysproxy";
  ASSERT_TRUE(command->starts_with("\"") && command->ends_with(suffix)) << *command;
  // Drops the opening quote and the suffix, which starts with the closing quote. With "/a/b" in
  // quotes the command has 25 characters and the suffix 20, so 25 - 1 - 20 = 4 characters remain:
  // /a/b.
  const QString program = QString::fromStdString(command->substr(1, command->size() - 1 - suffix.size()));
  const auto repair = [&](bool failWrites, int* exitCode, QString* log) {
    QProcess run;
    run.setProcessEnvironment(driverEnv(failWrites));
    run.start(program, {"--restore-sysproxy"});
    ASSERT_TRUE(run.waitForFinished(60000));
    ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);
    *exitCode = run.exitCode();
    *log = QString::fromUtf8(run.readAllStandardError());
  };

  int code = -1;
  QString log;
  repair(false, &code, &log);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(log.startsWith("[vantor] 登录时还原(RunOnce):restored")) << log.toStdString();
  EXPECT_EQ(snapshot(), user);
  EXPECT_EQ(options->Stored(nullptr)->flags, userLan->flags);
  EXPECT_FALSE(backupExists());
  EXPECT_FALSE(runOnce().has_value());

  // With the backup used up, the user's own proxy counts as foreign. Leaving it alone is a
  // success, so the exit code stays 0.
  repair(false, &code, &log);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(log.contains("skip_foreign")) << log.toStdString();
  EXPECT_EQ(snapshot(), user);

  applyAndKill();
  repair(true, &code, &log);
  // Failed writes give exit code 2 and keep the backup, so a later repair still has the user's
  // values.
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(log.contains("restore_failed")) << log.toStdString();
  EXPECT_TRUE(backupExists());
}

TEST_F(SafetyNets, CrashReplayPutsTheConnectionRecordBackToo) {
  setUserProxy(1 | 2 | 4 | 8, "10.1.2.3:8080", "*.corp;<local>", "http://wpad/proxy.pac");
  const ProxySnapshot user = snapshot();
  const auto userLan = options->Stored(nullptr);
  ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok);
  ExitProxyRestore::Run();  // the crash handler
  EXPECT_EQ(snapshot(), user);
  EXPECT_EQ(options->Stored(nullptr), userLan);

  // The next start's repair and the next quick-mode run see the user's own flags.
  EXPECT_TRUE(manager().Restore(FastModePorts::Candidates(), true).ok);
  ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok);
  // services() creates a new file system on each call. Holding the struct keeps that object alive
  // for as long as the backup may use it.
  const vantor::os::HostServices held = services();
  ProxyBackupFile backup(*held.fileSystem, *env);
  const BackupRead record = backup.Read(nullptr);
  ASSERT_EQ(record.status, BackupStatus::Valid);
  // Had the replay put back only the registry values, the LAN record would still carry our flags
  // and this second backup would save those in place of the user's 15.
  EXPECT_EQ(record.snapshot.connflags, 1u | 2u | 4u | 8u);
  EXPECT_EQ(record.snapshot.pac, "http://wpad/proxy.pac");
  EXPECT_EQ(manager().Restore({36500}, false).code, "restored");
  EXPECT_EQ(snapshot(), user);
  EXPECT_EQ(options->Stored(nullptr), userLan);
}

TEST_F(SafetyNets, SessionEndPutsTheProxyBackEvenWithoutABackupFile) {
  // Nothing of the user's to keep: the backup file may be gone, the prepared
  // replay still turns our proxy off.
  ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok);
  QFile::remove(QString::fromStdString(lad() + "/Vantor/sysproxy-backup.txt"));
  vantor::host::QuitGate gate;
  gate.SetRestoreAction([] { ExitProxyRestore::Run(); });
  gate.OnSessionEnd();
  EXPECT_FALSE(snapshot().Enabled());
  // The user had no server, so the replay removes the value instead of leaving ours behind a
  // switched-off proxy.
  EXPECT_FALSE(snapshot().hasServer);
  EXPECT_FALSE(runOnce().has_value());
}

}  // namespace
