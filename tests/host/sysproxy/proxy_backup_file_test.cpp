/*
 * Exercises the proxy backup record from both ends: its text through Format and Parse, and the
 * file on disk through Write and Read. The fixture points LOCALAPPDATA at a temporary folder, and
 * the fake file system works on real files there, so tests can plant raw bytes, links or faults
 * and then look at the disk directly. Write is held to all or nothing, and Read to telling a
 * missing backup from one it can't use. The later tests cover the folder lookup, the pending mark
 * and stray NUL bytes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <random>

#include "host/os/fake/fake_host_services.h"
#include "host/sysproxy/proxy_backup_file.h"

using namespace vantor::sysproxy;

namespace {

// Fills each optional field, with texts picked to strain the line format: the server holds '=' and
// a backslash, the override holds backslashes and a CR LF pair. Unescaped, that CR LF would split
// one value over two lines.
ProxySnapshot fullSnapshot() {
  ProxySnapshot s;
  s.hasEnable = true;
  s.enable = 1;
  s.hasServer = true;
  s.server = "http=10.1.2.3:8080;https=a\\b=c";
  s.hasOverride = true;
  s.override = "*.corp;\\\\share;x=y\r\nz";
  s.hasPac = true;
  s.pac = "http://wpad/proxy.pac";
  s.hasConnflags = true;
  s.connflags = 13;
  return s;
}

class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    fakes.environment->vars["LOCALAPPDATA"] = m_dir.path().toStdString();
  }
  // Builds a new object per call, so a read after a write can only get its data from disk, and a
  // change to the environment or a planned fault applies to the next call.
  ProxyBackupFile file() { return ProxyBackupFile(*fakes.fileSystem, *fakes.environment); }
  // Bypasses Write and the fake file system, so it can store broken content and doesn't use up a
  // planned fault. Data and size are passed separately, so NUL bytes would be kept too.
  void writeRaw(const std::string& text) {
    QDir().mkpath(m_dir.path() + "/Vantor");
    QFile f(QString::fromStdString(file().Path()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  BackupRead readWith(std::string* detail) { return file().Read(detail); }

  QTemporaryDir m_dir;
  vantor::os::FakeHostServices fakes;
};

TEST_F(BackupFileTest, WrittenFileReadsBackEqualAndUserOnly) {
  std::string detail;
  ASSERT_TRUE(file().Write(fullSnapshot(), 36500, &detail)) << detail;
  EXPECT_EQ(file().Path(), m_dir.path().toStdString() + "/Vantor/sysproxy-backup.txt");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(file().Path() + ".tmp")));
  struct stat st{};
  ASSERT_EQ(::stat(file().Path().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const BackupRead r = readWith(&detail);
  EXPECT_EQ(r.status, BackupStatus::Valid);
  EXPECT_EQ(r.snapshot, fullSnapshot());
  EXPECT_EQ(r.port, 36500);
  EXPECT_EQ(detail, "");
}

TEST_F(BackupFileTest, FormatIsExact) {
  EXPECT_EQ(ProxyBackupFile::Format(ProxySnapshot{}, 41500), "vantor-sysproxy-backup 1\nport=41500\nend\n");
  // Port 70000 lies outside 1 to 65535 and is written as 0, which Parse refuses, so such a record
  // can't be restored from. A backslash is doubled and CR and LF become \r and \n, which keeps
  // each value on one line. '=' needs no escape, as the key ends at the first one.
  EXPECT_EQ(ProxyBackupFile::Format(fullSnapshot(), 70000),
            "vantor-sysproxy-backup 1\nport=0\nenable=1\nserver=http=10.1.2.3:8080;https=a\\\\b=c\n"
            "override=*.corp;\\\\\\\\share;x=y\\r\\nz\npac=http://wpad/proxy.pac\nconnflags=13\nend\n");
  const BackupParse empty = ProxyBackupFile::Parse("vantor-sysproxy-backup 1\nport=41500\nend\n");
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.snapshot, ProxySnapshot{});
}

TEST_F(BackupFileTest, ParseAcceptsAndRefuses) {
  const std::string head = "vantor-sysproxy-backup 1\n";
  struct Case {
    std::string text;
    bool ok;
  };
  // Tolerated: a missing last line feed, CR LF endings, blank lines, unknown keys and leading
  // zeros in the port. Refused: another version, text after "end", a missing or repeated port, a
  // sign or blank before the digits, an unknown escape, a lone backslash at the end of a value,
  // and a key in other case. 4294967296 is 2^32, one more than 32 bits can hold.
  const std::vector<Case> cases = {
      {head + "port=36500\nend", true},
      {"vantor-sysproxy-backup 1\r\n\r\nport=36500\r\n\nserver=\r\nend\r\n", true},
      {head + "port=36500\nfuture=1\nend\n", true},
      {head + "port=036500\nend\n", true},
      {"vantor-sysproxy-backup 2\nport=36500\nend\n", false},
      {head + "port=36500\nend\nx\n", false},
      {head + "port=0\nend\n", false},
      {head + "port=65536\nend\n", false},
      {head + "port=+80\nend\n", false},
      {head + "port= 80\nend\n", false},
      {head + "port=\nend\n", false},
      {head + "port=80\nport=81\nend\n", false},
      {head + "enable=1\nend\n", false},
      {head + "port=80\nserver=a\\tb\nend\n", false},
      {head + "port=80\nserver=a\\\nend\n", false},
      {head + "port=80\nnoequals\nend\n", false},
      {head + "port=80\nenable=4294967296\nend\n", false},
      {head + "port=80\nenable=1\nenable=1\nend\n", false},
      {head + "Port=80\nend\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProxyBackupFile::Parse(c.text).ok, c.ok) << c.text;
  // An empty value still counts as present, so a server that was set to nothing isn't confused
  // with one that was never set.
  EXPECT_EQ(ProxyBackupFile::Parse(head + "port=80\nserver=\nend\n").snapshot.hasServer, true);
}

TEST_F(BackupFileTest, ReadStatuses) {
  // A missing file is a normal state, not an error, so text already in the detail must come
  // through untouched.
  std::string detail = "kept";
  EXPECT_EQ(readWith(&detail).status, BackupStatus::Absent);
  EXPECT_EQ(detail, "kept");

  // 262145 is 256 * 1024 + 1. Both the empty and the oversized text would fail decoding as well,
  // so the bad_size detail shows that the size is judged first.
  const std::vector<std::pair<std::string, std::string>> unusable = {
      {"vantor-sysproxy-backup 1\nport=80\nend\nmore\n", "op=backup_decode err=0"},
      {"", "op=backup_bad_size err=0"},
      {std::string(262145, 'x'), "op=backup_bad_size err=0"},
  };
  for (const auto& [text, item] : unusable) {
    writeRaw(text);
    detail.clear();
    EXPECT_EQ(readWith(&detail).status, BackupStatus::Unusable);
    EXPECT_EQ(detail, item);
    // Reading never repairs or deletes the file.
    EXPECT_EQ(QFile(QString::fromStdString(file().Path())).size(), static_cast<qint64>(text.size()));
  }
  // The oversized file from the last round is still there; the planned open error comes before the
  // size check and so decides the detail.
  fakes.fileSystem->plan().failNext("open", 5);
  detail.clear();
  EXPECT_EQ(readWith(&detail).status, BackupStatus::Unusable);
  EXPECT_EQ(detail, "op=backup_open err=5");

  // With no variable to build a path from, the answer is Unusable rather than Absent: nobody could
  // look, so nobody may conclude that there is no backup.
  fakes.environment->vars.clear();
  detail.clear();
  EXPECT_EQ(readWith(&detail).status, BackupStatus::Unusable);
  EXPECT_EQ(detail, "op=backup_no_path err=0");
}

TEST_F(BackupFileTest, FailedWritesLeaveNoHalfFile) {
  // A good backup must exist first, as each failing write below is judged by whether this one
  // survives.
  ASSERT_TRUE(file().Write(fullSnapshot(), 36500, nullptr));
  const struct {
    const char* op;
    const char* item;
  } faults[] = {{"mkdir", "op=backup_mkdir err=5"},
                {"open", "op=backup_create err=5"},
                {"write", "op=backup_write err=5"},
                {"rename", "op=backup_rename err=5"}};
  for (const auto& f : faults) {
    // The fault hits one call only, so the read at the end of the round and the next round start
    // without it.
    fakes.fileSystem->plan().failNext(f.op, 5);
    std::string detail;
    EXPECT_FALSE(file().Write(ProxySnapshot{}, 41500, &detail)) << f.op;
    EXPECT_EQ(detail, f.item);
    // Hidden and system entries are listed too, so a leftover temporary file shows up whatever its
    // name is.
    EXPECT_EQ(QDir(m_dir.path() + "/Vantor").entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{"sysproxy-backup.txt"})
        << f.op;
    EXPECT_EQ(readWith(nullptr).snapshot, fullSnapshot()) << "the old backup must stay whole";
  }
  // A short write brings no error code, hence err=0, but it must count as a failure or a cut
  // record would replace the good one.
  fakes.fileSystem->setShortWrites(true);
  std::string detail;
  EXPECT_FALSE(file().Write(ProxySnapshot{}, 41500, &detail));
  EXPECT_EQ(detail, "op=backup_write err=0");
  EXPECT_EQ(readWith(nullptr).port, 36500);
}

TEST_F(BackupFileTest, RandomAndCutFilesAreUnusableNeverACrash) {
  const std::string good = ProxyBackupFile::Format(fullSnapshot(), 36500);
  // The last n is size - 1, the whole text without its final line feed, which Parse accepts. One
  // byte less ends in "en", so the closing line is missing and the cut is noticed.
  for (std::size_t n = 0; n < good.size(); ++n) {
    const BackupParse p = ProxyBackupFile::Parse(good.substr(0, n));
    // Only a cut inside the final line feed may still parse.
    if (n < good.size() - 1) {
      EXPECT_FALSE(p.ok) << n;
    }
  }
  // The fixed seed and the plain remainder give the same texts on each run and platform, so a
  // failing one can be reproduced.
  std::mt19937 rng(7);
  const std::string alphabet = "vantor-sysproxy-backup 1\nport=enable=server=\\nr\r\n0123456789end";
  for (int i = 0; i < 2000; ++i) {
    // Two of three texts start with a sound first line; without it nearly all would be refused
    // there and the key parsing would hardly be reached.
    std::string text = i % 3 ? "vantor-sysproxy-backup 1\n" : "";
    const int length = static_cast<int>(rng() % 80);
    for (int k = 0; k < length; ++k) text.push_back(alphabet[rng() % alphabet.size()]);
    const BackupParse p = ProxyBackupFile::Parse(text);
    // A random text may happen to be valid. The rule is just that an accepted record carries a
    // usable port.
    if (p.ok) {
      EXPECT_TRUE(p.port >= 1 && p.port <= 65535);
    }
  }
}

// Variables are added from the weakest to the strongest: HOME with a fixed suffix, then
// XDG_DATA_HOME, then LOCALAPPDATA, each overriding the one before.
TEST(LocalAppDataDir, EnvironmentThenXdg) {
  vantor::os::FakeEnvironment env;
  EXPECT_EQ(LocalAppDataDir(env), "");
  env.vars["HOME"] = "/home/u";
  EXPECT_EQ(LocalAppDataDir(env), "/home/u/.local/share");
  env.vars["XDG_DATA_HOME"] = "/xdg";
  EXPECT_EQ(LocalAppDataDir(env), "/xdg");
  env.vars["LOCALAPPDATA"] = "/lad";
  EXPECT_EQ(LocalAppDataDir(env), "/lad");
  // The slash plus 518 letters makes 519 characters, which is accepted. One more makes 520, and
  // the value is passed over for XDG_DATA_HOME rather than cut short.
  env.vars["LOCALAPPDATA"] = "/" + std::string(518, 'a');
  EXPECT_EQ(LocalAppDataDir(env).size(), 519u);
  env.vars["LOCALAPPDATA"] = "/" + std::string(519, 'a');
  EXPECT_EQ(LocalAppDataDir(env), "/xdg");
}

}  // namespace

TEST(ProxyBackupPending, MarkRoundTripsAndOnlyOneMeansPending) {
  ProxySnapshot s;
  s.hasServer = true;
  s.server = "10.1.2.3:8080";
  const std::string text = ProxyBackupFile::Format(s, 36500, true);
  EXPECT_EQ(text, "vantor-sysproxy-backup 1\nport=36500\nserver=10.1.2.3:8080\npending=1\nend\n");
  const BackupParse parsed = ProxyBackupFile::Parse(text);
  ASSERT_TRUE(parsed.ok);
  EXPECT_TRUE(parsed.pending);
  // The mark is reported beside the snapshot and isn't part of it, so a pending record still
  // compares equal to the saved settings.
  EXPECT_EQ(parsed.snapshot, s);
  EXPECT_FALSE(ProxyBackupFile::Parse(ProxyBackupFile::Format(s, 36500)).pending);
  // Any other mark leaves a sound record that is simply not pending.
  const struct {
    const char* lines;
    bool pending;
  } cases[] = {
      {"pending=0", false}, {"pending=yes", false},        {"pending=", false},
      {"pending=1 ", false}, {"pending=1\npending=1", true}, {"pending=0\npending=1", true},
  };
  // Unlike port or enable, the mark may be repeated, and one exact "1" is enough: "pending=0"
  // followed by "pending=1" is pending, while "1" with a trailing blank is not.
  for (const auto& c : cases) {
    const BackupParse r = ProxyBackupFile::Parse("vantor-sysproxy-backup 1\nport=36500\n" + std::string(c.lines) + "\nend\n");
    EXPECT_TRUE(r.ok) << c.lines;
    EXPECT_EQ(r.pending, c.pending) << c.lines;
    EXPECT_EQ(r.port, 36500) << c.lines;
  }
}

// A crash while the file was written may leave NUL bytes where lines begin.
TEST(ProxyBackupNulBytes, LeadingNulBytesNeverHideAKey) {
  using namespace std::string_literals;
  const std::string head = "vantor-sysproxy-backup 1\n";
  // The s suffix keeps the full length; a plain literal would end at its first NUL. An octal
  // escape takes up to three digits, so a new row must not put a digit from 0 to 7 right after \0.
  // A line of NUL bytes alone counts as blank.
  const struct {
    std::string text;
    std::int32_t port;
    bool pending;
    std::string server;
  } cases[] = {
      {head + "\0\0port=36500\nend\n"s, 36500, false, ""},
      {head + "port=36500\n\0server=10.1.2.3:8080\nend\n"s, 36500, false, "10.1.2.3:8080"},
      {head + "port=36500\n\0\0\0pending=1\nend\n"s, 36500, true, ""},
      {head + "port=36500\n\0\0\0\0\n\0end\n"s, 36500, false, ""},
      {"\0"s + head + "port=41500\nend\n", 41500, false, ""},
  };
  for (const auto& c : cases) {
    const BackupParse r = ProxyBackupFile::Parse(c.text);
    ASSERT_TRUE(r.ok) << testing::PrintToString(c.text);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.pending, c.pending);
    EXPECT_EQ(r.snapshot.server, c.server);
    EXPECT_EQ(r.snapshot.hasServer, !c.server.empty());
  }
  // A NUL inside a key is no key of ours.
  EXPECT_FALSE(ProxyBackupFile::Parse(head + "po\0rt=36500\nend\n"s).ok);
}

// Opening a FIFO that has no writer normally blocks, and /dev/zero never ends, so Read has to turn
// both away at the open step instead of reading them.
TEST_F(BackupFileTest, HostileThingsAtTheBackupPathAreRefusedWithoutWaiting) {
  const std::string folder = m_dir.path().toStdString() + "/Vantor";
  ASSERT_EQ(fakes.fileSystem->CreateDirectories(folder), 0u);
  const std::string path = file().Path();
  // Holds a perfectly valid backup, so the symlink case can only be refused for being a link, not
  // for its content.
  const std::string elsewhere = m_dir.path().toStdString() + "/elsewhere.txt";
  {
    QFile f(QString::fromStdString(elsewhere));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ProxyBackupFile::Format(fullSnapshot(), 36500).c_str());
  }
  const struct {
    const char* name;
    std::function<bool()> plant;
  } cases[] = {
      {"fifo", [&] { return ::mkfifo(path.c_str(), 0600) == 0; }},
      {"directory", [&] { return ::mkdir(path.c_str(), 0700) == 0; }},
      {"symlink", [&] { return ::symlink(elsewhere.c_str(), path.c_str()) == 0; }},
      {"device", [&] { return ::symlink("/dev/zero", path.c_str()) == 0; }},
  };
  for (const auto& c : cases) {
    // Each round needs the path free. The rmdir at its end removes the directory and the unlink
    // removes the other kinds; the call that doesn't fit simply fails.
    ASSERT_TRUE(c.plant()) << c.name;
    std::string detail;
    EXPECT_EQ(readWith(&detail).status, BackupStatus::Unusable) << c.name;
    EXPECT_EQ(detail, "op=backup_open err=1920") << c.name;
    ::rmdir(path.c_str());
    ::unlink(path.c_str());
  }
}

TEST_F(BackupFileTest, WritesNeverGoThroughWhatIsPlantedBesideTheFile) {
  const std::string folder = m_dir.path().toStdString() + "/Vantor";
  ASSERT_EQ(fakes.fileSystem->CreateDirectories(folder), 0u);
  const std::string path = file().Path();
  const std::string victim = m_dir.path().toStdString() + "/victim.txt";
  {
    QFile f(QString::fromStdString(victim));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("victim");
  }
  // The fixed temporary names an older writer used, and a link at the target.
  ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_EQ(::mkdir((path + ".tmp-0").c_str(), 0700), 0);
  // The final rename replaces the link itself; writing through it would overwrite the victim
  // instead.
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_TRUE(file().Write(fullSnapshot(), 36500, nullptr));
  QFile v(QString::fromStdString(victim));
  ASSERT_TRUE(v.open(QIODevice::ReadOnly));
  EXPECT_EQ(v.readAll(), "victim");
  struct stat st{};
  // lstat looks at the path itself. stat would follow a surviving link to the victim, which is a
  // regular file too, and so miss the mistake.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readWith(nullptr).snapshot, fullSnapshot());
}
