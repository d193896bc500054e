/*
 * Checks that the user's proxy settings survive a crash or a failed registry write at each step of
 * applying or restoring the quick-mode proxy. A wrapper around the fake registry counts writes and
 * breaks a chosen one; a clean run first yields the count, and the tests then loop over every
 * index. After each broken run a new manager does the next start's repair, and the live settings
 * must equal what the user had, or what they changed in between. The wrapper has to be armed anew
 * before each run, because its index counts from there.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "host/common/text_convert.h"
#include "host/os/fake/fake_host_services.h"
#include "host/os/fake/fake_internet_options.h"
#include "host/sysproxy/exit_restore.h"
#include "host/sysproxy/fast_mode_ports.h"
#include "host/sysproxy/system_proxy_manager.h"

using namespace vantor::sysproxy;
using vantor::host::ToUtf16;
using vantor::os::RegRoot;
using vantor::os::RegValue;

namespace {

// A registry whose N-th write (set or delete, counted from 0) crashes the
// process (it and every later write are lost) or fails once.
class WriteCrashRegistry final : public vantor::os::Registry {
 public:
  enum class Mode { Off, Crash, Fail };

  explicit WriteCrashRegistry(std::shared_ptr<vantor::os::Registry> inner) : m_inner(std::move(inner)) {}

  // Restarts the count and revives a crashed registry, so calling it also stands for starting a
  // new process.
  void arm(Mode mode, int index) {
    m_mode = mode;
    m_at = index;
    m_writes = 0;
    m_dead = false;
  }
  // Counts attempts since the last arm, including the one that was broken; writes refused after a
  // crash are not counted.
  int writes() const { return m_writes; }

  // Opening fails after a crash too, while queries still answer, as reading can't alter what the
  // crash left behind.
  std::uint32_t OpenKey(RegRoot root, std::u16string_view path, vantor::os::RegAccess access, bool create) override {
    return m_dead ? 5 : m_inner->OpenKey(root, path, access, create);
  }
  std::uint32_t QueryValue(RegRoot root, std::u16string_view path, std::u16string_view name,
                           RegValue* out) override {
    return m_inner->QueryValue(root, path, name, out);
  }
  std::uint32_t SetValue(RegRoot root, std::u16string_view path, std::u16string_view name,
                         const RegValue& value) override {
    if (const std::uint32_t e = take()) return e;
    return m_inner->SetValue(root, path, name, value);
  }
  std::uint32_t DeleteValue(RegRoot root, std::u16string_view path, std::u16string_view name) override {
    if (const std::uint32_t e = take()) return e;
    return m_inner->DeleteValue(root, path, name);
  }

 private:
  // Gives 0 to let the write through, or the error to report instead. With m_at at 2, writes 0 and
  // 1 pass and the third gets 1460. In Crash mode everything later gets 5; in Fail mode later
  // writes pass again, as their index no longer matches.
  std::uint32_t take() {
    if (m_dead) return 5;
    const int index = m_writes++;
    if (m_mode == Mode::Off || index != m_at) return 0;
    if (m_mode == Mode::Crash) m_dead = true;
    return 1460;
  }

  std::shared_ptr<vantor::os::Registry> m_inner;
  Mode m_mode = Mode::Off;
  // Indices start at 0, so -1 matches no write.
  int m_at = -1;
  int m_writes = 0;
  bool m_dead = false;
};

struct UserSetting {
  const char* name;
  // As the rows below use it, 2 stands for the proxy server, 4 for the PAC file and 8 for
  // automatic detection; 1 is set in every row.
  std::uint32_t flags;
  const char* server;
  const char* bypass;
  const char* pac;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of UserSetting;
// otherwise a failure would print the raw bytes of the struct.
void PrintTo(const UserSetting& u, std::ostream* os) { *os << u.name; }

// Proxy on, with detection and a PAC file; and proxy off with the server kept.
const UserSetting kUserSettings[] = {
    {"proxy_pac_detect", 1 | 2 | 4 | 8, "10.1.2.3:8080", "*.corp;<local>", "http://wpad/proxy.pac"},
    {"off_with_pac", 1 | 4 | 8, "10.1.2.3:8080", "<local>", "http://wpad/proxy.pac"},
};

class CrashSafety : public ::testing::TestWithParam<UserSetting> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_fakes.environment->vars["LOCALAPPDATA"] = m_dir.path().toStdString();
    ASSERT_EQ(m_fakes.registry->OpenKey(RegRoot::CurrentUser, kInternetSettingsPath, vantor::os::RegAccess::Set, true),
              0u);
    // Called without an object, so what it turns off isn't bound to one test. It runs before and
    // after each test to keep one from affecting the next.
    ExitProxyRestore::Disarm();
    m_crashing = std::make_shared<WriteCrashRegistry>(m_fakes.registry);
    m_options = std::make_shared<vantor::os::FakeInternetOptions>(m_crashing);
  }
  void TearDown() override { ExitProxyRestore::Disarm(); }

  // A fresh manager, as a new process would make.
  SystemProxyManager manager() {
    // Files and environment stay those of the fixture, so the backup on disk outlives a manager,
    // while registry writes go to the counting wrapper.
    vantor::os::HostServices s = m_fakes.services();
    s.registry = m_crashing;
    s.internetOptions = m_options;
    return SystemProxyManager(s);
  }
  // Stores the setting and then reads it back as the expected state, so later checks compare like
  // with like. Call it only while the wrapper is unarmed, or the expectation itself would be
  // wrong.
  void setUser(const UserSetting& u) {
    vantor::os::PerConnectionOptions o;
    o.flags = u.flags;
    o.server = ToUtf16(u.server);
    o.bypass = ToUtf16(u.bypass);
    o.autoconfigUrl = ToUtf16(u.pac);
    ASSERT_EQ(m_options->inner().SetPerConnection(nullptr, o), 0u);
    m_user = live();
    m_userLan = m_options->inner().Stored(nullptr);
  }
  ProxySnapshot live() {
    ProxySnapshot s;
    // EXPECT rather than ASSERT, because the fatal form can't be used in a function that returns a
    // value.
    EXPECT_TRUE(ProxySnapshot::Read(*m_fakes.registry, *m_options, &s, nullptr));
    return s;
  }
  // Compares two views, the snapshot and the stored connection options, so a difference that shows
  // in just one of them is still caught.
  void expectUserIntact(const std::string& where) {
    EXPECT_EQ(live(), m_user) << where;
    EXPECT_EQ(m_options->inner().Stored(nullptr), m_userLan) << where;
  }
  // What the next start does before quick mode can run.
  ProxyResult nextStartRepair() {
    // The registry must be revived first, or the repair's own writes would be refused as well.
    m_crashing->arm(WriteCrashRegistry::Mode::Off, -1);
    return manager().Restore(FastModePorts::Candidates(), true);
  }
  // The result is the loop bound for the crash tests. It leaves the proxy applied and a backup on
  // disk, so a restore has to follow.
  int cleanApplyWrites() {
    m_crashing->arm(WriteCrashRegistry::Mode::Off, -1);
    EXPECT_TRUE(manager().ApplyForQuickMode(36500, {}).ok);
    return m_crashing->writes();
  }
  // Needs an apply before it, since a restore with nothing to put back wouldn't answer "restored".
  int cleanRestoreWrites() {
    m_crashing->arm(WriteCrashRegistry::Mode::Off, -1);
    EXPECT_EQ(manager().Restore({36500}, false).code, "restored");
    return m_crashing->writes();
  }

  QTemporaryDir m_dir;
  vantor::os::FakeHostServices m_fakes;
  std::shared_ptr<WriteCrashRegistry> m_crashing;
  std::shared_ptr<vantor::os::FakeInternetOptions> m_options;
  ProxySnapshot m_user;
  std::optional<vantor::os::PerConnectionOptions> m_userLan;
};

TEST_P(CrashSafety, CrashAtAnyWriteOfAnApplyLosesNothing) {
  setUser(GetParam());
  const int writes = cleanApplyWrites();
  // Guards the loop below: if writes stopped passing through the wrapper, the count would drop to
  // 0 and the test would pass without trying anything.
  ASSERT_GE(writes, 7);
  cleanRestoreWrites();
  expectUserIntact("clean run");
  for (int at = 0; at < writes; ++at) {
    const std::string where = "crash at apply write " + std::to_string(at);
    m_crashing->arm(WriteCrashRegistry::Mode::Crash, at);
    // The result is ignored, as a crashed process has nobody left to read it.
    manager().ApplyForQuickMode(36500, {});
    const ProxyResult repair = nextStartRepair();
    EXPECT_TRUE(repair.ok) << where << ": " << repair.detail;
    expectUserIntact(where);
    // The next quick-mode run backs up the user's own setting, not ours.
    m_crashing->arm(WriteCrashRegistry::Mode::Off, -1);
    ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok) << where;
    ASSERT_EQ(manager().Restore({36500}, false).code, "restored") << where;
    expectUserIntact(where + ", next run");
  }
}

TEST_P(CrashSafety, CrashAtAnyWriteOfARestoreLosesNothing) {
  setUser(GetParam());
  cleanApplyWrites();
  const int writes = cleanRestoreWrites();
  ASSERT_GE(writes, 5);
  for (int at = 0; at < writes; ++at) {
    const std::string where = "crash at restore write " + std::to_string(at);
    // The previous round ended with the user's setting back in place, so there would be nothing to
    // restore without a new apply.
    cleanApplyWrites();
    m_crashing->arm(WriteCrashRegistry::Mode::Crash, at);
    manager().Restore({36500}, false);
    const ProxyResult repair = nextStartRepair();
    EXPECT_TRUE(repair.ok) << where << ": " << repair.detail;
    expectUserIntact(where);
    // Once the settings are back the record has done its work; left behind, it could be taken for
    // the backup of a later run.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ProxyBackupFile(*m_fakes.fileSystem, *m_fakes.environment).Path())))
        << where;
  }
}

TEST_P(CrashSafety, FailureAtAnyWriteLosesNothing) {
  setUser(GetParam());
  const int applyWrites = cleanApplyWrites();
  const int restoreWrites = cleanRestoreWrites();
  for (int at = 0; at < applyWrites; ++at) {
    const std::string where = "apply write " + std::to_string(at) + " fails";
    m_crashing->arm(WriteCrashRegistry::Mode::Fail, at);
    // The broken write falls inside the apply. The count runs on into the restore that follows,
    // already past the index, so that restore meets no second fault.
    manager().ApplyForQuickMode(36500, {});
    // Quick mode restores on its port after a failed apply and when it stops.
    manager().Restore({36500}, false);
    EXPECT_TRUE(nextStartRepair().ok) << where;
    expectUserIntact(where);
  }
  for (int at = 0; at < restoreWrites; ++at) {
    const std::string where = "restore write " + std::to_string(at) + " fails";
    cleanApplyWrites();
    m_crashing->arm(WriteCrashRegistry::Mode::Fail, at);
    manager().Restore({36500}, false);
    EXPECT_TRUE(nextStartRepair().ok) << where;
    expectUserIntact(where);
  }
}

// What the user may change after a crash and before the next start; a null
// text keeps what they had.
const struct UserChange {
  const char* name;
  std::uint32_t flags;
  const char* server;
  const char* bypass;
  // Has no fallback, unlike server and bypass, so it must not be null; an empty text means no PAC
  // file.
  const char* pac;
} kUserChanges[] = {
    {"proxy off, new PAC", 1 | 4, nullptr, nullptr, "http://wpad/new.pac"},
    {"new bypass list", 1 | 2, nullptr, "*.new;<local>", ""},
    {"automatic detection alone", 1 | 8, nullptr, nullptr, ""},
    {"another server", 1 | 2, "10.7.7.7:3128", nullptr, ""},
};

TEST_P(CrashSafety, AChangeTheUserMadeAfterACrashedApplyIsKept) {
  const UserSetting& before = GetParam();
  setUser(before);
  const int writes = cleanApplyWrites();
  cleanRestoreWrites();
  for (const UserChange& change : kUserChanges) {
    for (int at = 0; at < writes; ++at) {
      const std::string where = std::string(change.name) + ", crash at apply write " + std::to_string(at);
      setUser(before);
      m_crashing->arm(WriteCrashRegistry::Mode::Crash, at);
      manager().ApplyForQuickMode(36500, {});
      // Revive the registry before the user's change, so that the change is stored whole and not
      // lost with the crashed run.
      m_crashing->arm(WriteCrashRegistry::Mode::Off, -1);
      // This also replaces the expected state: from here the changed setting is the one to keep,
      // and putting the older backup over it would fail the test.
      setUser({change.name, change.flags, change.server ? change.server : before.server,
               change.bypass ? change.bypass : before.bypass, change.pac});
      const ProxyResult repair = nextStartRepair();
      EXPECT_TRUE(repair.ok) << where << ": " << repair.detail;
      expectUserIntact(where);
      // The next quick-mode run backs up the changed setting and puts it back.
      ASSERT_TRUE(manager().ApplyForQuickMode(36500, {}).ok) << where;
      ASSERT_EQ(manager().Restore({36500}, false).code, "restored") << where;
      expectUserIntact(where + ", next run");
    }
  }
}

// The row name becomes part of the test name, where only letters, digits and underscores are
// allowed, so names in kUserSettings must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(UserSettings, CrashSafety, ::testing::ValuesIn(kUserSettings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
