/*
 * Runs SystemProxyManager through apply, restore, re-assert and startup repair with fake services
 * and a backup file on disk in a temporary directory, then tests the guard's timing and the repair
 * switch as plain functions. An apply saves the user's setting, writes ours, verifies it and rolls
 * back on failure; a restore first decides whether the current proxy is ours and only then writes.
 * Tests read the outcome from the result code and the ordered items in detail, and the effect from
 * the registry, the LAN record, the backup and the RunOnce value. Managers and backup objects are
 * temporaries over the fixture's shared fakes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <set>

#include "host/common/text_convert.h"
#include "host/os/fake/fake_host_services.h"
#include "host/sysproxy/exit_restore.h"
#include "host/sysproxy/fast_mode_ports.h"
#include "host/sysproxy/system_proxy_manager.h"

using namespace vantor::sysproxy;
using vantor::host::ToUtf16;
using vantor::host::ToUtf8;
using vantor::os::RegRoot;
using vantor::os::RegValue;

namespace {

// Loopback whose listeners are a list of ports: no real port is touched.
class ScriptedLoopbackNet final : public vantor::os::LoopbackNet {
 public:
  std::set<std::uint16_t> listening;
  bool SocketsUsable() override { return true; }
  // Both probes answer from the same set: a listed port fails the bind with 10048 and takes the
  // connect with 0, an unlisted one binds with 0 and fails the connect with 10061.
  std::uint32_t BindTest(std::uint16_t port) override { return listening.count(port) ? 10048 : 0; }
  // The socket parameter is ignored and nothing is stored in it, so callers here can rely on the
  // return code only.
  std::uint32_t Connect(std::uint16_t port, int, std::unique_ptr<vantor::os::LoopbackSocket>*) override {
    return listening.count(port) ? 0 : 10061;
  }
};

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    fakes.environment->vars["LOCALAPPDATA"] = m_dir.path().toStdString();
    ASSERT_EQ(reg().OpenKey(RegRoot::CurrentUser, kInternetSettingsPath, vantor::os::RegAccess::Set, true), 0u);
    ExitProxyRestore::Disarm();
  }
  vantor::os::FakeRegistry& reg() { return *fakes.registry; }
  vantor::os::HostServices services() {
    vantor::os::HostServices s = fakes.services();
    // Swaps in the scripted loopback, so a test decides through net->listening which ports look
    // busy.
    s.loopbackNet = net;
    return s;
  }
  SystemProxyManager manager() { return SystemProxyManager(services()); }
  // Uses the same file system and environment as the managers, so it resolves to the file they
  // read and write.
  ProxyBackupFile backup() { return ProxyBackupFile(*fakes.fileSystem, *fakes.environment); }
  bool backupExists() { return QFile::exists(QString::fromStdString(backup().Path())); }

  // The user's own setting, through the LAN options as the control panel would.
  void setUserProxy(std::uint32_t flags, std::optional<std::string> server, std::optional<std::string> bypass,
                    std::optional<std::string> pac) {
    vantor::os::PerConnectionOptions o;
    o.flags = flags;
    if (server) o.server = ToUtf16(*server);
    if (bypass) o.bypass = ToUtf16(*bypass);
    // A missing server or bypass is left unset, but a missing pac is written as an empty string,
    // which clears a URL left from an earlier step.
    o.autoconfigUrl = pac ? ToUtf16(*pac) : std::u16string();
    ASSERT_EQ(fakes.internetOptions->inner().SetPerConnection(nullptr, o), 0u);
    // An unset server is not written, so an old value could survive from an earlier step. The
    // result is ignored because the value may well be absent.
    if (!server) reg().DeleteValue(RegRoot::CurrentUser, kInternetSettingsPath, u"ProxyServer");
  }
  ProxySnapshot snapshot() {
    ProxySnapshot s;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(ProxySnapshot::Read(reg(), *fakes.internetOptions, &s, nullptr));
    return s;
  }
  bool runOnceArmed() {
    // Null for the value makes this a test of presence alone.
    return reg().QueryValue(RegRoot::CurrentUser, kRunOncePath, kRunOnceValue, nullptr) == 0;
  }
  static bool endsWith(const std::string& text, const std::string& tail) { return text.ends_with(tail); }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  QTemporaryDir m_dir;
  vantor::os::FakeHostServices fakes;
  std::shared_ptr<ScriptedLoopbackNet> net = std::make_shared<ScriptedLoopbackNet>();
};

TEST_F(ManagerTest, ApplyThenRestorePutsTheUserSettingBack) {
  setUserProxy(1 | 2 | 4 | 8, "10.1.2.3:8080", "*.corp;<local>", "http://wpad/proxy.pac");
  const ProxySnapshot user = snapshot();
  const auto userLan = fakes.internetOptions->inner().Stored(nullptr);

  const ProxyResult applied = manager().ApplyForQuickMode(36500, {"*.example"});
  ASSERT_TRUE(applied.ok) << applied.detail;
  EXPECT_EQ(applied.code, "ok");
  EXPECT_TRUE(endsWith(applied.detail, "logon_restore=armed policy=policy_ok")) << applied.detail;
  const ProxySnapshot on = snapshot();
  EXPECT_EQ(on.server, "127.0.0.1:36500");
  EXPECT_TRUE(on.Enabled());
  EXPECT_FALSE(on.hasPac);
  // The caller's bypass entries are placed ahead of <local>.
  EXPECT_TRUE(has(on.override, "*.example;<local>"));
  EXPECT_TRUE(backupExists());
  EXPECT_TRUE(runOnceArmed());
  EXPECT_TRUE(manager().IsOurs(36500));
  EXPECT_FALSE(manager().IsOurs(36501));

  const ProxyResult restored = manager().Restore({36500}, false);
  ASSERT_TRUE(restored.ok) << restored.detail;
  EXPECT_EQ(restored.code, "restored");
  // The port comes from the backup record, not from the list passed in.
  EXPECT_EQ(restored.detail, "port=36500 port_src=backup own=ours");
  EXPECT_EQ(snapshot(), user);
  EXPECT_EQ(fakes.internetOptions->inner().Stored(nullptr)->flags, userLan->flags);
  EXPECT_FALSE(backupExists());
  EXPECT_FALSE(runOnceArmed());
}

TEST_F(ManagerTest, ApplyOverOwnPortKeepsTheOlderBackup) {
  ProxySnapshot original;
  original.hasEnable = true;
  original.enable = 1;
  original.hasServer = true;
  original.server = "10.1.2.3:8080";
  ASSERT_TRUE(backup().Write(original, 41500, nullptr));
  setUserProxy(3, "127.0.0.1:41500", std::nullopt, std::nullopt);  // left by a killed run

  ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok);
  const BackupRead kept = backup().Read(nullptr);
  // The record is kept as it was, old port included, although the new proxy is on 36500.
  EXPECT_EQ(kept.port, 41500);
  EXPECT_EQ(kept.snapshot, original);
  const ProxyResult restored = manager().Restore({36500}, false);
  EXPECT_EQ(restored.code, "restored");
  EXPECT_EQ(snapshot().server, "10.1.2.3:8080");
}

// Older releases listened on 7899-7903: a proxy one of them left is no user setting either.
TEST_F(ManagerTest, ApplyOverAnOlderReleasePortKeepsTheOlderBackup) {
  struct Case {
    std::int32_t left;
    bool kept;
  };
  // The two ends of the range and the ports just outside it. At 7899 and 7903 the record survives;
  // at 7898 and 7904 the proxy passes for a user setting, so a new record with port 36500 replaces
  // the old one.
  for (const Case c : {Case{7899, true}, Case{7903, true}, Case{7898, false}, Case{7904, false}}) {
    SCOPED_TRACE(c.left);
    ProxySnapshot original;
    original.hasEnable = true;
    original.enable = 1;
    original.hasServer = true;
    original.server = "10.1.2.3:8080";
    ASSERT_TRUE(backup().Write(original, c.left, nullptr));
    const std::string left = "127.0.0.1:" + std::to_string(c.left);
    setUserProxy(3, left, std::nullopt, std::nullopt);

    ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok);
    const BackupRead now = backup().Read(nullptr);
    EXPECT_EQ(now.port, c.kept ? c.left : 36500);
    EXPECT_EQ(now.snapshot.server, c.kept ? original.server : left);
    EXPECT_EQ(manager().Restore({36500}, false).code, "restored");
    if (c.kept) {
      EXPECT_EQ(snapshot().server, "10.1.2.3:8080");
    } else {
      EXPECT_FALSE(snapshot().Enabled());  // a loopback proxy is never put back
    }
    EXPECT_FALSE(backupExists());
  }
}

TEST_F(ManagerTest, BadPortChangesNothing) {
  setUserProxy(3, "10.1.2.3:8080", std::nullopt, std::nullopt);
  const auto writes = fakes.internetOptions->writes().size();
  // The valid range is 1 to 65535, so 0 and 65536 sit just outside it. The check comes before any
  // write, and detail stays empty.
  for (const std::int64_t port : {0, 65536, -1}) {
    EXPECT_EQ(manager().ApplyForQuickMode(port, {}), (ProxyResult{false, "bad_port", ""}));
  }
  EXPECT_EQ(fakes.internetOptions->writes().size(), writes);
  EXPECT_FALSE(backupExists());
}

TEST_F(ManagerTest, NothingToKeepAppliesWithoutABackup) {
  // With this the backup folder cannot be made. The user has nothing to lose here, so the failure
  // becomes an item and the apply goes on.
  fakes.fileSystem->plan().failAlways("mkdir", 5);
  const ProxyResult applied = manager().ApplyForQuickMode(36500, {});
  ASSERT_TRUE(applied.ok) << applied.detail;
  EXPECT_TRUE(has(applied.detail, "op=backup_mkdir err=5"));
  const ProxyResult restored = manager().Restore({36500}, false);
  // With no record to replay, the restore only turns our proxy off, which the code tells apart
  // from "restored".
  EXPECT_EQ(restored.code, "cleared");
  EXPECT_FALSE(snapshot().Enabled());
}

TEST_F(ManagerTest, AutomaticDetectionAloneIsWorthABackup) {
  // Automatic detection lives in the connection flags and not in a server or URL. It still counts
  // as a setting to keep, so a failed backup stops the apply before its first LAN write and the
  // flags stay 1 + 8 = 9.
  setUserProxy(1 | 8, std::nullopt, std::nullopt, std::nullopt);
  fakes.fileSystem->plan().failAlways("mkdir", 5);
  const auto writes = fakes.internetOptions->writes().size();
  const ProxyResult applied = manager().ApplyForQuickMode(36500, {});
  EXPECT_EQ(applied.code, "backup_write_failed");
  EXPECT_EQ(applied.detail, "op=backup_mkdir err=5");
  EXPECT_EQ(fakes.internetOptions->writes().size(), writes);
  EXPECT_EQ(fakes.internetOptions->inner().Stored(nullptr)->flags, 9u);
}

TEST_F(ManagerTest, StickyPacFailsTheVerifyAndRollsBack) {
  setUserProxy(1 | 4, std::nullopt, std::nullopt, "http://corp/pac");
  // The fake goes on reporting this URL after it has been cleared. The writes succeed, and only
  // the verify step that reads the setting back can notice.
  fakes.internetOptions->setStickyPac(u"http://corp/pac");
  const ProxyResult applied = manager().ApplyForQuickMode(36500, {});
  EXPECT_FALSE(applied.ok);
  EXPECT_EQ(applied.code, "verify_pac_still_there");
  EXPECT_TRUE(endsWith(applied.detail, "policy=policy_ok rollback=restored")) << applied.detail;
  EXPECT_FALSE(snapshot().Enabled());
  EXPECT_EQ(snapshot().pac, "http://corp/pac");
  EXPECT_FALSE(runOnceArmed());
}

TEST_F(ManagerTest, PartialWriteIsRolledBack) {
  setUserProxy(1 | 2 | 4 | 8, "10.1.2.3:8080", "<local>", "http://wpad/proxy.pac");
  const ProxySnapshot user = snapshot();
  const auto userLan = fakes.internetOptions->inner().Stored(nullptr);
  // Only the second write fails, so the rollback's own LAN write goes through and the user's
  // values return in full.
  fakes.internetOptions->plan().failAfter("set", 1460, 1);  // clear_pac passes, apply_proxy fails
  const ProxyResult applied = manager().ApplyForQuickMode(36500, {});
  EXPECT_FALSE(applied.ok);
  EXPECT_EQ(applied.code, "wininet_failed");
  EXPECT_TRUE(has(applied.detail, "op=lan_apply err=1460"));
  EXPECT_TRUE(endsWith(applied.detail, "rollback=restored")) << applied.detail;
  EXPECT_EQ(snapshot(), user);
  EXPECT_EQ(fakes.internetOptions->inner().Stored(nullptr)->flags, userLan->flags);
  EXPECT_FALSE(backupExists());
  EXPECT_FALSE(runOnceArmed());
}

TEST_F(ManagerTest, FailedRollbackKeepsTheBackup) {
  setUserProxy(3, "10.1.2.3:8080", std::nullopt, std::nullopt);
  fakes.internetOptions->plan().failAfter("set", 1460, 1);
  fakes.registry->plan().failAlways("set", 5);  // only the rollback writes values directly
  const ProxyResult applied = manager().ApplyForQuickMode(36500, {});
  EXPECT_EQ(applied.code, "wininet_failed");
  EXPECT_TRUE(endsWith(applied.detail, "rollback=restore_failed")) << applied.detail;
  fakes.registry->plan().clear("set");
  EXPECT_TRUE(backupExists());
  EXPECT_EQ(backup().Read(nullptr).snapshot.server, "10.1.2.3:8080");
}

TEST_F(ManagerTest, RepairWithoutBackupLeavesAProxyAlone) {
  setUserProxy(3, "127.0.0.1:36500", std::nullopt, std::nullopt);
  const ProxyResult r = manager().Restore(FastModePorts::Candidates(), true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.code, "skip_foreign");
  // The address matches a candidate port, shown as guess=36500, but in repair mode that is not
  // enough: without a record the proxy could be the user's own.
  EXPECT_EQ(r.detail, "port=0 port_src=none guess=36500 own=foreign");
  EXPECT_EQ(snapshot().server, "127.0.0.1:36500");
}

TEST_F(ManagerTest, StaleLoopbackBackupTurnsTheProxyOff) {
  ProxySnapshot stale;
  stale.hasEnable = true;
  stale.enable = 1;
  stale.hasServer = true;
  // The record itself names a loopback proxy. Such an address is not put back, so the restore
  // reports "restored" but turns the proxy off and removes the server.
  stale.server = "127.0.0.1:7890";
  ASSERT_TRUE(backup().Write(stale, 36500, nullptr));
  setUserProxy(3, "127.0.0.1:36500", std::nullopt, std::nullopt);
  const ProxyResult r = manager().Restore(FastModePorts::Candidates(), true);
  EXPECT_EQ(r.code, "restored");
  const ProxySnapshot now = snapshot();
  EXPECT_EQ(now.enable, 0u);
  EXPECT_FALSE(now.hasServer);
  // The proxy bit in the LAN record has to go as well, or the connection would stay on a proxy
  // that the registry value calls off.
  EXPECT_EQ(fakes.internetOptions->inner().Stored(nullptr)->flags & 2u, 0u);
}

TEST_F(ManagerTest, LegacyPortStillListeningIsNotTakenAsOurs) {
  ProxySnapshot user;
  user.hasEnable = true;
  user.enable = 0;
  ASSERT_TRUE(backup().Write(user, 7899, nullptr));
  setUserProxy(3, "127.0.0.1:7899", std::nullopt, std::nullopt);
  // Something answers on 7899, so the proxy may belong to a program that is still running. The
  // repair steps back even though the backup names the same port.
  net->listening.insert(7899);
  const ProxyResult r = manager().Restore(FastModePorts::Candidates(), true);
  EXPECT_EQ(r.code, "skip_foreign");
  EXPECT_TRUE(has(r.detail, "legacy_port_listening=1")) << r.detail;
  EXPECT_TRUE(backupExists());

  // Nothing else changes: once the port is silent, the same proxy and record lead to a restore.
  // This works because the skipped repair left the backup in place.
  net->listening.clear();
  const ProxyResult gone = manager().Restore(FastModePorts::Candidates(), true);
  EXPECT_EQ(gone.code, "restored");
  EXPECT_TRUE(has(gone.detail, "legacy_port_listening=0 port=7899 port_src=backup")) << gone.detail;
}

TEST_F(ManagerTest, ProxyOnAnotherCandidateIsFoundThroughTheHints) {
  ProxySnapshot user;
  user.hasServer = true;
  user.server = "10.1.2.3:8080";
  ASSERT_TRUE(backup().Write(user, 36500, nullptr));
  setUserProxy(3, "127.0.0.1:41500", std::nullopt, std::nullopt);
  const ProxyResult r = manager().Restore(FastModePorts::Candidates(), true);
  EXPECT_EQ(r.code, "restored");
  // The record says 36500 but the proxy is on 41500. The candidate list supplies the match, and
  // the record still supplies the values to put back.
  EXPECT_EQ(r.detail, "port=41500 port_src=hint_extra backup_port=36500 own=ours");
  EXPECT_EQ(snapshot().server, "10.1.2.3:8080");
}

TEST_F(ManagerTest, UserProxySetMeanwhileIsLeftAlone) {
  ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok);
  setUserProxy(3, "10.9.9.9:3128", std::nullopt, std::nullopt);
  const ProxyResult r = manager().Restore({36500}, false);
  EXPECT_EQ(r.code, "skip_foreign");
  // Skipping consumes nothing: the record and the logon command both stay.
  EXPECT_TRUE(backupExists());
  EXPECT_TRUE(runOnceArmed());
}

TEST_F(ManagerTest, FailingRegistryActionKeepsEverything) {
  setUserProxy(3, "10.1.2.3:8080", std::nullopt, std::nullopt);
  ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok);
  // The LAN write stores its record and mirrors three values; the first exact action then fails.
  fakes.registry->plan().failAfter("set", 5, 4);
  const ProxyResult r = manager().Restore({36500}, false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, "restore_failed");
  EXPECT_TRUE(has(r.detail, "op=reg_write err=5")) << r.detail;
  // After a half-done restore both the record and the logon command must remain, so that the
  // repair can be tried again.
  EXPECT_TRUE(backupExists());
  EXPECT_TRUE(runOnceArmed());
}

TEST_F(ManagerTest, ReassertWithCorruptBackupDoesNotOverwriteIt) {
  const std::string corrupt = "vantor-sysproxy-backup 1\nport=36500\n";
  ASSERT_EQ(fakes.fileSystem->CreateDirectories(m_dir.path().toStdString() + "/Vantor"), 0u);
  {
    // The block closes the file, which flushes the text to disk before Reassert reads it.
    QFile f(QString::fromStdString(backup().Path()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(corrupt.c_str());
  }
  const ProxyResult r = manager().Reassert(36500, {});
  EXPECT_TRUE(r.ok) << r.detail;
  // The re-assert still puts our proxy on, but it names the unreadable record in detail and leaves
  // its bytes untouched.
  EXPECT_TRUE(endsWith(r.detail, "backup=corrupt op=backup_decode err=0")) << r.detail;
  QFile f(QString::fromStdString(backup().Path()));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().toStdString(), corrupt);
}

// Without any backup file the proxy taken over is the user's own: the
// re-assert keeps it, as a first apply would.
TEST_F(ManagerTest, ReassertWithoutABackupFileBacksUpTheCurrentSetting) {
  setUserProxy(3, "10.9.9.9:3128", "<local>", std::nullopt);
  const ProxySnapshot taken = snapshot();
  ASSERT_FALSE(backupExists());
  const ProxyResult r = manager().Reassert(36500, {});
  ASSERT_TRUE(r.ok) << r.detail;
  EXPECT_TRUE(endsWith(r.detail, "logon_restore=armed policy=policy_ok")) << r.detail;
  EXPECT_EQ(snapshot().server, "127.0.0.1:36500");
  const BackupRead kept = backup().Read(nullptr);
  ASSERT_EQ(kept.status, BackupStatus::Valid);
  // The new record pairs our port with the server that was taken over, which is what lets the
  // restore below recognise our proxy and bring back the user's.
  EXPECT_EQ(kept.port, 36500);
  EXPECT_EQ(kept.snapshot.server, "10.9.9.9:3128");
  EXPECT_TRUE(runOnceArmed());
  EXPECT_EQ(manager().Restore({36500}, false).code, "restored");
  EXPECT_EQ(snapshot(), taken);
}

TEST_F(ManagerTest, LogonRepairNeedsAPlainExecutablePath) {
  // A quote inside the path would break the quoted logon command, so the command comes out empty.
  // The apply still succeeds, only without this net.
  fakes.selfInfo->executablePath = "/opt/van\"tor/vantor";
  const ProxyResult applied = manager().ApplyForQuickMode(36500, {});
  ASSERT_TRUE(applied.ok);
  EXPECT_TRUE(has(applied.detail, "op=logon_cmd_empty err=0"));
  EXPECT_FALSE(runOnceArmed());
}

TEST(ProxyGuard, BacksOffWhileTheProxyKeepsBeingStolen) {
  ProxyGuardState state;
  std::vector<int> acts;
  std::vector<int> logs;
  for (int tick = 1; tick <= 28; ++tick) {
    // The guard keeps nothing itself: Tick and AfterReassert return the next state, and the caller
    // has to carry it on. AfterReassert sets the wait, its last argument telling whether the
    // re-assert worked.
    const ProxyGuardTick t = ProxyGuard::Tick(state, true, false);
    state = t.state;
    if (t.act) {
      acts.push_back(tick);
      state = ProxyGuard::AfterReassert(state, true);
    }
  }
  // The gaps are 1, 2, 3, 4, 5, 6 and 6 ticks: each re-assert that worked but was undone again
  // adds one tick, up to six.
  EXPECT_EQ(acts, (std::vector<int>{1, 2, 4, 7, 11, 16, 22, 28}));

  ProxyGuardState failing;
  std::vector<int> failActs;
  for (int tick = 1; tick <= 100; ++tick) {
    const ProxyGuardTick t = ProxyGuard::Tick(failing, true, false);
    failing = t.state;
    if (t.act) {
      failActs.push_back(tick);
      failing = ProxyGuard::AfterReassert(failing, false);
    }
  }
  // Waits of 2, 4, 8, 16, 30, 30 ticks between acts.
  EXPECT_EQ(failActs, (std::vector<int>{1, 4, 9, 18, 35, 66, 97}));
}

TEST(ProxyGuard, LogsOnFirstAndEveryTwentiethAttempt) {
  ProxyGuardState state;
  std::vector<int> logged;
  for (int i = 0; i < 45; ++i) {
    const ProxyGuardTick t = ProxyGuard::Tick(state, true, false);
    // AfterReassert is not called in this loop, so no wait is set and each tick acts. That lets
    // the attempt number run straight from 1 to 45.
    ASSERT_TRUE(t.act);
    if (t.log) logged.push_back(t.state.attempt);
    state = t.state;
  }
  // After the first attempt the log follows multiples of 20, so 20 and 40 rather than 21 and 41.
  EXPECT_EQ(logged, (std::vector<int>{1, 20, 40}));
}

TEST(ProxyGuard, CalmTicksResetAndStoppingClears) {
  // The first field is the attempt count, the second the run of calm ticks. After 59 calm ticks
  // the count is still 7; the 60th sets it to 0.
  ProxyGuardState state{7, 0, 3, 4};
  for (int i = 0; i < 59; ++i) state = ProxyGuard::Tick(state, true, true).state;
  EXPECT_EQ(state.attempt, 7);
  EXPECT_EQ(state.waitTicks, 0);
  state = ProxyGuard::Tick(state, true, true).state;
  EXPECT_EQ(state, (ProxyGuardState{0, 60, 0, 0}));
  // A false second argument returns the default state at once, whatever had built up.
  EXPECT_EQ(ProxyGuard::Tick({3, 4, 5, 6}, false, false).state, ProxyGuardState{});
}

TEST(RepairSwitch, ExactArgumentOnly) {
  EXPECT_TRUE(HasRestoreSysproxySwitch({"--tray", "--restore-sysproxy"}));
  EXPECT_FALSE(HasRestoreSysproxySwitch({"--restore-sysproxy2"}));
  EXPECT_FALSE(HasRestoreSysproxySwitch({"--Restore-Sysproxy"}));
  EXPECT_FALSE(HasRestoreSysproxySwitch({}));
  // The quotes keep a path with spaces together as one argument. An empty path gives an empty
  // command instead of a bare switch.
  EXPECT_EQ(LogonRestoreCommand("/opt/vantor/vantor"), "\"/opt/vantor/vantor\" --restore-sysproxy");
  EXPECT_EQ(LogonRestoreCommand(""), "");
  EXPECT_EQ(ProxyRepairExitCode(true), 0);
  EXPECT_EQ(ProxyRepairExitCode(false), 2);
}

}  // namespace

namespace {

// Adds a way to place raw text at the backup path, for records that the normal writer would not
// produce. Everything else comes from the base fixture, so these tests see the same managers,
// fakes and directory.
class DamagedBackupTest : public ManagerTest {
 protected:
  void plantBackup(const std::string& text) {
    // The folder may not exist yet, as a test can plant a file before any apply. Opening for
    // writing then truncates whatever file is there.
    ASSERT_EQ(fakes.fileSystem->CreateDirectories(m_dir.path().toStdString() + "/Vantor"), 0u);
    QFile f(QString::fromStdString(backup().Path()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.c_str());
  }
};

TEST_F(DamagedBackupTest, ClearingOurProxySetsADamagedBackupAside) {
  const std::string damaged = "vantor-sysproxy-backup 1\nport=36500\nserver=10.1.2.3:8080\n";  // no "end"
  plantBackup(damaged);
  setUserProxy(3, "127.0.0.1:36500", std::nullopt, std::nullopt);
  const ProxyResult r = manager().Restore({36500}, false);
  // The record cannot be trusted to replay, so the proxy is only turned off. The file is renamed
  // rather than deleted, since it still holds the user's server in readable form.
  EXPECT_EQ(r.code, "cleared");
  EXPECT_TRUE(has(r.detail, "backup_set_aside=sysproxy-backup.txt.damaged-1")) << r.detail;
  EXPECT_FALSE(backupExists());
  QFile kept(QString::fromStdString(backup().Path() + ".damaged-1"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll().toStdString(), damaged);

  // A second damaged file never replaces the first.
  plantBackup(damaged + "x");
  setUserProxy(3, "127.0.0.1:36500", std::nullopt, std::nullopt);
  EXPECT_TRUE(has(manager().Restore({36500}, false).detail, "backup_set_aside=sysproxy-backup.txt.damaged-2"));
}

TEST_F(DamagedBackupTest, ARecordWithoutAServerNeverEnablesTheProxy) {
  // The server line lost a letter: read as an unknown key, the record has none.
  plantBackup("vantor-sysproxy-backup 1\nport=36500\nenable=1\nsrver=10.1.2.3:8080\nconnflags=3\nend\n");
  setUserProxy(3, "127.0.0.1:36500", std::nullopt, std::nullopt);
  const ProxyResult r = manager().Restore({36500}, false);
  EXPECT_EQ(r.code, "restored") << r.detail;
  const ProxySnapshot s = snapshot();
  EXPECT_FALSE(s.Enabled());
  EXPECT_EQ(s.enable, 0u);
  // The record decodes, so the code is "restored", but it asks for enable=1 and connflags=3 with
  // no address. Both the registry switch and the proxy bit are dropped, as a proxy without a
  // server would be useless.
  EXPECT_EQ(fakes.internetOptions->inner().Stored(nullptr)->flags & vantor::os::kProxyTypeProxy, 0u);
}

TEST_F(DamagedBackupTest, ApplyKeepsARecordLeftPendingByACrash) {
  ProxySnapshot user;
  user.hasEnable = true;
  user.enable = 1;
  user.hasServer = true;
  user.server = "10.1.2.3:8080";
  user.hasPac = true;
  user.pac = "http://wpad/proxy.pac";
  // The last argument marks the record as pending: it was written before the apply had finished.
  ASSERT_TRUE(backup().Write(user, 36500, nullptr, true));
  setUserProxy(1, "10.1.2.3:8080", std::nullopt, std::nullopt);  // the clear step ran, then the crash
  // The live setting has already lost its autoconfig URL. A fresh backup would save that reduced
  // state, so the apply keeps the pending record, and clears the mark once it has succeeded.
  ASSERT_TRUE(manager().ApplyForQuickMode(36501, {}).ok);
  const BackupRead kept = backup().Read(nullptr);
  EXPECT_EQ(kept.snapshot, user);
  EXPECT_FALSE(kept.pending);
  EXPECT_EQ(manager().Restore({36501}, false).code, "restored");
  EXPECT_EQ(snapshot().server, "10.1.2.3:8080");
  EXPECT_EQ(snapshot().pac, "http://wpad/proxy.pac");
}

TEST_F(DamagedBackupTest, APendingRecordYieldsToAProxyTheUserSetSince) {
  ProxySnapshot user;
  user.hasEnable = true;
  user.enable = 0;
  ASSERT_TRUE(backup().Write(user, 36500, nullptr, true));
  // This address is neither ours nor the one in the record, so the user must have chosen it after
  // the crash, and the pending record gives way.
  setUserProxy(3, "10.9.9.9:3128", std::nullopt, std::nullopt);
  const ProxyResult r = manager().Restore(FastModePorts::Candidates(), true);
  EXPECT_EQ(r.code, "skip_foreign") << r.detail;
  EXPECT_EQ(snapshot().server, "10.9.9.9:3128");
}

}  // namespace

namespace {

const std::string kDamagedRecord = "vantor-sysproxy-backup 1\nport=36500\nserver=10.1.2.3:8080\n";  // no "end"

TEST_F(DamagedBackupTest, ARestoreThatCannotSetADamagedBackupAsideIsDoneAndLeavesTheFileAlone) {
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "quick mode");
    setUserProxy(1, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok);
    ASSERT_TRUE(runOnceArmed());
    // Replaces the good record that the apply has just written. Our proxy stays on, now with a
    // record that cannot be decoded.
    plantBackup(kDamagedRecord);
    fakes.fileSystem->plan().failNext("rename", 5);
    const std::vector<std::int32_t> ports = repair ? FastModePorts::Candidates() : std::vector<std::int32_t>{36500};
    const ProxyResult cleared = manager().Restore(ports, repair);
    EXPECT_TRUE(cleared.ok);
    // With a damaged file even repair mode turns the proxy off, unlike a repair with no backup
    // file at all, which leaves it alone.
    EXPECT_EQ(cleared.code, "cleared") << cleared.detail;
    EXPECT_TRUE(has(cleared.detail, "op=backup_set_aside err=5")) << cleared.detail;
    EXPECT_FALSE(snapshot().Enabled());
    // Failing to rename the file does not hold the restore open: the logon command and the
    // prepared replay are both withdrawn.
    EXPECT_FALSE(runOnceArmed());
    EXPECT_FALSE(ExitProxyRestore::IsArmed());
    QFile left(QString::fromStdString(backup().Path()));
    ASSERT_TRUE(left.open(QIODevice::ReadOnly));
    EXPECT_EQ(left.readAll().toStdString(), kDamagedRecord);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(backup().Path() + ".damaged-1")));
    // The file was left where it is, so it has to be removed by hand before the next round.
    QFile::remove(QString::fromStdString(backup().Path()));
  }
}

TEST_F(DamagedBackupTest, QuickModeNeverWritesOverADamagedBackup) {
  // Each row sets whether the rename fails and whether the user has a setting worth keeping, then
  // gives the expected code and whether the damaged file stays at its path. Only a failed rename
  // together with something to lose stops the apply.
  const struct {
    const char* name;
    bool setAsideFails;
    bool userHoldsSomething;
    const char* code;
    bool damagedInPlace;
  } cases[] = {
      {"moved aside, the user's setting backed up", false, true, "ok", false},
      {"cannot be moved, the user's setting would be lost", true, true, "backup_write_failed", true},
      {"cannot be moved, nothing to lose", true, false, "ok", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also removes set-aside copies from the previous round, so numbering starts again at
    // damaged-1.
    QDir(m_dir.path() + "/Vantor").removeRecursively();
    plantBackup(kDamagedRecord);
    if (c.userHoldsSomething) {
      setUserProxy(3, "10.9.9.9:3128", "<local>", std::nullopt);
    } else {
      // The empty bypass is passed on purpose: it overwrites the <local> list of an earlier round,
      // which an unset one would leave in place.
      setUserProxy(1, std::nullopt, "", std::nullopt);
    }
    const ProxySnapshot user = snapshot();
    if (c.setAsideFails) fakes.fileSystem->plan().failNext("rename", 5);
    const ProxyResult r = manager().ApplyForQuickMode(36500, {});
    EXPECT_EQ(r.code, c.code) << r.detail;
    QFile atPath(QString::fromStdString(backup().Path()));
    ASSERT_TRUE(atPath.open(QIODevice::ReadOnly));
    const std::string there = atPath.readAll().toStdString();
    if (c.damagedInPlace) {
      EXPECT_EQ(there, kDamagedRecord);
    } else {
      QFile aside(QString::fromStdString(backup().Path() + ".damaged-1"));
      ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
      EXPECT_EQ(aside.readAll().toStdString(), kDamagedRecord);
      EXPECT_EQ(backup().Read(nullptr).snapshot, user);
    }
    // A refused apply must leave the user's setting exactly as it was.
    if (!r.ok) EXPECT_EQ(snapshot(), user);
    // Cleanup between rounds. The result is not checked, because after a refused apply there is no
    // proxy of ours to take away.
    manager().Restore({36500}, false);
    ExitProxyRestore::Disarm();
  }
}

}  // namespace
