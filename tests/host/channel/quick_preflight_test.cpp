/*
 * Tests the quickPreflight reply and how it reports registry policy, system proxy and candidate
 * ports. The fixture cases write values into a fake registry, register the channel and call the
 * method by name, while the last test hands its facts straight to QuickPreflight and turns the
 * result into JSON. Replies are mostly compared whole, because a fact that could not be read shows
 * up as a missing key plus a detail line saying so.
 */
#include <gtest/gtest.h>

#include <string>

#include "channel_test_support.h"
#include "host/channel/probe_methods.h"
#include "host/sysproxy/proxy_settings.h"

using vantor::MethodResult;
using vantor::Value;
using vantor::os::RegAccess;
using vantor::os::RegRoot;
using vantor::test::ChannelHarness;

namespace {

class QuickPreflightTest : public ::testing::Test {
 protected:
  void SetUp() override { h.fakes.loopbackNet->unusable = true; }
  // The key must be opened with Set access before the write. A failed ASSERT here returns from
  // this helper alone, so the test body still runs on.
  void set(RegRoot root, std::u16string_view path, std::u16string_view name, std::uint32_t value) {
    ASSERT_EQ(h.fakes.registry->OpenKey(root, path, RegAccess::Set, true), 0u);
    ASSERT_EQ(h.fakes.registry->SetDword(root, path, name, value), 0u);
  }
  void setText(std::u16string_view name, std::u16string_view text) {
    ASSERT_EQ(h.fakes.registry->OpenKey(RegRoot::CurrentUser, vantor::sysproxy::kInternetSettingsPath, RegAccess::Set,
                                        true),
              0u);
    ASSERT_EQ(h.fakes.registry->SetString(RegRoot::CurrentUser, vantor::sysproxy::kInternetSettingsPath, name, text),
              0u);
  }
  // Falls back to the debug text when the reply holds no string, so a failed comparison prints
  // what actually came back.
  std::string preflight() {
    const MethodResult result = h.Call("quickPreflight");
    const std::string* text = result.result.asString();
    return text ? *text : result.debugText();
  }

  static constexpr char16_t kPanel[] = u"Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
  // Expected ports detail when both candidate ranges, 36500 to 36504 and 41500 to 41504, test
  // free. It carries no closing quote, since the cases splice it into the middle of the detail
  // array.
  static constexpr char kFreePorts[] =
      "ports=36500:free,36501:free,36502:free,36503:free,36504:free,41500:free,41501:free,41502:free,41503:free,"
      "41504:free";
  ChannelHarness h;
};

TEST_F(QuickPreflightTest, NoSystemProxy) {
  setText(u"ProxyServer", u"");
  h.Register(nullptr);
  EXPECT_EQ(preflight(), std::string(R"({"policy":"policy_ok","portsExhausted":false,"foreignSystemProxy":false,)") +
                             R"("detail":["policy=policy_ok per_user=absent restrict=absent",")" + kFreePorts +
                             R"(","sysproxy enabled=0 server_set=0 pac_set=0 foreign=0"]})");
}

TEST_F(QuickPreflightTest, LoopbackProxyOutsideTheCandidatesIsForeign) {
  set(RegRoot::CurrentUser, vantor::sysproxy::kInternetSettingsPath, u"ProxyEnable", 1);
  // A loopback host is not enough to count as our own proxy: 7890 lies in neither candidate range,
  // so foreign is 1.
  setText(u"ProxyServer", u"127.0.0.1:7890");
  h.Register(nullptr);
  const std::string text = preflight();
  EXPECT_NE(text.find(R"("foreignSystemProxy":true,)"), std::string::npos) << text;
  EXPECT_NE(text.find("sysproxy enabled=1 server_set=1 pac_set=0 foreign=1"), std::string::npos) << text;

  // Written after Register and after a first call, so the second call has to read the registry
  // afresh. The host is unchanged, but 36502 is a candidate port and foreign turns false.
  setText(u"ProxyServer", u"127.0.0.1:36502");
  EXPECT_NE(preflight().find(R"("foreignSystemProxy":false,)"), std::string::npos);
}

TEST_F(QuickPreflightTest, LockingPolicyAndUnreadableProxy) {
  set(RegRoot::CurrentUser, kPanel, u"Proxy", 1);
  // A server text longer than any setting can be is not read as one.
  setText(u"ProxyServer", std::u16string(20000, u'a'));
  h.Register(nullptr);
  // The proxy is left out, not guessed: no "foreignSystemProxy" key.
  EXPECT_EQ(preflight(), std::string(R"({"policy":"policy_locked","portsExhausted":false,)") +
                             R"("detail":["policy=policy_locked per_user=absent restrict=1",")" + kFreePorts +
                             R"(","sysproxy=unreadable"]})");

  // A registry that opens no key leaves the policy unlocked and the proxy unread.
  h.fakes.registry->plan().failAlways("open", 5);
  // The Proxy value of 1 is still stored, yet restrict now reads absent: a policy that cannot be
  // opened does not count as a lock.
  EXPECT_EQ(preflight(), std::string(R"({"policy":"policy_ok","portsExhausted":false,)") +
                             R"("detail":["policy=policy_ok per_user=absent restrict=absent",")" + kFreePorts +
                             R"(","sysproxy=unreadable"]})");
}

// A port test that did not give one answer per port says so and leaves the
// exhaustion out of the reply.
TEST(QuickPreflight, APortListMismatchIsUnknown) {
  // Two ports with one answer cannot be paired up, so portsExhausted is dropped while the readable
  // proxy facts stay in the reply.
  vantor::host::QuickPreflightFacts facts;
  facts.ports = {36500, 36501};
  facts.free = {true};
  facts.sysproxyReadable = true;
  const vantor::host::QuickPreflightResult result = vantor::host::QuickPreflight(facts);
  EXPECT_FALSE(result.portsKnown);
  EXPECT_EQ(vantor::host::QuickPreflightJson(result),
            R"x({"policy":"policy_ok","foreignSystemProxy":false,"detail":["policy=policy_ok per_user=absent )x"
            R"x(restrict=absent","ports=unknown(probe list mismatch)","sysproxy enabled=0 server_set=0 pac_set=0 )x"
            R"x(foreign=0"]})x");
  // Two empty lists agree in length but must still read as unknown, or zero free ports out of zero
  // could pass for exhaustion.
  facts.ports.clear();
  facts.free.clear();
  EXPECT_NE(vantor::host::QuickPreflightJson(vantor::host::QuickPreflight(facts)).find("\"ports=unknown(probe list mismatch)\""),
            std::string::npos);
}

}  // namespace
