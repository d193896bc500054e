/*
 * Pins down rules of the OS layer that can be checked without touching real system settings: error
 * codes, typed registry values, folder lookup and the fakes that stand in for the services.
 * FakeHostServices bundles those fakes; ProxyOptions writes proxy settings through its
 * internetOptions and reads the result back from its registry, as the two share one store.
 * Failures are injected through a fake's plan(): failNext applies to one call, failAlways to the
 * calls that follow, and calls() counts them under the same operation name.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <cerrno>
#include <QTemporaryDir>

#include "host/os/fake/fake_host_services.h"
#include "host/os/linux/linux_system_info.h"
#include "host/os/linux/registry_internet_options.h"
#include "host/os/win_error.h"

using namespace vantor::os;

namespace {

TEST(Win32FromErrno, Table) {
  // Several errno values share a code, such as EACCES and EPERM with 5, so a code cannot be turned
  // back into its errno. ENOENT and ENOTDIR stay apart as 2 and 3.
  const std::vector<std::pair<int, std::uint32_t>> table = {
      {0, 0},          {ENOENT, 2},     {ENOTDIR, 3}, {EACCES, 5},    {EPERM, 5},  {EEXIST, 183},
      {EPIPE, 109},    {ECONNRESET, 109}, {ECANCELED, 995}, {EAGAIN, 231}, {EIO, 31}, {ENOSPC, 31},
  };
  for (auto [err, win] : table) EXPECT_EQ(Win32FromErrno(err), win) << err;
}

TEST(TimingPolicy, DefaultsAreTheProductValues) {
  const TimingPolicy t;
  EXPECT_EQ(t.pipeConnectMs, 3000);
  EXPECT_EQ(t.pipeFirstWriteMs, 5000);
  EXPECT_EQ(t.pipeCallMs, 8000);
  EXPECT_EQ(t.pipeStartCallMs, 160000);
  EXPECT_EQ(t.recancelMs, 250);
  EXPECT_EQ(t.probeMaxAgeMs, 3000);
  EXPECT_EQ(t.inspectBudgetMs, 4500);
  EXPECT_EQ(t.quickProbeStepMs, 200);
  EXPECT_EQ(t.quickReadinessLimitMs, 8000);
  EXPECT_EQ(t.stopWithEventMs, 5000);
  EXPECT_EQ(t.stopWithoutEventMs, 800);
  EXPECT_EQ(t.stopAfterTerminateMs, 3000);
  EXPECT_EQ(t.probeConnectMs, 1000);
  EXPECT_EQ(t.probeIoMs, 1000);
}

TEST(RegValue, TypedReads) {
  EXPECT_EQ(RegValue::Dword(0x01020304).bytes, (std::vector<std::uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(RegValue::Dword(7).AsDword(), 7u);
  RegValue big{kRegDwordBigEndian, {0, 0, 1, 2}};
  EXPECT_EQ(big.AsDword(), 0x0102u);
  // Text is kept as UTF-16, low byte first, with a closing NUL: U+00E9 gives E9 00 and then 00 00.
  EXPECT_EQ(RegValue::String(u"é").bytes, (std::vector<std::uint8_t>{0xE9, 0, 0, 0}));
  EXPECT_EQ(RegValue::String(u"1").AsDword(), std::nullopt);
  EXPECT_EQ(RegValue::Dword(1).AsString(), std::nullopt);
  // A DWORD needs its four bytes; with two the read gives nothing rather than a padded number.
  EXPECT_EQ((RegValue{kRegDword, {1, 2}}).AsDword(), std::nullopt);
  EXPECT_EQ(RegValue::String(u"x", kRegExpandSz).AsString(), u"x");
}

TEST(FakeRegistry, BehavesLikeTheRegistry) {
  FakeRegistry reg;
  const auto hkcu = RegRoot::CurrentUser;
  EXPECT_EQ(reg.OpenKey(hkcu, u"Software\\Vantor", RegAccess::Query, false), 2u);
  // Setting a value does not create its key, so this fails with 2 until the key is opened with the
  // create argument.
  EXPECT_EQ(reg.SetDword(hkcu, u"Software\\Vantor", u"KeepRunningOnClose", 1), 2u);
  ASSERT_EQ(reg.OpenKey(hkcu, u"Software\\Vantor", RegAccess::Set, true), 0u);
  // Creating the nested key has created its parent as well, and the lookup ignores case.
  EXPECT_EQ(reg.OpenKey(hkcu, u"SOFTWARE", RegAccess::Query, false), 0u);
  ASSERT_EQ(reg.SetString(hkcu, u"software\\vantor", u"Mode", u"1"), 0u);
  RegValue v;
  ASSERT_EQ(reg.QueryValue(hkcu, u"Software\\Vantor", u"MODE", &v), 0u);
  EXPECT_EQ(v.type, kRegSz);
  EXPECT_EQ(v.AsString(), u"1");
  EXPECT_EQ(reg.DeleteValue(hkcu, u"Software\\Vantor", u"Missing"), 2u);
  EXPECT_EQ(reg.QueryValue(RegRoot::LocalMachine, u"Software\\Vantor", u"Mode", &v), 2u);

  reg.plan().failNext("set", 5);
  EXPECT_EQ(reg.SetDword(hkcu, u"Software\\Vantor", u"Mode", 1), 5u);
  EXPECT_EQ(reg.SetDword(hkcu, u"Software\\Vantor", u"Mode", 1), 0u);
  // Four: the call on the missing key, SetString, the injected failure and the call after it.
  // Refused calls count, and both setters go by the name "set".
  EXPECT_EQ(reg.plan().calls("set"), 4);
}

class ProxyOptions : public ::testing::Test {
 protected:
  // A missing value is recorded as a test failure; a value that is no DWORD comes back as
  // 0xFFFFFFFF, which no test here expects.
  std::uint32_t dword(const char16_t* name) {
    RegValue v;
    EXPECT_EQ(fakes.registry->QueryValue(RegRoot::CurrentUser, kInternetSettingsKey, name, &v), 0u) << "missing";
    return v.AsDword().value_or(0xFFFFFFFF);
  }
  // Missing values and values that are not text both give nullopt, so a test can check for
  // absence.
  std::optional<std::u16string> text(const char16_t* name) {
    RegValue v;
    if (fakes.registry->QueryValue(RegRoot::CurrentUser, kInternetSettingsKey, name, &v) != 0) return std::nullopt;
    return v.AsString();
  }
  std::uint32_t lanFlags(std::uint32_t option = kPerConnFlags) {
    std::uint32_t flags = 0;
    EXPECT_EQ(fakes.internetOptions->QueryLanFlags(option, &flags), 0u);
    return flags;
  }

  FakeHostServices fakes;
};

TEST_F(ProxyOptions, LanWriteMirrorsIntoInternetSettings) {
  PerConnectionOptions on;
  on.flags = 3;
  on.server = u"127.0.0.1:36500";
  on.bypass = u"<local>";
  // The null entry name selects the LAN connection. Flags 3 and 1 differ in bit value 2, which
  // ends up as ProxyEnable 1 and 0.
  ASSERT_EQ(fakes.internetOptions->SetPerConnection(nullptr, on), 0u);
  EXPECT_EQ(dword(u"ProxyEnable"), 1u);
  EXPECT_EQ(text(u"ProxyServer"), u"127.0.0.1:36500");
  EXPECT_EQ(text(u"ProxyOverride"), u"<local>");
  EXPECT_EQ(lanFlags(), 3u);
  EXPECT_EQ(lanFlags(kPerConnFlagsUi), 3u);

  PerConnectionOptions off;
  off.flags = 1;
  ASSERT_EQ(fakes.internetOptions->SetPerConnection(nullptr, off), 0u);
  EXPECT_EQ(dword(u"ProxyEnable"), 0u);
  // Absent texts leave the earlier values alone.
  EXPECT_EQ(text(u"ProxyServer"), u"127.0.0.1:36500");
  EXPECT_EQ(fakes.internetOptions->inner().Stored(nullptr)->server, u"127.0.0.1:36500");
}

TEST_F(ProxyOptions, PresentEmptyAutoconfigRemovesIt) {
  PerConnectionOptions pac;
  pac.flags = 5;
  pac.autoconfigUrl = u"http://wpad/proxy.pac";
  ASSERT_EQ(fakes.internetOptions->SetPerConnection(nullptr, pac), 0u);
  EXPECT_EQ(text(u"AutoConfigURL"), u"http://wpad/proxy.pac");
  PerConnectionOptions clear;
  clear.flags = 1;
  // An empty URL that is present removes the value, whereas an absent one would leave it, as with
  // the server text above.
  clear.autoconfigUrl = u"";
  ASSERT_EQ(fakes.internetOptions->SetPerConnection(nullptr, clear), 0u);
  EXPECT_EQ(text(u"AutoConfigURL"), std::nullopt);
  // Clearing what is not there is fine too.
  ASSERT_EQ(fakes.internetOptions->SetPerConnection(nullptr, clear), 0u);
}

TEST_F(ProxyOptions, StickyPacComesBackAfterAClear) {
  fakes.internetOptions->setStickyPac(u"http://corp/pac");
  PerConnectionOptions clear;
  clear.flags = 3;
  clear.server = u"127.0.0.1:36500";
  clear.autoconfigUrl = u"";
  ASSERT_EQ(fakes.internetOptions->SetPerConnection(nullptr, clear), 0u);
  EXPECT_EQ(text(u"AutoConfigURL"), u"http://corp/pac");
  // The write carried flags 3, without the bit for a script URL; the restored value brings it
  // back.
  EXPECT_EQ(lanFlags() & kProxyTypeAutoProxyUrl, kProxyTypeAutoProxyUrl);
  // The restored URL is not counted as a write of its own.
  EXPECT_EQ(fakes.internetOptions->writes().size(), 1u);
}

TEST_F(ProxyOptions, DialUpEntriesDoNotTouchInternetSettings) {
  const std::u16string entry = u"公司 VPN";
  PerConnectionOptions on;
  on.flags = 3;
  on.server = u"127.0.0.1:36500";
  ASSERT_EQ(fakes.internetOptions->SetPerConnection(&entry, on), 0u);
  EXPECT_EQ(fakes.internetOptions->inner().Stored(&entry), on);
  EXPECT_EQ(text(u"ProxyServer"), std::nullopt);
}

TEST_F(ProxyOptions, FlagsDerivedFromValuesOthersLeft) {
  ASSERT_EQ(fakes.registry->OpenKey(RegRoot::CurrentUser, kInternetSettingsKey, RegAccess::Set, true), 0u);
  EXPECT_EQ(lanFlags(), 1u);
  ASSERT_EQ(fakes.registry->SetDword(RegRoot::CurrentUser, kInternetSettingsKey, u"ProxyEnable", 1), 0u);
  ASSERT_EQ(fakes.registry->SetString(RegRoot::CurrentUser, kInternetSettingsKey, u"AutoConfigURL", u"http://x"), 0u);
  // 1 is the answer with neither value present; ProxyEnable adds 2 and AutoConfigURL adds 4, which
  // makes 7.
  EXPECT_EQ(lanFlags(), 7u);
}

TEST_F(ProxyOptions, FakeCountsAndFailsOnDemand) {
  fakes.internetOptions->plan().failNext("set", 87);
  PerConnectionOptions on;
  EXPECT_EQ(fakes.internetOptions->SetPerConnection(nullptr, on), 87u);
  EXPECT_TRUE(fakes.internetOptions->writes().empty());
  fakes.internetOptions->plan().failAlways("notify_refresh", 12);
  EXPECT_EQ(fakes.internetOptions->NotifySettingsChanged(), 0u);
  EXPECT_EQ(fakes.internetOptions->NotifyRefresh(), 12u);
  EXPECT_EQ(fakes.internetOptions->NotifyRefresh(), 12u);
  EXPECT_EQ(fakes.internetOptions->plan().calls("notify_refresh"), 2);
  // A registry that refuses writes fails the LAN write with its error.
  fakes.registry->plan().failAlways("set", 5);
  // The injected failure above was used up by its one call, so this error comes from the registry
  // values the LAN write has to set.
  EXPECT_EQ(fakes.internetOptions->SetPerConnection(nullptr, on), 5u);
}

TEST(FakeRasPhonebook, AsksForALargerBuffer) {
  FakeRasPhonebook book;
  book.entries = {u"Dial A", u"VPN B", u"VPN C"};
  std::size_t needed = 0;
  std::vector<std::u16string> names;
  // Room for one entry is too little for three: the call gives 603 and the size needed, and leaves
  // the names empty. Callers ask again with that size.
  EXPECT_EQ(book.EnumEntries(RasPhonebook::kEntryBytes, &needed, &names), 603u);
  EXPECT_EQ(needed, 3 * RasPhonebook::kEntryBytes);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(book.EnumEntries(needed, &needed, &names), 0u);
  EXPECT_EQ(names, book.entries);
  book.plan().failNext("enum", 632);
  EXPECT_EQ(book.EnumEntries(needed, &needed, &names), 632u);

  AbsentRasPhonebook linux;
  EXPECT_FALSE(linux.Available());
}

TEST(FakeFileSystem, InjectsShortWritesAndFailedOpensAndRenames) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string base = dir.path().toStdString();
  FakeFileSystem fs;
  std::unique_ptr<File> file;
  fs.plan().failNext("open", 5);
  EXPECT_EQ(fs.Create(base + "/a.txt", true, &file), 5u);
  ASSERT_EQ(fs.Create(base + "/a.txt", true, &file), 0u);
  fs.setShortWrites(true);
  std::size_t written = 0;
  EXPECT_EQ(file->Write("abcdef", 6, &written), 0u);
  // A short write still returns 0 and here stores 3 of the 6 bytes, so callers have to compare the
  // count.
  EXPECT_EQ(written, 3u);
  file.reset();
  FileAttributes attrs;
  ASSERT_EQ(fs.Attributes(base + "/a.txt", &attrs), 0u);
  EXPECT_EQ(attrs.size, 3u);
  fs.plan().failNext("rename", 32);
  EXPECT_EQ(fs.RenameOver(base + "/a.txt", base + "/b.txt"), 32u);
  EXPECT_EQ(fs.RenameOver(base + "/a.txt", base + "/b.txt"), 0u);
}

TEST(KnownFolders, FromTheEnvironment) {
  auto env = std::make_shared<FakeEnvironment>();
  // The environment is shared and consulted on each call, so variables set later take effect
  // without a new object. LOCALAPPDATA goes before XDG_DATA_HOME, which goes before the folder
  // under HOME.
  XdgKnownFolders folders(env);
  EXPECT_EQ(folders.LocalAppData(), std::nullopt);
  env->vars["HOME"] = "/home/u";
  EXPECT_EQ(folders.LocalAppData(), "/home/u/.local/share");
  EXPECT_EQ(folders.Downloads(), "/home/u/Downloads");
  EXPECT_EQ(folders.ProgramData(), "/var/lib");
  env->vars["XDG_DATA_HOME"] = "/data";
  EXPECT_EQ(folders.LocalAppData(), "/data");
  env->vars["LOCALAPPDATA"] = "";
  EXPECT_EQ(folders.LocalAppData(), "/data");  // set but empty is no folder
  env->vars["LOCALAPPDATA"] = "/lad";
  EXPECT_EQ(folders.LocalAppData(), "/lad");
  env->vars["PROGRAMDATA"] = "/pd";
  env->vars["XDG_DOWNLOAD_DIR"] = "/dl";
  EXPECT_EQ(folders.ProgramData(), "/pd");
  EXPECT_EQ(folders.Downloads(), "/dl");
}

TEST(KnownFolders, DownloadsFromTheDesktopsUserDirs) {
  char pattern[] = "/tmp/vantor-userdirs-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  auto env = std::make_shared<FakeEnvironment>();
  env->vars["HOME"] = home;
  XdgKnownFolders folders(env);
  ::mkdir((home + "/.config").c_str(), 0700);
  const auto writeDirs = [&](const std::string& folder, const std::string& text) {
    std::ofstream(folder + "/user-dirs.dirs") << text;
  };
  // The comment line and the other entry have to be passed over, the leading blanks tolerated and
  // $HOME replaced.
  writeDirs(home + "/.config", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
  EXPECT_EQ(folders.Downloads(), home + "/下载");
  // An entry that names the home folder itself does not count as a download folder, so the default
  // under HOME applies.
  writeDirs(home + "/.config", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(folders.Downloads(), home + "/Downloads");
  // Nor does a path that is not absolute.
  writeDirs(home + "/.config", "XDG_DOWNLOAD_DIR=\"relative\"\n");
  EXPECT_EQ(folders.Downloads(), home + "/Downloads");
  // XDG_CONFIG_HOME replaces the .config folder under HOME, whose file still holds the relative
  // entry.
  env->vars["XDG_CONFIG_HOME"] = home;
  writeDirs(home, "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  EXPECT_EQ(folders.Downloads(), "/srv/dl");
  std::system(("rm -rf '" + home + "'").c_str());
}

TEST(FakeHostServices, BundlesTheFakesWithShortTimings) {
  FakeHostServices fakes;
  const HostServices s = fakes.services();
  EXPECT_EQ(s.registry, fakes.registry);
  EXPECT_EQ(s.internetOptions, fakes.internetOptions);
  EXPECT_EQ(s.tray, fakes.tray);
  EXPECT_LT(s.timing.pipeStartCallMs, TimingPolicy{}.pipeStartCallMs);
  const std::int64_t before = s.clock->NowMs();
  s.sleeper->SleepMs(200);
  // The sleeper and the clock are tied together: a sleep moves the clock by exactly its length, so
  // time in tests is predictable.
  EXPECT_EQ(s.clock->NowMs(), before + 200);
  EXPECT_EQ(fakes.sleeper->sleeps(), std::vector<std::int64_t>{200});
  s.tray->SetModel({true, "running", u"香港 01"});
  s.tray->SetStatusText(u"连接中", true);
  EXPECT_EQ(fakes.tray->models().back().node, u"香港 01");
  EXPECT_TRUE(fakes.tray->statusTexts().back().startInFlight);
}

}  // namespace
