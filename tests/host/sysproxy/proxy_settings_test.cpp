/*
 * Covers how the current proxy settings are read into a snapshot, how a snapshot is then
 * classified, and how policy values decide whether quick mode may run. Reading takes its values
 * from the fake registry and its connection flags from the fake internet options; a value of the
 * wrong type counts as absent, while oversized text or a key that can't be opened fails the whole
 * read. The classification tests need neither fake, as they work on snapshots built by hand.
 */
#include <gtest/gtest.h>

#include "host/common/text_convert.h"
#include "host/os/fake/fake_host_services.h"
#include "host/sysproxy/proxy_settings.h"

using namespace vantor::sysproxy;
using vantor::os::RegRoot;
using vantor::os::RegValue;

namespace {

class SnapshotTest : public ::testing::Test {
 protected:
  // The key is created up front because Read treats a settings key it can't open as a failure, not
  // as empty settings.
  void SetUp() override {
    ASSERT_EQ(reg().OpenKey(RegRoot::CurrentUser, kInternetSettingsPath, vantor::os::RegAccess::Set, true), 0u);
  }
  vantor::os::FakeRegistry& reg() { return *fakes.registry; }
  void set(const char16_t* name, const RegValue& value) {
    ASSERT_EQ(reg().SetValue(RegRoot::CurrentUser, kInternetSettingsPath, name, value), 0u);
  }
  // For tests that expect success; the ones about failure call ProxySnapshot::Read themselves to
  // see its result and detail.
  ProxySnapshot read() {
    ProxySnapshot s;
    std::string detail;
    EXPECT_TRUE(ProxySnapshot::Read(reg(), *fakes.internetOptions, &s, &detail)) << detail;
    return s;
  }

