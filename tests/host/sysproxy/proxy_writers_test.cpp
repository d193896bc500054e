/*
 * Exercises the writers that push proxy settings to the LAN record and the RAS entries, run
 * registry actions and send change notifications, all against the fake host services. Each test
 * plants entries or scripted failures, makes the call, then compares the returned bool, the detail
 * text and what the fakes stored. Writers append items to detail and do not clear it, so a test
 * that compares exact text has to start from an empty string.
 */
#include <gtest/gtest.h>

#include "host/os/fake/fake_host_services.h"
#include "host/sysproxy/proxy_settings.h"
#include "host/sysproxy/proxy_writers.h"

using namespace vantor::sysproxy;
using vantor::os::RegRoot;

namespace {

class WritersTest : public ::testing::Test {
 protected:
  // Null asks for the LAN record, a name for that RAS entry. Callers dereference the optional at
  // once, so ask only for connections that a test has written.
  std::optional<vantor::os::PerConnectionOptions> stored(const std::u16string* entry) {
    return fakes.internetOptions->inner().Stored(entry);
  }
  vantor::os::FakeHostServices fakes;
};

TEST_F(WritersTest, EmptyAutoconfigClearsLanAndEveryEntry) {
  fakes.rasPhonebook->entries = {u"Dial A", u"VPN B"};
  PerConnectionProxySettings pac;
  pac.flags = 5;
  pac.autoconfigUrl = "http://wpad/pac";
  std::string detail;
  ASSERT_TRUE(PerConnectionProxySettings::ApplyToAll(*fakes.internetOptions, *fakes.rasPhonebook, pac, detail));
  PerConnectionProxySettings clear;
  clear.flags = 1;
  // An empty string is a value to write and wipes the stored URL, which differs from leaving the
  // field unset as the last step of this test does.
  clear.autoconfigUrl = "";
  ASSERT_TRUE(PerConnectionProxySettings::ApplyToAll(*fakes.internetOptions, *fakes.rasPhonebook, clear, detail));
  EXPECT_EQ(detail, "");
  EXPECT_EQ(stored(nullptr)->autoconfigUrl, u"");
  for (const std::u16string& e : fakes.rasPhonebook->entries) {
    EXPECT_EQ(stored(&e)->autoconfigUrl, u"") << "entry";
    EXPECT_EQ(stored(&e)->flags, 1u);
  }
  // Without one, the URL is left alone.
  PerConnectionProxySettings keep;
  keep.flags = 5;
  keep.autoconfigUrl = "http://wpad/pac";
  ASSERT_TRUE(PerConnectionProxySettings::ApplyToAll(*fakes.internetOptions, *fakes.rasPhonebook, keep, detail));
  PerConnectionProxySettings other;
  other.flags = 5;
  ASSERT_TRUE(PerConnectionProxySettings::ApplyToAll(*fakes.internetOptions, *fakes.rasPhonebook, other, detail));
  EXPECT_EQ(stored(nullptr)->autoconfigUrl, u"http://wpad/pac");
}

TEST_F(WritersTest, GrowsTheEntryBufferOnceAndFlagsNonAsciiNames) {
  fakes.rasPhonebook->entries = {u"Dial A", u"公司 VPN", u"VPN C"};
  PerConnectionProxySettings on;
  on.flags = 3;
  on.server = "127.0.0.1:36500";
  std::string detail;
  ASSERT_TRUE(PerConnectionProxySettings::ApplyToAll(*fakes.internetOptions, *fakes.rasPhonebook, on, detail));
  EXPECT_EQ(detail, "op=ras_entry_non_ascii err=0");
  // Three entries take two enumerations, one that finds the buffer too small and one with the
  // grown buffer. The entry with the non-ASCII name is reported with err=0 but still written.
  EXPECT_EQ(fakes.rasPhonebook->plan().calls("enum"), 2);
  for (const std::u16string& e : fakes.rasPhonebook->entries) EXPECT_EQ(stored(&e)->server, u"127.0.0.1:36500");
  // One LAN write plus three entries.
  EXPECT_EQ(fakes.internetOptions->writes().size(), 4u);
}

TEST_F(WritersTest, RasProblemsAreOnlyItems) {
  fakes.rasPhonebook->entries = {u"A", u"B"};
  fakes.rasPhonebook->plan().failNext("enum", 632);
  PerConnectionProxySettings on;
  std::string detail;
  EXPECT_TRUE(PerConnectionProxySettings::ApplyToAll(*fakes.internetOptions, *fakes.rasPhonebook, on, detail));
  // The LAN write alone decides the result, so a failed enumeration leaves true and one item. An
  // absent phonebook, tried next, is normal and adds none.
  EXPECT_EQ(detail, "op=ras_enum err=632");

  detail.clear();
  fakes.rasPhonebook->available = false;
  EXPECT_TRUE(PerConnectionProxySettings::ApplyToAll(*fakes.internetOptions, *fakes.rasPhonebook, on, detail));
  EXPECT_EQ(detail, "");

  fakes.internetOptions->plan().failNext("set", 87);
  EXPECT_FALSE(PerConnectionProxySettings::ApplyToAll(*fakes.internetOptions, *fakes.rasPhonebook, on, detail));
  EXPECT_EQ(detail, "op=lan_apply err=87");
}

TEST_F(WritersTest, OneFailingEntryDoesNotStopTheOthers) {
  fakes.rasPhonebook->entries = {u"A", u"B", u"C"};
  PerConnectionProxySettings on;
  on.flags = 3;
  on.server = "127.0.0.1:36500";
  fakes.internetOptions->plan().failAfter("set", 1231, 2);  // LAN and A pass, B fails
  std::string detail;
  EXPECT_TRUE(PerConnectionProxySettings::ApplyToAll(*fakes.internetOptions, *fakes.rasPhonebook, on, detail));
  // Writes run LAN, A, B, C. The third fails, its error becomes an item, and the loop still
  // reaches C.
  EXPECT_EQ(detail, "op=ras_apply err=1231");
  const std::u16string c = u"C";
  EXPECT_EQ(stored(&c)->server, u"127.0.0.1:36500");
}

TEST_F(WritersTest, RegistryActions) {
  const auto hkcu = RegRoot::CurrentUser;
  std::string detail;
  EXPECT_TRUE(RegistryValueAction::ApplyAll(*fakes.registry, {}, detail));
  // An empty list returns before the key is opened.
  EXPECT_EQ(fakes.registry->plan().calls("open"), 0);

  const std::vector<RegistryValueAction> actions = {
      {"ProxyEnable", RegistryValueAction::SetDword, "", 1},
      {"ProxyServer", RegistryValueAction::SetString, "127.0.0.1:36500", 0},
      {"AutoConfigURL", RegistryValueAction::Delete, "", 0},
  };
  ASSERT_TRUE(RegistryValueAction::ApplyAll(*fakes.registry, actions, detail)) << detail;
  vantor::os::RegValue v;
  ASSERT_EQ(fakes.registry->QueryValue(hkcu, kInternetSettingsPath, u"ProxyServer", &v), 0u);
  EXPECT_EQ(v.AsString(), u"127.0.0.1:36500");

  // Deleting what is not there succeeds.
  ASSERT_TRUE(RegistryValueAction::ApplyAll(*fakes.registry, {{"AutoConfigURL", RegistryValueAction::Delete, "", 0}},
                                            detail));

  // The second of three fails: the first and third are done.
  const std::vector<RegistryValueAction> three = {
      {"ProxyEnable", RegistryValueAction::SetDword, "", 0},
      {"ProxyServer", RegistryValueAction::SetString, "10.0.0.1:80", 0},
      {"ProxyOverride", RegistryValueAction::SetString, "<local>", 0},
  };
  fakes.registry->plan().failAfter("set", 5, 1);
  detail.clear();
  EXPECT_FALSE(RegistryValueAction::ApplyAll(*fakes.registry, three, detail));
  EXPECT_EQ(detail, "op=reg_write err=5");
  ASSERT_EQ(fakes.registry->QueryValue(hkcu, kInternetSettingsPath, u"ProxyEnable", &v), 0u);
  EXPECT_EQ(v.AsDword(), 0u);
  ASSERT_EQ(fakes.registry->QueryValue(hkcu, kInternetSettingsPath, u"ProxyServer", &v), 0u);
  EXPECT_EQ(v.AsString(), u"127.0.0.1:36500");
  ASSERT_EQ(fakes.registry->QueryValue(hkcu, kInternetSettingsPath, u"ProxyOverride", &v), 0u);
  EXPECT_EQ(v.AsString(), u"<local>");

  detail.clear();
  // No system call failed here, so the unknown action 7 is reported with err=0.
  EXPECT_FALSE(RegistryValueAction::ApplyAll(*fakes.registry, {{"X", 7, "", 0}}, detail));
  EXPECT_EQ(detail, "op=unknown_key_action err=0");
  fakes.registry->plan().failNext("open", 5);
  detail.clear();
  EXPECT_FALSE(RegistryValueAction::ApplyAll(*fakes.registry, three, detail));
  // If the key cannot be opened, no action is tried and this is the only item.
  EXPECT_EQ(detail, "op=open_internet_settings err=5");
}

TEST_F(WritersTest, Notifications) {
  std::string detail;
  EXPECT_TRUE(NotifyProxySettingsChanged(*fakes.internetOptions, detail));
  fakes.internetOptions->plan().failNext("notify_changed", 12);
  fakes.internetOptions->plan().failNext("notify_refresh", 13);
  EXPECT_FALSE(NotifyProxySettingsChanged(*fakes.internetOptions, detail));
  EXPECT_FALSE(NotifyRefresh(*fakes.internetOptions, detail));
  // The earlier success left detail empty, and the second failure is joined to the first with a
  // space.
  EXPECT_EQ(detail, "op=notify_changed err=12 op=notify_refresh err=13");
}

}  // namespace
