/*
 * Exercises the fast-mode paths, atomic writes, core log and exit line. File operations go through
 * a fake file system that still writes into a real temporary directory, so results are read back
 * with plain streams and stat instead of the code being tested. Googletest builds a new fixture
 * for each TEST_F, so a planned fault can't leak into the next test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <QTemporaryDir>

#include "host/fastmode/core_log.h"
#include "host/fastmode/fast_mode_files.h"
#include "host/os/fake/fake_basics.h"
#include "host/os/fake/fake_file_system.h"

using namespace vantor::fastmode;

namespace {

// Binary mode keeps "\r\n" as stored. A file that can't be opened reads as "", so absence is
// checked with fileThere instead.
std::string slurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileThere(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

unsigned modeOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class FastModeFiles : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test runs with an unusable
  // directory.
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  std::string dir() const { return m_dir.path().toStdString(); }

  QTemporaryDir m_dir;
  vantor::os::FakeFileSystem fs;
};

TEST_F(FastModeFiles, PathsUnderLocalAppData) {
  vantor::os::FakeEnvironment env;
  env.vars["LOCALAPPDATA"] = "/home/u/lad";
  EXPECT_EQ(FastModePaths::Folder(env), "/home/u/lad/Vantor/fastmode");
  EXPECT_EQ(FastModePaths::ConfigFile(env), "/home/u/lad/Vantor/fastmode/config.json");
  EXPECT_EQ(FastModePaths::CoreLogFile(env), "/home/u/lad/Vantor/fastmode/core.log");
  EXPECT_EQ(FastModePaths::OldCoreLogFile(env), "/home/u/lad/Vantor/fastmode/core.old.log");
  // Without LOCALAPPDATA the result is empty, not a path that starts at "/Vantor".
  vantor::os::FakeEnvironment none;
  EXPECT_EQ(FastModePaths::ConfigFile(none), "");

  vantor::os::FakeSelfInfo self;
  self.executablePath = "/opt/vantor/bin/vantor";
  EXPECT_EQ(FastModePaths::HostExeDir(self), "/opt/vantor/bin");
  self.executablePath = std::nullopt;
  EXPECT_EQ(FastModePaths::HostExeDir(self), "");
}

TEST_F(FastModeFiles, AtomicWriteIsUserOnlyAndAFailureKeepsTheOldFile) {
  const std::string folder = dir() + "/lad/Vantor/fastmode";
  ASSERT_EQ(EnsureDirectoryTree(fs, folder), 0u);
  EXPECT_EQ(modeOf(folder), 0700u);
  const std::string path = folder + "/config.json";
  std::uint32_t error = 99;
  ASSERT_TRUE(AtomicFileWrite(fs, path, "{\"secret\":1}", &error));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(slurpFile(path), "{\"secret\":1}");

  struct Fault {
    const char* op;
    std::uint32_t code;
    bool shortWrite;
    std::uint32_t expected;
  };
  for (const Fault f : {Fault{"open", 5, false, 5}, Fault{"write", 112, false, 112}, Fault{"rename", 5, false, 5},
                        Fault{"", 0, true, 0}}) {
    SCOPED_TRACE(f.op);
    if (f.shortWrite) fs.setShortWrites(true);
    else fs.plan().failNext(f.op, f.code);
    // Reset on every pass: the short-write row expects 0, and only a value other than 0 beforehand
    // proves that the call stored it.
    error = 99;
    EXPECT_FALSE(AtomicFileWrite(fs, path, "{\"new\":2}", &error));
    EXPECT_EQ(error, f.expected);
    // Whichever step fails, the earlier content must survive whole.
    EXPECT_EQ(slurpFile(path), "{\"secret\":1}");
    EXPECT_FALSE(fileThere(path + ".tmp"));
    fs.setShortWrites(false);
  }
}

TEST_F(FastModeFiles, LogRotatesOnlyPastTwoMebibytes) {
  const std::string log = dir() + "/core.log";
  const std::string old = dir() + "/core.old.log";
  CoreLog coreLog(fs);
  coreLog.Begin(log, old);
  // Leaves room for ten more bytes: 2,097,142 + 10 lands on the limit.
  const std::string first(CoreLog::kRotateBytes - 10, 'a');
  coreLog.Append(first);
  coreLog.Append("0123456789");  // exactly 2,097,152: no rotation
  EXPECT_FALSE(fileThere(old));
  EXPECT_EQ(slurpFile(log).size(), static_cast<std::size_t>(CoreLog::kRotateBytes));
  coreLog.Append("X");  // 2,097,153: rotate first
  EXPECT_EQ(slurpFile(old).size(), static_cast<std::size_t>(CoreLog::kRotateBytes));
  EXPECT_EQ(slurpFile(log), "X");
  EXPECT_EQ(modeOf(log), 0600u);
  coreLog.Close();

  // A new run appends and counts what is already there.
  CoreLog again(fs);
  again.Begin(log, old);
  again.AppendHostLine("[exit] x");
  // The earlier run's "X" stays in the file, but the tail holds only what this object was given.
  // AppendHostLine adds the "\r\n".
  EXPECT_EQ(slurpFile(log), "X[exit] x\r\n");
  EXPECT_EQ(again.Tail(), "[exit] x\r\n");
}

TEST_F(FastModeFiles, TailKeepsTheLast8192BytesEvenWithoutAFile) {
  CoreLog coreLog(fs);
  coreLog.Begin("", "");
  coreLog.Append(std::string(8000, 'a'));
  coreLog.Append(std::string(300, 'b'));
  // 8000 + 300 is 108 bytes too many, so the oldest 108 go and 7892 of the 'a' bytes remain.
  const std::string tail = coreLog.Tail();
  ASSERT_EQ(tail.size(), 8192u);
  EXPECT_EQ(tail.substr(0, 7892), std::string(7892, 'a'));
  EXPECT_EQ(tail.substr(7892), std::string(300, 'b'));
  // One chunk larger than the whole tail: of 9003 bytes the last 8192 stay, 8189 'c' plus "end".
  coreLog.Append(std::string(9000, 'c') + "end");
  EXPECT_EQ(coreLog.Tail(), std::string(8189, 'c') + "end");

  fs.plan().failAlways("open", 5);
  // Begin also empties the tail, which was full until now, and a failed open doesn't stop
  // collecting.
  coreLog.Begin(dir() + "/core.log", "");
  coreLog.Append("still collected");
  EXPECT_EQ(coreLog.Tail(), "still collected");
  EXPECT_FALSE(fileThere(dir() + "/core.log"));
}

// Hex is padded to eight digits. With false as the first argument the code counts as unknown, so
// the 7 is not printed.
TEST(CoreExitLine, CodeInDecimalAndHex) {
  EXPECT_EQ(CoreExitLine(true, 3221225477u), "[exit] core gone without stop: code=3221225477 (0xC0000005)");
  EXPECT_EQ(CoreExitLine(true, 0), "[exit] core gone without stop: code=0 (0x00000000)");
  EXPECT_EQ(CoreExitLine(false, 7), "[exit] core gone without stop: code=?");
}

}  // namespace