  vantor::os::FakeHostServices fakes;
};

TEST_F(SnapshotTest, ReadsValuesAndFlags) {
  set(u"ProxyEnable", RegValue::Dword(1));
  set(u"ProxyServer", RegValue::String(u"10.1.2.3:8080"));
  set(u"ProxyOverride", RegValue::String(u"<local>"));
  const ProxySnapshot s = read();
  EXPECT_TRUE(s.Enabled());
  EXPECT_EQ(s.server, "10.1.2.3:8080");
  EXPECT_EQ(s.override, "<local>");
  EXPECT_FALSE(s.hasPac);
  EXPECT_TRUE(s.hasConnflags);
  EXPECT_EQ(s.connflags, 3u);  // derived from ProxyEnable by the stand-in

  fakes.internetOptions->plan().failAlways("query", 87);
  EXPECT_FALSE(read().hasConnflags);  // two failed flag queries are no failure
  // The first read needed one query; the second tried twice before giving up, so 1 + 2 = 3.
  EXPECT_EQ(fakes.internetOptions->plan().calls("query"), 3);
}

// Only the number 1 means enabled, but it may come as a DWORD in either byte order or as decimal
// text with blanks around it. Text is reduced to 32 bits: 4294967297 is 2^32 + 1 and leaves 1. A
// DWORD of 2 is a valid number, yet not enabled.
TEST_F(SnapshotTest, NumbersFromOtherTypes) {
  set(u"ProxyEnable", RegValue::String(u" 1 "));
  EXPECT_TRUE(read().Enabled());
  set(u"ProxyEnable", RegValue::Dword(2));
  EXPECT_FALSE(read().Enabled());
  set(u"ProxyEnable", RegValue::String(u"4294967297"));  // wraps to 1
  EXPECT_TRUE(read().Enabled());
  set(u"ProxyEnable", RegValue{vantor::os::kRegDwordBigEndian, {0, 0, 0, 1}});
  EXPECT_TRUE(read().Enabled());
  // None of these gives a number: a word, eleven digits where ten were still accepted above, a
  // DWORD of two bytes instead of four, a binary value and an empty text.
  for (const RegValue& absent : {RegValue::String(u"yes"), RegValue::String(u"12345678901"),
                                 RegValue{vantor::os::kRegDword, {1, 0}}, RegValue{vantor::os::kRegBinary, {1, 0, 0, 0}},
                                 RegValue::String(u"")}) {
    set(u"ProxyEnable", absent);
    // The value is reported as missing instead of as 0, so a backup wouldn't later write a number
    // that was never there.
    EXPECT_FALSE(read().hasEnable);
  }
  // A server of another type is simply absent.
  set(u"ProxyServer", RegValue::Dword(5));
  EXPECT_FALSE(read().hasServer);
}

TEST_F(SnapshotTest, OversizedTextFailsTheRead) {
  set(u"ProxyServer", RegValue::String(std::u16string(8192, u'a')));  // 16386 bytes with its terminator
  ProxySnapshot s;
  // Text already in the detail must stay, with the new item added after one blank.
  std::string detail = "before";
  EXPECT_FALSE(ProxySnapshot::Read(reg(), *fakes.internetOptions, &s, &detail));
  EXPECT_EQ(detail, "before op=read_snapshot err=0");
  set(u"ProxyServer", RegValue::String(std::u16string(8191, u'a')));
  // The limit counts bytes with the terminator: 8191 * 2 + 2 = 16384 still fits, while one more
  // character makes 16386 and fails.
  EXPECT_EQ(read().server.size(), 8191u);
}

TEST_F(SnapshotTest, UnopenableSettingsFail) {
  reg().plan().failNext("open", 5);
  ProxySnapshot s;
  std::string detail;
  EXPECT_FALSE(ProxySnapshot::Read(reg(), *fakes.internetOptions, &s, &detail));
  EXPECT_EQ(detail, "op=open_internet_settings err=5");
  // The planned open error was used up by the read above, so this false comes from the null output
  // pointer.
  EXPECT_FALSE(ProxySnapshot::TryRead(reg(), *fakes.internetOptions, nullptr));
}

// An empty text makes the field absent, so this helper can't build a server that is present but
// empty.
ProxySnapshot snapshot(bool enabled, std::string server, std::string pac = {}) {
  ProxySnapshot s;
  s.hasEnable = true;
  s.enable = enabled ? 1 : 0;
  s.hasServer = !server.empty();
  s.server = std::move(server);
  s.hasPac = !pac.empty();
  s.pac = std::move(pac);
  return s;
}

// Whether the proxy is on is decided first: our own address while switched off is NoProxy, not
// Ours. The port matters as well, since the same loopback address asked about with 41500 is
// Foreign.
TEST(ProxyClassification, OwnerAndVerify) {
  EXPECT_EQ(OwnerOf(snapshot(false, "127.0.0.1:36500"), 36500), ProxyOwner::NoProxy);
  EXPECT_EQ(OwnerOf(snapshot(true, "127.0.0.1:36500"), 36500), ProxyOwner::Ours);
  EXPECT_EQ(OwnerOf(snapshot(true, "127.0.0.1:36500"), 41500), ProxyOwner::Foreign);
  EXPECT_EQ(VerifyOf(snapshot(true, "127.0.0.1:36500"), 36500), VerifyResult::Applied);
  // The server is right here, but a PAC file left in place can still send traffic elsewhere, so
  // the apply doesn't count as complete.
  EXPECT_EQ(VerifyOf(snapshot(true, "127.0.0.1:36500", "http://wpad/pac"), 36500), VerifyResult::PacStillThere);
  EXPECT_EQ(VerifyOf(snapshot(false, "127.0.0.1:36500"), 36500), VerifyResult::NotEnabled);
  EXPECT_EQ(VerifyOf(snapshot(true, ""), 36500), VerifyResult::WrongServer);
  EXPECT_EQ(VerifyResultName(VerifyResult::PacStillThere), "verify_pac_still_there");
  // A value outside the enum gets a fixed text, so logging an unexpected number is still defined.
  EXPECT_EQ(ProxyOwnerName(static_cast<ProxyOwner>(7)), "unknown");
  EXPECT_EQ(RestoreOutcomeName(RestoreOutcome::SkipForeign), "skip_foreign");
  EXPECT_EQ(ProxyStepName(ProxyStep::RegistryExact), "registry_exact");
  EXPECT_EQ(PortSourceName(PortSource::HintExtra), "hint_extra");
}

// Decides what is worth keeping. A server counts even while the proxy is off, because the user may
// switch it on again; a bypass list alone or flag 1 alone does not.
TEST(ProxyClassification, HoldsAnythingAndForeignLocalProxy) {
  EXPECT_FALSE(ProxySnapshot::HoldsAnything(ProxySnapshot{}));
  ProxySnapshot off = snapshot(false, "");
  off.hasOverride = true;
  EXPECT_FALSE(ProxySnapshot::HoldsAnything(off));
  EXPECT_TRUE(ProxySnapshot::HoldsAnything(snapshot(false, "10.0.0.1:80")));
  ProxySnapshot detect;
  detect.hasConnflags = true;
  detect.connflags = 1 | 8;
  EXPECT_TRUE(ProxySnapshot::HoldsAnything(detect));  // "detect settings automatically" is the user's too
  detect.connflags = 1;
  EXPECT_FALSE(ProxySnapshot::HoldsAnything(detect));

  const std::vector<std::int32_t> own = {36500, 41500};
  EXPECT_TRUE(ProxySnapshot::PointsAtForeignLocalProxy(snapshot(true, "127.0.0.1:7890"), own));
  EXPECT_FALSE(ProxySnapshot::PointsAtForeignLocalProxy(snapshot(true, "127.0.0.1:36500"), own));
  // A server that is switched off is ignored here, unlike in HoldsAnything, as it takes no
  // traffic.
  EXPECT_FALSE(ProxySnapshot::PointsAtForeignLocalProxy(snapshot(false, "127.0.0.1:7890"), own));
  EXPECT_FALSE(ProxySnapshot::PointsAtForeignLocalProxy(snapshot(true, "10.0.0.1:80"), own));
  // A PAC file works without the enable value, so it counts although the proxy is off; port 9
  // isn't one of our own.
  EXPECT_TRUE(ProxySnapshot::PointsAtForeignLocalProxy(snapshot(false, "", "http://127.0.0.1:9/pac"), own));
}

class PolicyTest : public ::testing::Test {
 protected:
  void setPolicy(RegRoot root, const char16_t* path, const char16_t* name, std::uint32_t value) {
    ASSERT_EQ(fakes.registry->OpenKey(root, path, vantor::os::RegAccess::Set, true), 0u);
    ASSERT_EQ(fakes.registry->SetDword(root, path, name, value), 0u);
  }
  // Drops the yes or no answer and returns the name, which tells the separate policy cases apart.
  std::string policy() {
    std::string name;
    ProxyPolicyProbe::CheckForQuickMode(*fakes.registry, &name);
    return name;
  }
  static constexpr char16_t kPanel[] = u"Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
  static constexpr char16_t kMachine[] = u"SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  vantor::os::FakeHostServices fakes;
};

// The steps build on each other, as values set earlier stay in the registry, so their order
// matters. At the end both roots hold Proxy = 1, the larger value is again 1, and the lock is back
// on top of the per-machine setting.
TEST_F(PolicyTest, Classification) {
  EXPECT_EQ(policy(), "policy_ok");
  // The name is optional; a caller that needs just the answer passes null.
  EXPECT_TRUE(ProxyPolicyProbe::CheckForQuickMode(*fakes.registry, nullptr));
  setPolicy(RegRoot::CurrentUser, kPanel, u"Proxy", 1);
  EXPECT_EQ(policy(), "policy_locked");
  setPolicy(RegRoot::LocalMachine, kPanel, u"Proxy", 2);
  EXPECT_EQ(policy(), "policy_ok");  // the larger value wins, and only 1 locks
  setPolicy(RegRoot::LocalMachine, kMachine, u"ProxySettingsPerUser", 0);
  EXPECT_EQ(policy(), "policy_per_machine");
  setPolicy(RegRoot::LocalMachine, kPanel, u"Proxy", 1);
  EXPECT_EQ(policy(), "policy_per_machine_and_locked");
  EXPECT_FALSE(ProxyPolicyProbe::CheckForQuickMode(*fakes.registry, nullptr));
  EXPECT_EQ(ProxyPolicyName(static_cast<ProxyPolicy>(4)), "unknown");
}

}  // namespace
