/*
 * Pins how running processes and the system proxy are turned into report lines that name the owner
 * of a local proxy. The table tests cover the name lookup, the next ones feed hand-made processes
 * and proxy views to Lines, and the fixture drives Run, which gathers the same inputs from fakes.
 * A report lists process lines first, then pac, then sysproxy, and ends with one verdict. Names
 * and paths are normalised for comparison, while the lines keep the spelling that came in.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "host/netprobe/local_proxy_owner_scan.h"
#include "host/os/fake/fake_host_services.h"
#include "host/os/internet_options.h"
#include "host/sysproxy/fast_mode_ports.h"

using namespace vantor;
using namespace vantor::netprobe;
namespace Scan = vantor::netprobe::LocalProxyOwnerScan;

namespace {

using Lines = std::vector<std::string>;

std::string upper(std::string_view text) {
  std::string u(text);
  std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return u;
}

// The candidate ports are passed along even without a proxy, because they decide which loopback
// ports count as ours.
SystemProxyView noProxy() { return {false, "", "", sysproxy::FastModePorts::Candidates()}; }

SystemProxyView proxyView(bool enabled, std::string server, std::string pac = "") {
  SystemProxyView v = noProxy();
  v.enabled = enabled;
  v.server = std::move(server);
  v.pac = std::move(pac);
  return v;
}

// The second folder is constant, so a kernel below it is ours whichever host folder a test picks.
OwnProgramSet installedAt(std::string hostDir) {
  OwnProgramSet own;
  own.installDirs = {std::move(hostDir), "C:\\ProgramData\\Vantor\\bin"};
  return own;
}

// Row numbers here are one-based: index 12 is pushed as 13. Inserting or removing a row calls for
// a new loop bound here and in the next test, and shifts the numbers after it.
TEST(KnownProxyPrograms, EqualsRowsAreTheFixedOnes) {
  std::vector<int> equalsRows;
  for (int i = 0; i < 53; ++i) {
    if (kKnownProxyPrograms[i].exact) equalsRows.push_back(i + 1);
  }
  EXPECT_EQ(equalsRows, (std::vector<int>{13, 27, 33, 40, 41, 49, 50, 51}));
}

// Catches a row hidden by an earlier one: its needle must still lead to its own display name. An
// earlier row may match first only if it carries the same name.
TEST(KnownProxyPrograms, EveryRowIsReachedByItsOwnNeedle) {
  for (int i = 0; i < 53; ++i) {
    const KnownProxyProgram& row = kKnownProxyPrograms[i];
    SCOPED_TRACE("row " + std::to_string(i + 1) + (row.exact ? " equals" : " contains"));
    const std::string display(row.displayName);
    // Folder, upper case and extension are added so that NormalizeName has to undo all three
    // before the lookup.
    EXPECT_EQ(Scan::LookupKnownProgram(Scan::NormalizeName("C:\\Apps\\" + upper(row.needle) + ".EXE")), display);
    if (row.exact) {
      // An equals row must not match with text before or after the needle. The check excludes its
      // display name instead of expecting an empty answer, since another row may still fit the
      // longer text.
      EXPECT_NE(Scan::LookupKnownProgram("x" + std::string(row.needle)), display);
      EXPECT_NE(Scan::LookupKnownProgram(std::string(row.needle) + "-helper"), display);
    } else {
      EXPECT_EQ(Scan::LookupKnownProgram("x" + std::string(row.needle) + "-helper"), display);
    }
  }
  EXPECT_EQ(Scan::LookupKnownProgram("explorer"), "");
  EXPECT_EQ(Scan::LookupKnownProgram(""), "");
}

// The lookup stops at the first row that fits, so narrow needles have to stand above broad ones.
// Moving a broad row up could rename a program that both match.
TEST(KnownProxyPrograms, FirstMatchingRowWins) {
  struct Case {
    const char* file;
    const char* owner;
  };
  const Case cases[] = {
      {"Sparkle.exe", "Sparkle"},          // row 13, equals
      {"sparkle-helper.exe", ""},          // row 13 needs equality, 14 and 15 do not occur
      {"sparkle-service.exe", "Sparkle"},  // row 14
      {"clash-verge.exe", "Clash Verge"},  // row 5 before row 20
      {"clash-meta.exe", "Clash Meta"},    // row 18 before row 20
      {"xray.exe", "Xray"},                // row 33
      {"xray-core.exe", "Xray"},           // misses row 33, takes row 34
      {"xray-plugin.exe", ""},             // neither
      {"v2rayN.exe", "v2rayN"},            // row 30 before row 32
      {"PellamorHelper.exe", "Pellamor"},  // row 1
  };
  for (const Case& c : cases) EXPECT_EQ(Scan::LookupKnownProgram(Scan::NormalizeName(c.file)), c.owner) << c.file;
}

// NormalizeName keeps what follows the last slash of either kind, lowers ASCII letters only and
// removes one .exe, unless that would leave nothing. So tool.exe.exe becomes tool.exe, and the
// capital Ä stays as it is.
TEST(LocalProxyOwnerScan, NamesAndPathsAreNormalised) {
  const std::pair<const char*, const char*> names[] = {
      {"C:\\Program Files\\Vantor\\Vantor.EXE", "vantor"},
      {"/opt/x/Clash-Verge.exe", "clash-verge"},
      {".exe", ".exe"},
      {"a.exe", "a"},
      {"tool.exe.exe", "tool.exe"},
      {"vantor-core", "vantor-core"},
      {"dir\\", ""},
      {"ÄPFEL.EXE", "Äpfel"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(Scan::NormalizeName(in), out) << in;
  // Trailing separators go as well, so a folder compares equal however it was written.
  EXPECT_EQ(Scan::NormalizePath("C:/Program Files/Vantor\\\\"), "c:\\program files\\vantor");
  EXPECT_TRUE(Scan::IsKernelName("vantor-core"));
  EXPECT_TRUE(Scan::IsKernelName("orvo-core"));
  // IsKernelName expects a name that is already normalised, hence the refusal of one that still
  // has its extension.
  EXPECT_FALSE(Scan::IsKernelName("vantor-core.exe"));
  EXPECT_FALSE(Scan::IsKernelName("vantor"));
}

// A match needs the folder, a separator and something more. That keeps C:\Apple out of C:\App, and
// the folder itself does not count, with or without a trailing slash.
TEST(LocalProxyOwnerScan, UnderADirectoryMeansStrictlyBelowIt) {
  const std::vector<std::string> dirs = {"C:\\App"};
  EXPECT_TRUE(Scan::IsUnderAnyDirectory("c:/app/x.exe", dirs));
  EXPECT_TRUE(Scan::IsUnderAnyDirectory("C:\\APP\\a", dirs));
  EXPECT_FALSE(Scan::IsUnderAnyDirectory("C:\\App", dirs));
  EXPECT_FALSE(Scan::IsUnderAnyDirectory("C:\\App\\", dirs));
  EXPECT_FALSE(Scan::IsUnderAnyDirectory("C:\\Apple\\x.exe", dirs));
  EXPECT_FALSE(Scan::IsUnderAnyDirectory("", dirs));
  // An empty folder entry must match nothing; as a plain prefix it would take in any path that
  // begins with a separator.
  EXPECT_FALSE(Scan::IsUnderAnyDirectory("\\x.exe", {""}));
  EXPECT_TRUE(Scan::IsUnderAnyDirectory("/opt/vantor/bin/vantor-core", {"/nowhere", "/opt/vantor/bin/"}));
}

TEST(LocalProxyOwnerScan, NothingOfInterestGivesOnlyTheVerdict) {
  const OwnProgramSet own = installedAt("C:\\Vantor");
  EXPECT_EQ(Scan::Lines(noProxy(), {}, own), Lines{"verdict:none"});
  // The nameless entry must pass through without a line of its own.
  EXPECT_EQ(Scan::Lines(noProxy(), {{"explorer.exe", "", ""}, {"chrome.exe", "", "explorer.exe"}, {"", "", ""}}, own),
            Lines{"verdict:none"});
}

// The verdict names an owner once, in order of first appearance: two processes belong to Clash
// Verge, yet it stands there a single time.
TEST(LocalProxyOwnerScan, ProcessLinesAndVerdictNames) {
  const OwnProgramSet own = installedAt("C:\\Vantor");
  EXPECT_EQ(Scan::Lines(noProxy(),
                        {{"clash-verge.exe", "C:\\CV\\clash-verge.exe", "explorer.exe"},
                         {"verge-mihomo.exe", "C:\\CV\\verge-mihomo.exe", "clash-verge.exe"},
                         {"v2rayN.exe", "", ""},
                         {"Sparkle.exe", "", ""}},
                        own),
            (Lines{"process:clash-verge.exe -> Clash Verge", "process:verge-mihomo.exe -> Clash Verge",
                   "process:v2rayN.exe -> v2rayN", "process:Sparkle.exe -> Sparkle",
                   "verdict:Clash Verge,v2rayN,Sparkle"}));
}

// A kernel name alone does not prove whose kernel it is. If the path is known, it must lie in an
// install folder; if not, the parent's name decides. A kernel that is not ours gets a line, with
// an owner recognised from the path or the parent, or else a question mark, which adds nothing to
// the verdict.
TEST(LocalProxyOwnerScan, OurKernelAndItsLookAlikes) {
  const OwnProgramSet own = installedAt("C:\\Program Files\\Vantor");
  struct Case {
    RunningProcess process;
    Lines lines;
  };
  const Case cases[] = {
      {{"vantor-core.exe", "C:\\Program Files\\Vantor\\vantor-core.exe", "Vantor.exe"}, {"verdict:none"}},
      {{"vantor-core.exe", "c:/programdata/vantor/bin/vantor-core.exe", "svchost.exe"}, {"verdict:none"}},
      {{"vantor-core.exe", "", "Vantor.exe"}, {"verdict:none"}},
      {{"orvo-core.exe", "", "VantorHelper.exe"}, {"verdict:none"}},
      {{"vantor-core.exe", "", "explorer.exe"},
       {"process:vantor-core.exe (parent=explorer.exe, path unknown) -> ?", "verdict:none"}},
      {{"vantor-core.exe", "", ""}, {"process:vantor-core.exe (parent=?, path unknown) -> ?", "verdict:none"}},
      // A known path decides alone, even under a parent of ours.
      {{"vantor-core.exe", "D:\\Tools\\vantor-core.exe", "Vantor.exe"},
       {"process:vantor-core.exe (parent=Vantor.exe) -> ?", "verdict:none"}},
      {{"orvo-core.exe", "D:\\Pellamor\\core\\orvo-core.exe", "launcher.exe"},
       {"process:orvo-core.exe (parent=launcher.exe) -> Pellamor", "verdict:Pellamor"}},
      {{"orvo-core.exe", "", "PellamorHelper.exe"},
       {"process:orvo-core.exe (parent=PellamorHelper.exe, path unknown) -> Pellamor", "verdict:Pellamor"}},
      {{"vantor-core.exe", "D:\\Quillet\\vantor-core.exe", ""},
       {"process:vantor-core.exe (parent=?) -> Quillet", "verdict:Quillet"}},
      // Our own program names elsewhere are no known program.
      {{"Vantor.exe", "D:\\Other\\Vantor.exe", ""}, {"verdict:none"}},
      // Another proxy program in our folder is still that program.
      {{"clash-verge.exe", "C:\\Program Files\\Vantor\\clash-verge.exe", "explorer.exe"},
       {"process:clash-verge.exe -> Clash Verge", "verdict:Clash Verge"}},
      {{"VantorHelper.exe", "C:\\Program Files\\Vantor\\VantorHelper.exe", "services.exe"}, {"verdict:none"}},
  };
  // One process per scan, so a verdict cannot come from another case's program.
  for (const Case& c : cases) {
    EXPECT_EQ(Scan::Lines(noProxy(), {c.process}, own), c.lines) << c.process.name << " " << c.process.imagePath;
  }
}

// Installed beside other programs, as in /usr/bin: the folder is shared.
TEST(LocalProxyOwnerScan, ASharedFolderMakesNoForeignProgramOurs) {
  // The program vantor gets no line because its name is no known proxy, and vantor-core gets none
  // because its path lies below /usr/bin. The folder excuses only kernel names, so the other two
  // are reported.
  const OwnProgramSet own = installedAt("/usr/bin");
  EXPECT_EQ(Scan::Lines(noProxy(),
                        {{"vantor", "/usr/bin/vantor", "systemd"},
                         {"vantor-core", "/usr/bin/vantor-core", "vantor"},
                         {"clash-verge", "/usr/bin/clash-verge", "systemd"},
                         {"verge-mihomo", "/usr/bin/verge-mihomo", "clash-verge"}},
                        own),
            (Lines{"process:clash-verge -> Clash Verge", "process:verge-mihomo -> Clash Verge", "verdict:Clash Verge"}));
}

// A server is reported only if the proxy is enabled and it points to loopback on a port outside
// our candidates. 36500 and 36501 are candidates, 7890 is not. In a list of several servers one
// foreign entry is enough for the whole string to be reported.
TEST(LocalProxyOwnerScan, SystemProxyLines) {
  const OwnProgramSet own = installedAt("C:\\Vantor");
  struct Case {
    SystemProxyView view;
    Lines lines;
  };
  // A loopback PAC address is reported even on port 36500 and with the proxy switched off; the
  // own-port exception holds for servers only.
  const Case cases[] = {
      {proxyView(true, "127.0.0.1:7890"), {"sysproxy:127.0.0.1:7890", "verdict:unknown-local-proxy"}},
      {proxyView(true, "127.0.0.1:36500"), {"verdict:none"}},
      {proxyView(true, "http=127.0.0.1:36500;https=localhost:7890"),
       {"sysproxy:http=127.0.0.1:36500;https=localhost:7890", "verdict:unknown-local-proxy"}},
      {proxyView(false, "127.0.0.1:7890"), {"verdict:none"}},
      {proxyView(true, "10.0.0.2:8080"), {"verdict:none"}},
      {proxyView(false, "", "http://127.0.0.1:7890/proxy.pac"),
       {"pac:http://127.0.0.1:7890/proxy.pac", "verdict:unknown-local-proxy"}},
      {proxyView(false, "", "http://127.0.0.1:36500/pac"), {"pac:http://127.0.0.1:36500/pac", "verdict:unknown-local-proxy"}},
      {proxyView(false, "", "https://pac.example.com/p.pac"), {"verdict:none"}},
      // An own-port server next to a loopback PAC is listed too.
      {proxyView(true, "127.0.0.1:36501", "http://localhost/p.pac"),
       {"pac:http://localhost/p.pac", "sysproxy:127.0.0.1:36501", "verdict:unknown-local-proxy"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan::Lines(c.view, {}, own), c.lines) << c.view.server << c.view.pac;

  // A recognised process takes the place of unknown-local-proxy in the verdict, while the sysproxy
  // line stays.
  EXPECT_EQ(Scan::Lines(proxyView(true, "127.0.0.1:7890"), {{"clash-verge.exe", "", ""}}, own),
            (Lines{"process:clash-verge.exe -> Clash Verge", "sysproxy:127.0.0.1:7890", "verdict:Clash Verge"}));
}

// The scan over the fakes: the proxy from the registry, the processes from
// the table, the install folders from the host's own path.
class LocalProxyOwnerRun : public ::testing::Test {
 protected:
  // Run derives the install folders from these two paths, so kernels below them are ours.
  void SetUp() override {
    fakes.selfInfo->executablePath = "C:\\Program Files\\Vantor\\Vantor.exe";
    fakes.knownFolders->programData = "C:\\ProgramData";
  }
  // The assertion ends only this helper; the calling test goes on, though marked as failed.
  void setProxy(std::u16string server) {
    os::PerConnectionOptions proxy;
    proxy.flags = os::kProxyTypeDirect | os::kProxyTypeProxy;
    proxy.server = std::move(server);
    ASSERT_EQ(fakes.internetOptions->SetPerConnection(nullptr, proxy), 0u);
  }
  Lines run() {
    return Scan::Run(sysproxy::FastModePorts::Candidates(), *fakes.registry, *fakes.internetOptions,
                     *fakes.processList, *fakes.selfInfo, *fakes.knownFolders);
  }
  os::FakeHostServices fakes;
};

// Parents are looked up by pid in the same snapshot. An id that is absent, or equal to the
// process's own, gives a question mark, so 301 and 302 end up with the same line.
TEST_F(LocalProxyOwnerRun, ReadsProcessesParentsAndPathsOfInterest) {
  auto& list = *fakes.processList;
  list.add(4, 0, "System");
  list.add(100, 4, "explorer.exe", "C:\\Windows\\explorer.exe");
  list.add(200, 100, "Vantor.exe", "C:\\Program Files\\Vantor\\Vantor.exe");
  list.add(201, 200, "vantor-core.exe", "C:\\Program Files\\Vantor\\vantor-core.exe");
  list.add(300, 100, "vantor-core.exe");  // path unreadable
  list.add(301, 999, "orvo-core.exe");    // parent gone
  list.add(302, 302, "orvo-core.exe");    // its own parent
  list.add(400, 100, "");                 // no name: not listed at all
  list.add(401, 400, "verge-mihomo.exe", "C:\\CV\\verge-mihomo.exe");
  list.add(500, 100, "notepad.exe", "C:\\Windows\\notepad.exe");
  EXPECT_EQ(run(), (Lines{"process:vantor-core.exe (parent=explorer.exe, path unknown) -> ?",
                          "process:orvo-core.exe (parent=?, path unknown) -> ?",
                          "process:orvo-core.exe (parent=?, path unknown) -> ?",
                          "process:verge-mihomo.exe -> Clash Verge",
                          "verdict:Clash Verge"}));
  // Paths only for names worth one.
  EXPECT_EQ(list.pathQueries(), (std::vector<std::uint32_t>{200, 201, 300, 301, 302, 401}));
}

// The separators are mixed because the ProgramData part is extended with forward slashes.
// Comparisons still work, since paths are normalised first.
TEST_F(LocalProxyOwnerRun, OwnInstallFolders) {
  EXPECT_EQ(Scan::OwnInstallDirs(*fakes.selfInfo, *fakes.knownFolders),
            (std::vector<std::string>{"C:\\Program Files\\Vantor", "C:\\ProgramData/Vantor/bin"}));
  fakes.selfInfo->executablePath = std::nullopt;
  EXPECT_EQ(Scan::OwnInstallDirs(*fakes.selfInfo, *fakes.knownFolders),
            (std::vector<std::string>{"C:\\ProgramData/Vantor/bin"}));
  // A bare file name has no folder part, so it must add no entry at all.
  fakes.selfInfo->executablePath = "vantor";
  fakes.knownFolders->programData = std::nullopt;
  EXPECT_TRUE(Scan::OwnInstallDirs(*fakes.selfInfo, *fakes.knownFolders).empty());

  // The kernel under ProgramData is ours as well.
  fakes.selfInfo->executablePath = "C:\\Program Files\\Vantor\\Vantor.exe";
  fakes.knownFolders->programData = "C:\\ProgramData";
  fakes.processList->add(10, 0, "vantor-core.exe", "C:\\ProgramData\\Vantor\\bin\\vantor-core.exe");
  EXPECT_EQ(run(), Lines{"verdict:none"});
}

// Failures are added one after another and stay in force, so each report has less to go on than
// the one before.
TEST_F(LocalProxyOwnerRun, WhatCannotBeReadIsLeftOut) {
  setProxy(u"127.0.0.1:7890");
  fakes.processList->add(1, 0, "clash-verge.exe", "C:\\CV\\clash-verge.exe");
  fakes.processList->add(2, 0, "vantor-core.exe", "D:\\x\\vantor-core.exe");
  fakes.processList->plan().failAlways("imagePath", 5);
  // Clash Verge is known by name and needs no path. The kernel falls back to its parent, and as
  // pid 0 is not in the table, that is unknown too.
  EXPECT_EQ(run(), (Lines{"process:clash-verge.exe -> Clash Verge",
                          "process:vantor-core.exe (parent=?, path unknown) -> ?", "sysproxy:127.0.0.1:7890",
                          "verdict:Clash Verge"}));

  // Without a process list the proxy is still read, but no name is left for its owner.
  fakes.processList->plan().failAlways("snapshot", 31);
  EXPECT_EQ(run(), (Lines{"sysproxy:127.0.0.1:7890", "verdict:unknown-local-proxy"}));

  // With registry reads failing as well, the proxy set above drops out of the report, so the
  // verdict turns to none.
  fakes.registry->plan().failAlways("open", 5);
  fakes.registry->plan().failAlways("query", 5);
  EXPECT_EQ(run(), Lines{"verdict:none"});
}

}  // namespace
