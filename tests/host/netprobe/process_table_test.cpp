/*
 * Checks process listing against a made-up proc folder in a temporary directory, which is handed
 * to the list as its root. The fixture writes each pid's stat, cmdline and exe link, and the tests
 * compare names, parents and paths. The two static parsers are also tried directly on text,
 * without files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>

#include "host/os/linux/linux_process_list.h"

using vantor::os::LinuxProcessList;
using vantor::os::ProcessEntry;

namespace {

// A /proc of a few processes, some of them damaged or half gone.
class ProcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    process(1, "1 (systemd) S 0 1 1 0 -1 4194560\n", "/usr/lib/systemd/systemd", std::string("/sbin/init\0", 11));
    process(20, "20 (kworker/0:1-events) I 2 0 0\n", "", "");
    // A name with blanks and parentheses; the executable link is unreadable.
    process(300, "300 (a) b) c) S 1 300 300\n", "", std::string("/opt/Clash Verge/clash-verge\0--tray\0", 36));
    // Pids 400 to 403 have no usable stat: no fields, no file, a negative parent, nothing after
    // the name. Snapshot leaves them out, though three have an executable link.
    process(400, "garbage", "/usr/bin/x", "");
    process(401, "", "", "");
    process(402, "402 (x) S -1 0\n", "/usr/bin/x", "");
    process(403, "403 (x)", "/usr/bin/x", "");
    // A replaced executable keeps its old path.
    process(500, "500 (vantor-core) S 300 500", "/tmp/old/vantor-core (deleted)", "");
    process(600, "600 (averyveryverylo) S 1 1\n", "", "");
    // Folders whose names are not numbers must not become entries.
    QDir(m_dir.path()).mkpath("proc/self");
    QDir(m_dir.path()).mkpath("proc/net");
  }
  void process(int pid, const std::string& stat, const std::string& exe, const std::string& cmdline) {
    const std::string dir = m_dir.path().toStdString() + "/proc/" + std::to_string(pid);
    QDir().mkpath(QString::fromStdString(dir));
    // Empty text makes no stat file, while cmdline is written even when empty.
    if (!stat.empty()) std::ofstream(dir + "/stat") << stat;
    if (!exe.empty()) {
      ASSERT_EQ(::symlink(exe.c_str(), (dir + "/exe").c_str()), 0);
    }
    std::ofstream(dir + "/cmdline", std::ios::binary) << cmdline;
  }
  QTemporaryDir m_dir;
};

TEST_F(ProcFixture, NamesFromTheExecutableThenTheFirstArgumentThenComm) {
  LinuxProcessList list(m_dir.path().toStdString());
  std::vector<ProcessEntry> entries;
  ASSERT_EQ(list.Snapshot(&entries), 0u);
  // Pid 1 shows the link winning, as its first argument would give init. Order counts here:
  // entries come by ascending pid.
  EXPECT_EQ(entries, (std::vector<ProcessEntry>{{1, 0, "systemd"},
                                                {20, 2, "kworker/0:1-events"},
                                                {300, 1, "clash-verge"},
                                                {500, 300, "vantor-core"},
                                                {600, 1, "averyveryverylo"}}));
  std::string path = "stale";
  EXPECT_EQ(list.ImagePath(500, &path), 0u);
  EXPECT_EQ(path, "/tmp/old/vantor-core");
  // The first argument gave pid 300 its name but does not stand in for a path; the old text is
  // cleared.
  EXPECT_EQ(list.ImagePath(300, &path), 2u);
  EXPECT_EQ(path, "");
  EXPECT_EQ(list.ImagePath(999, &path), 2u);
}

TEST(LinuxProcessList, NoProcFolderIsAFailedQuery) {
  LinuxProcessList list("/nonexistent-vantor-root");
  std::vector<ProcessEntry> entries{{1, 0, "x"}};
  EXPECT_EQ(list.Snapshot(&entries), 2u);
  EXPECT_TRUE(entries.empty());
}

TEST(LinuxProcessList, StatLines) {
  struct Case {
    const char* text;
    bool ok;
    const char* comm;
    std::uint32_t parent;
  };
  // The name runs to the last closing parenthesis, so "a (b)" stays whole. The state is one letter
  // and the parent a complete number.
  const Case cases[] = {
      {"7 (bash) S 6 7 7", true, "bash", 6},
      {"7 (a (b)) R 1", true, "a (b)", 1},
      {"7 () S 0\n", true, "", 0},
      {"7 (bash) S", false, "", 0},
      {"7 (bash) SS 6", false, "", 0},
      {"7 (bash) S 6x", false, "", 0},
      {"7 (bash S 6", false, "", 0},
      {"7 bash) S 6", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    const auto fields = LinuxProcessList::ParseStat(c.text);
    ASSERT_EQ(fields.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(fields->comm, c.comm) << c.text;
      EXPECT_EQ(fields->parentPid, c.parent) << c.text;
    }
  }
  // The length is given because a plain literal would end at the first NUL.
  EXPECT_EQ(LinuxProcessList::FirstArgumentName(std::string("/usr/bin/python3\0x.py\0", 22)), "python3");
  EXPECT_EQ(LinuxProcessList::FirstArgumentName("sleep"), "sleep");
  EXPECT_EQ(LinuxProcessList::FirstArgumentName(""), "");
}

}  // namespace
