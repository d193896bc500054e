/*
 * Covers one autostart entry from three sides: the pure functions on plain strings, AutostartEntry
 * over a fake file, and the same class over a real desktop file. The fake exposes its stored
 * command, its state, its write and remove counts and settable errors, so a test can check both
 * the answer and whether storage was touched. The desktop-file tests work in a temporary folder
 * and look at the raw bytes as well as at what Read gives back. The last test plants other things
 * at the entry's name and at a neighbouring name, and expects Read and Write to return without
 * touching what lies behind them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/os/fake/fake_autostart_file.h"
#include "host/os/linux/xdg_autostart_file.h"
#include "host/shell/autostart_entry.h"
#include "host/shell/launch_arguments.h"
#include "support/planted_path.h"

using vantor::host::AutostartAction;
using vantor::host::AutostartEntry;
using vantor::host::AutostartPathRule;
using vantor::os::FakeAutostartFile;
using vantor::os::XdgAutostartFile;
using vantor::test::Planted;
using vantor::test::PlantedPath;
using vantor::test::returnsWithin;

namespace {

const std::string kExe = R"(C:\Program Files\Vantor\Vantor.exe)";
// The full text a successful Set(true) must leave behind. The quotes matter because kExe contains
// a space, which would otherwise end the program part.
const std::string kStart = "\"" + kExe + "\" --tray";

// Members are initialised in declaration order, so file has to stand before entry, which is built
// from it. Both share the one fake, so a test can change the stored value behind the entry and
// read the counters afterwards.
struct WindowsEntry {
  std::shared_ptr<FakeAutostartFile> file = std::make_shared<FakeAutostartFile>();
  AutostartEntry entry{file, kExe, AutostartPathRule::Folded};
};

TEST(AutostartEntryTest, ProgramOfCommandLines) {
  // After leading blanks, an opening quote makes the program run to the closing quote, or to the
  // end when there is none. Without a quote the first space ends it, so C:\A B\v.exe --tray gives
  // C:\A. A tab does not end an unquoted program, yet a value of nothing but spaces and tabs gives
  // an empty one.
  const std::pair<std::string, std::string> cases[] = {
      {"  \"C:\\A B\\v.exe\" --tray", "C:\\A B\\v.exe"},
      {"\"C:\\A B\\v.exe", "C:\\A B\\v.exe"},
      {"C:\\A B\\v.exe --tray", "C:\\A"},
      {"C:\\v.exe\t--tray", "C:\\v.exe\t--tray"},
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& [command, program] : cases) EXPECT_EQ(AutostartEntry::ProgramOf(command), program) << command;
  EXPECT_EQ(AutostartEntry::StartCommand(kExe), kStart);
  // An empty path gives an empty command, not a pair of empty quotes followed by --tray.
  EXPECT_EQ(AutostartEntry::StartCommand(""), "");
}

TEST(AutostartEntryTest, MatchFoldsTheWindowsWayOrComparesExactly) {
  struct Case {
    std::string value;
    AutostartPathRule rule;
    bool names;
  };
  // Folded ignores letter case and the direction of slashes, and the arguments take no part: the
  // first row matches without --tray. The unquoted row fails because its program part stops at
  // C:\Program. The same lower-case value that matches under Folded fails under Exact.
  const Case cases[] = {
      {R"("c:\program files\vantor\vantor.exe")", AutostartPathRule::Folded, true},
      {R"("C:/Program Files/Vantor/Vantor.exe" --tray)", AutostartPathRule::Folded, true},
      {R"("D:\Other\Vantor.exe" --tray)", AutostartPathRule::Folded, false},
      {R"(C:\Program Files\Vantor\Vantor.exe --tray)", AutostartPathRule::Folded, false},
      {"", AutostartPathRule::Folded, false},
      {R"("c:\program files\vantor\vantor.exe")", AutostartPathRule::Exact, false},
      {kStart, AutostartPathRule::Exact, true},
  };
  for (const Case& c : cases) EXPECT_EQ(AutostartEntry::NamesProgram(c.value, kExe, c.rule), c.names) << c.value;
  EXPECT_FALSE(AutostartEntry::NamesProgram(kStart, "", AutostartPathRule::Folded));
}

TEST(AutostartEntryTest, PlanningTheChange) {
  const std::string exact = kStart;
  const std::string other = R"("D:\Vantor.exe" --tray)";
  // Turning off deletes an entry even when it names another program; a null pointer stands for no
  // entry, so there is nothing to delete.
  EXPECT_EQ(AutostartEntry::Plan(false, &other, kExe), AutostartAction::Delete);
  EXPECT_EQ(AutostartEntry::Plan(false, nullptr, kExe), AutostartAction::None);
  // Without an executable path there is no command to write, so the plan is None although the
  // entry was asked for.
  EXPECT_EQ(AutostartEntry::Plan(true, nullptr, ""), AutostartAction::None);
  // Here the whole command text is compared, not just the program it names.
  EXPECT_EQ(AutostartEntry::Plan(true, &exact, kExe), AutostartAction::None);
  EXPECT_EQ(AutostartEntry::Plan(true, &other, kExe), AutostartAction::Write);
}

TEST(AutostartEntryTest, ThisProgramInAnotherFormIsEnabledAndTurningOnRewritesIt) {
  // Both values name kExe once folded but differ from kStart as text. IsEnabled is therefore true
  // while the first Set(true) still writes; the second finds the exact text and leaves the count
  // at 1.
  for (const std::string value : {R"("c:\program files\vantor\vantor.exe")", R"("C:/Program Files/Vantor/Vantor.exe" --tray)"}) {
    WindowsEntry w;
    w.file->set(value);
    EXPECT_TRUE(w.entry.IsEnabled()) << value;
    EXPECT_TRUE(w.entry.Set(true));
    EXPECT_EQ(w.file->command, kStart);
    EXPECT_EQ(w.file->writes, 1);
    EXPECT_TRUE(w.entry.Set(true));
    EXPECT_EQ(w.file->writes, 1);
  }
}

TEST(AutostartEntryTest, AnotherCopyIsNotEnabledIsOverwrittenAndDeleted) {
  WindowsEntry w;
  w.file->set(R"("D:\Portable\Vantor.exe" --tray)");
  EXPECT_FALSE(w.entry.IsEnabled());
  EXPECT_TRUE(w.entry.Set(true));
  EXPECT_EQ(w.file->command, kStart);

  // The entry has to be planted again, since the Set(true) above replaced it with this program's
  // command.
  w.file->set(R"("D:\Portable\Vantor.exe" --tray)");
  EXPECT_TRUE(w.entry.Set(false));
  EXPECT_EQ(w.file->state, FakeAutostartFile::State::Absent);
}

TEST(AutostartEntryTest, OffWithoutAnEntryTouchesNothing) {
  WindowsEntry w;
  // Off is already the state asked for, so this succeeds without a call to the file's remove.
  EXPECT_TRUE(w.entry.Set(false));
  EXPECT_EQ(w.file->removes, 0);
  EXPECT_EQ(w.file->writes, 0);
}

TEST(AutostartEntryTest, UnreadableEntryReadsAsAbsent) {
  WindowsEntry w;
  // An entry that cannot be read counts as none: turning off reports success and leaves it in
  // place, while turning on writes over it.
  w.file->state = FakeAutostartFile::State::Unreadable;
  EXPECT_FALSE(w.entry.IsEnabled());
  EXPECT_TRUE(w.entry.Set(false));
  EXPECT_EQ(w.file->state, FakeAutostartFile::State::Unreadable);
  EXPECT_EQ(w.file->removes, 0);
  EXPECT_TRUE(w.entry.Set(true));
  EXPECT_EQ(w.file->command, kStart);
}

TEST(AutostartEntryTest, EmptyValueIsPresentAndNotThisProgram) {
  WindowsEntry w;
  // An empty string is a stored value, unlike a missing entry, so turning off has something to
  // remove and the count becomes 1.
  w.file->set("");
  EXPECT_FALSE(w.entry.IsEnabled());
  EXPECT_TRUE(w.entry.Set(false));
  EXPECT_EQ(w.file->removes, 1);
}

TEST(AutostartEntryTest, FailuresAndAnUnknownExecutable) {
  WindowsEntry w;
  w.file->writeError = 5;
  EXPECT_FALSE(w.entry.Set(true));
  // Puts an entry in place so that Set(false) really tries a removal; with nothing stored it would
  // succeed before reaching removeError.
  w.file->set(kStart);
  w.file->removeError = 5;
  EXPECT_FALSE(w.entry.Set(false));

  auto file = std::make_shared<FakeAutostartFile>();
  AutostartEntry noPath(file, "", AutostartPathRule::Folded);
  // Fails without a write being tried, as the count below shows. Turning off needs no path and
  // still succeeds.
  EXPECT_FALSE(noPath.Set(true));
  EXPECT_TRUE(noPath.Set(false));
  EXPECT_EQ(file->writes, 0);
}

TEST(AutostartEntryTest, TrayFlagHelpers) {
  // The flag stands twice to show that each occurrence is dropped. The comparison is exact, so
  // neither --TRAY nor -tray counts as the flag.
  const std::vector<std::string> arguments = {"--tray", "x", "--tray"};
  EXPECT_TRUE(vantor::host::HasTrayFlag(arguments));
  EXPECT_EQ(vantor::host::WithoutTrayFlag(arguments), std::vector<std::string>{"x"});
  EXPECT_FALSE(vantor::host::HasTrayFlag({"--TRAY", "-tray"}));
  EXPECT_EQ(vantor::host::WithoutTrayFlag({"--TRAY"}), std::vector<std::string>{"--TRAY"});
}

// A fresh autostart folder under the test's own temporary folder.
class XdgAutostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so this must be a writable array and is copied
    // to m_root only after the call.
    char pattern[] = "/tmp/vantor-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    // Named but not created, so a test that starts with Set(true) also proves that the write makes
    // the missing folders.
    m_folder = m_root + "/config/autostart";
  }
  void TearDown() override { std::system(("rm -rf '" + m_root + "'").c_str()); }
  // The results of mkdir are ignored because a later call in the same test finds both folders
  // there. Opening the stream cuts off the earlier content.
  void writeRaw(const std::string& content) {
    ::mkdir((m_root + "/config").c_str(), 0700);
    ::mkdir(m_folder.c_str(), 0700);
    std::ofstream(m_folder + "/vantor.desktop") << content;
  }
  // Gives the bytes on disk without the parsing that Read does; a missing file gives an empty
  // string.
  std::string readRaw() {
    std::ifstream in(m_folder + "/vantor.desktop");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string m_root;
  std::string m_folder;
};

TEST_F(XdgAutostart, RoundTripsAnAwkwardExecutablePath) {
  // Holds a space and each character the Exec line has to escape: quote, dollar, backtick,
  // backslash and percent.
  const std::string exe = m_root + "/my dir/a\"b$c`d\\e%f";
  auto file = std::make_shared<XdgAutostartFile>(m_folder);
  AutostartEntry entry(file, exe);
  EXPECT_FALSE(entry.IsEnabled());
  ASSERT_TRUE(entry.Set(true));
  std::string command;
  ASSERT_TRUE(file->Read(&command));
  EXPECT_EQ(command, AutostartEntry::StartCommand(exe));
  // Two layers of escaping add up. Quoting puts a backslash before ", $, ` and \, then each
  // backslash is doubled for the file, so a quote is preceded by two backslashes and one backslash
  // becomes four. A percent sign is doubled, since a single one starts a field code.
  EXPECT_NE(readRaw().find("Exec=\"" + m_root + "/my dir/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\" --tray\n"),
            std::string::npos)
      << readRaw();
  EXPECT_TRUE(entry.Set(false));
  EXPECT_FALSE(file->Read(&command));
}

TEST_F(XdgAutostart, TurnsOnAndOffAsThisProgram) {
  const std::string exe = "/opt/vantor/bin/vantor";
  auto file = std::make_shared<XdgAutostartFile>(m_folder);
  AutostartEntry entry(file, exe);
  ASSERT_TRUE(entry.Set(true));
  EXPECT_TRUE(entry.IsEnabled());
  EXPECT_NE(readRaw().find("[Desktop Entry]\n"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(file->path().c_str(), &st), 0);
  // No rule is passed, and a path that differs only in the case of one letter does not match: the
  // default comparison is exact.
  EXPECT_TRUE(AutostartEntry(file, "/opt/Vantor/bin/vantor").IsEnabled() == false);
  EXPECT_TRUE(entry.Set(false));
  EXPECT_FALSE(entry.IsEnabled());
  EXPECT_TRUE(entry.Set(false));
}

TEST_F(XdgAutostart, FilesWithoutAReadableExecReadAsAbsent) {
  // In order: no Exec key, Exec in another group, Exec before any group, an unclosed quote, an
  // unknown escape, and binary bytes. The explicit length of 3 keeps the leading NUL from ending
  // the string.
  const std::string cases[] = {
      "[Desktop Entry]\nName=Vantor\n",
      "[Other]\nExec=\"/opt/vantor\" --tray\n",
      "Exec=/opt/vantor\n",
      "[Desktop Entry]\nExec=\"/opt/vantor --tray\n",
      "[Desktop Entry]\nExec=\"/opt/van\\qtor\" --tray\n",
      std::string("\0\xff\xfe", 3),
  };
  for (const auto& content : cases) {
    writeRaw(content);
    auto file = std::make_shared<XdgAutostartFile>(m_folder);
    std::string command;
    EXPECT_FALSE(file->Read(&command)) << content;
    AutostartEntry entry(file, "/opt/vantor");
    // Succeeds without deleting, so a file that could not be understood stays byte for byte as it
    // was.
    EXPECT_TRUE(entry.Set(false));
    EXPECT_EQ(readRaw(), content);
  }
  // The comment line and the blanks around the equals sign are accepted, and the Exec of the later
  // action group does not replace the first one.
  writeRaw("# made by hand\n[Desktop Entry]\nType=Application\nExec = /usr/bin/other --x\n[Desktop Action a]\nExec=y\n");
  auto file = std::make_shared<XdgAutostartFile>(m_folder);
  std::string command;
  ASSERT_TRUE(file->Read(&command));
  EXPECT_EQ(command, "/usr/bin/other --x");
  // The entry names another program, but it can be read, so turning off removes it.
  EXPECT_TRUE(AutostartEntry(file, "/opt/vantor").Set(false));
  EXPECT_FALSE(file->Read(&command));
}

// Someone else's file behind a link is not this program's entry, and a
// write replaces whatever is at the name or beside it, never writing through
// it or waiting on it.
TEST_F(XdgAutostart, SomethingElseAtTheEntrysNameIsNeitherFollowedNorWaitedOn) {
  const std::string exe = "/opt/vantor/bin/vantor";
  // Content that would read as this program's own entry, so a Read that followed the planted path
  // would return true and be caught.
  const QByteArray entryOfOurs = QByteArray::fromStdString("[Desktop Entry]\nExec=\"" + exe + "\" --tray\n");
  auto file = std::make_shared<XdgAutostartFile>(m_folder);
  const QString entryPath = QString::fromStdString(file->path());
  for (const Planted kind : vantor::test::allPlanted()) {
    SCOPED_TRACE(vantor::test::plantedName(kind));
    {
      PlantedPath planted(kind, entryPath, entryOfOurs);
      std::string command;
      // Starts as true so that the check below passes only if Read really ran and answered false.
      bool read = true;
      EXPECT_TRUE(returnsWithin([&] { read = file->Read(&command); }, planted));
      EXPECT_FALSE(read);
      std::uint32_t written = 0;
      EXPECT_TRUE(returnsWithin([&] { written = file->Write(exe, "--tray"); }, planted));
      // Only a folder cannot be replaced by a file.
      EXPECT_EQ(written == 0, kind != Planted::folder) << written;
      if (written == 0) {
        EXPECT_TRUE(file->Read(&command));
        EXPECT_EQ(command, AutostartEntry::StartCommand(exe));
      }
      EXPECT_TRUE(planted.behindUntouched());
    }
    {
      // A name a fixed temporary would have had.
      PlantedPath planted(kind, entryPath + QStringLiteral(".tmp"));
      std::uint32_t written = 1;
      EXPECT_TRUE(returnsWithin([&] { written = file->Write(exe, "--tray"); }, planted));
      EXPECT_EQ(written, 0u);
      std::string command;
      EXPECT_TRUE(file->Read(&command));
      EXPECT_EQ(command, AutostartEntry::StartCommand(exe));
      EXPECT_TRUE(planted.behindUntouched());
      // Without this the entry just written would still be at entryPath when the next kind is
      // planted there.
      EXPECT_EQ(file->Remove(), 0u);
    }
  }
}

}  // namespace
