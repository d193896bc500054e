/*
 * Runs the Linux side of the OS layer against the real system: registry files, the file system,
 * loopback sockets, the process's own data and named semaphores. The registry tests write below a
 * temporary root and often read back through another process or another FileRegistry, which shows
 * that the state lives in the files. The socket tests play the other end themselves with plain
 * system calls. The last tests fork children under two user ids and therefore need root. Calls
 * that can fail answer with Windows error codes, 0 for success.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/os/fake/fake_basics.h"
#include "host/os/linux/file_registry.h"
#include "host/os/linux/linux_file_system.h"
#include "host/os/linux/linux_loopback_net.h"
#include "host/os/linux/linux_named_events.h"
#include "host/os/linux/linux_system_info.h"
#include "host/os/linux/registry_internet_options.h"
#include "support/test_paths.h"

using namespace vantor::os;

namespace {

QString registryPeer() { return vantor::test::testBinDir() + QStringLiteral("/registry_peer"); }

constexpr char16_t kPeerKey[] = u"Software\\VantorPeer";

// Runs the helper program to its end, so its writes are complete before the caller reads. It
// returns void because the ASSERT macros leave a function without a value.
void runPeer(const QStringList& args) {
  QProcess peer;
  peer.start(registryPeer(), args);
  ASSERT_TRUE(peer.waitForFinished(60000));
  ASSERT_EQ(peer.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
}

class FileRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  // The folder does not exist at first; creating a key has to create it.
  std::string root() const { return m_dir.path().toStdString() + "/registry"; }
  QString qroot() const { return QString::fromStdString(root()); }

  QTemporaryDir m_dir;
};

TEST_F(FileRegistryTest, SecondProcessReadsEveryTypeBack) {
  runPeer({qroot(), "types"});
  FileRegistry reg(root());
  RegValue v;
  const auto hkcu = RegRoot::CurrentUser;
  ASSERT_EQ(reg.QueryValue(hkcu, kPeerKey, u"dword", &v), 0u);
  EXPECT_EQ(v.type, kRegDword);
  EXPECT_EQ(v.AsDword(), 0xA1B2C3D4u);
  ASSERT_EQ(reg.QueryValue(hkcu, kPeerKey, u"BigEndian", &v), 0u);
  EXPECT_EQ(v.type, kRegDwordBigEndian);
  EXPECT_EQ(v.AsDword(), 0x0102u);
  // The same key in other letters must be found, although file names on Linux usually tell case
  // apart.
  ASSERT_EQ(reg.QueryValue(hkcu, u"software\\vantorpeer", u"Text", &v), 0u);
  EXPECT_EQ(v.type, kRegSz);
  EXPECT_EQ(v.AsString(), u"127.0.0.1:36500;岫珀");
  ASSERT_EQ(reg.QueryValue(hkcu, kPeerKey, u"Expand", &v), 0u);
  EXPECT_EQ(v.type, kRegExpandSz);
  // The variable comes back unexpanded; the type is what tells the reader that it may be expanded.
  EXPECT_EQ(v.AsString(), u"%LOCALAPPDATA%\\Vantor");
  ASSERT_EQ(reg.QueryValue(hkcu, kPeerKey, u"Other", &v), 0u);
  EXPECT_EQ(v, (RegValue{kRegBinary, {0x00, 0xFF, 0x10}}));
  // A number stored as text stays text.
  ASSERT_EQ(reg.QueryValue(hkcu, kPeerKey, u"NumberAsText", &v), 0u);
  EXPECT_EQ(v.type, kRegSz);
  EXPECT_EQ(v.AsDword(), std::nullopt);
  EXPECT_EQ(reg.QueryValue(RegRoot::LocalMachine, kPeerKey, u"Text", &v), 2u);
}

TEST_F(FileRegistryTest, TwoProcessesWritingOneKeyLoseNothing) {
  constexpr int kCount = 150;
  QProcess a;
  QProcess b;
  a.start(registryPeer(), {qroot(), "loop", "a", QString::number(kCount)});
  // Both processes are started before either is waited for, so that their writes can overlap.
  b.start(registryPeer(), {qroot(), "loop", "b", QString::number(kCount)});
  ASSERT_TRUE(a.waitForFinished(120000));
  ASSERT_TRUE(b.waitForFinished(120000));
  ASSERT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
  ASSERT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();

  FileRegistry reg(root());
  for (const std::string& prefix : {std::string("a"), std::string("b")}) {
    for (int i = 0; i < kCount; ++i) {
      const std::string name = prefix + std::to_string(i);
      const std::string expected = prefix + "-" + std::to_string(i);
      RegValue v;
      ASSERT_EQ(reg.QueryValue(RegRoot::CurrentUser, kPeerKey, std::u16string(name.begin(), name.end()), &v), 0u)
          << name;
      EXPECT_EQ(v.AsString(), std::u16string(expected.begin(), expected.end()));
    }
  }
  // No temporary file is left behind.
  const QDir key(QString::fromStdString(reg.KeyDir(RegRoot::CurrentUser, kPeerKey)));
  // One file for each value: 2 * 150 = 300. A leftover temporary file would raise the count, a
  // lost value lower it.
  EXPECT_EQ(key.entryList(QDir::Files).size(), 2 * kCount);
}

TEST_F(FileRegistryTest, MissingKeysValuesAndDamage) {
  FileRegistry reg(root());
  const auto hkcu = RegRoot::CurrentUser;
  EXPECT_EQ(reg.OpenKey(hkcu, u"Software\\Vantor", RegAccess::Query, false), 2u);
  // Opening without the create argument made nothing, and setting a value does not make the key
  // either.
  EXPECT_EQ(reg.SetDword(hkcu, u"Software\\Vantor", u"X", 1), 2u);
  ASSERT_EQ(reg.OpenKey(hkcu, u"Software\\Vantor", RegAccess::Set, true), 0u);
  EXPECT_EQ(reg.DeleteValue(hkcu, u"Software\\Vantor", u"Missing"), 2u);
  ASSERT_EQ(reg.SetDword(hkcu, u"Software\\Vantor", u"X", 1), 0u);
  ASSERT_EQ(reg.DeleteValue(hkcu, u"Software\\Vantor", u"x"), 0u);
  RegValue v;
  EXPECT_EQ(reg.QueryValue(hkcu, u"Software\\Vantor", u"X", &v), 2u);

  // Names cannot climb out of their key.
  ASSERT_EQ(reg.OpenKey(hkcu, u"Software\\..\\..", RegAccess::Set, true), 0u);
  // The dots are taken as part of the names, so the value can be read back under the same name
  // while nothing appears beside the registry folder.
  ASSERT_EQ(reg.SetDword(hkcu, u"Software\\..\\..", u"../../escape", 1), 0u);
  EXPECT_FALSE(QFile::exists(m_dir.path() + "/escape.val"));
  ASSERT_EQ(reg.QueryValue(hkcu, u"Software\\..\\..", u"../../escape", &v), 0u);

  const std::string file = reg.ValueFile(hkcu, u"Software\\Vantor", u"Damaged");
  for (const std::string& garbage : {std::string(), std::string("VRE"), std::string("not a value file at all")}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << garbage;
    // A file that cannot be parsed is not an error: its raw bytes come back as binary, also when
    // there are none.
    ASSERT_EQ(reg.QueryValue(hkcu, u"Software\\Vantor", u"Damaged", &v), 0u);
    EXPECT_EQ(v.type, kRegBinary);
    EXPECT_EQ(std::string(v.bytes.begin(), v.bytes.end()), garbage);
  }
}

TEST_F(FileRegistryTest, PreparedWriteCommitsWithRenameOnly) {
  FileRegistry reg(root());
  PreparedValueWrite write;
  // Prepare works on a fresh root, without the OpenKey that SetDword needs. It leaves the value in
  // a temporary file, which Commit, a static function that is given nothing but this struct,
  // renames into place.
  ASSERT_EQ(reg.Prepare(RegRoot::CurrentUser, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                        u"ProxyEnable", RegValue::Dword(0), &write),
            0u);
  ASSERT_EQ(FileRegistry::Commit(write), 0u);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(write.tempPath)));
  RegValue v;
  ASSERT_EQ(FileRegistry(root()).QueryValue(RegRoot::CurrentUser, kInternetSettingsKey, u"ProxyEnable", &v), 0u);
  EXPECT_EQ(v, RegValue::Dword(0));
  struct stat st{};
  ASSERT_EQ(::stat(write.finalPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileRegistryTest, ProxyOptionsReadBackFromTheStore) {
  auto reg = std::make_shared<FileRegistry>(root());
  RegistryInternetOptions options(reg);
  PerConnectionOptions on;
  on.flags = 3;
  on.server = u"127.0.0.1:36500";
  ASSERT_EQ(options.SetPerConnection(nullptr, on), 0u);
  // This second object lives across both writes and sees the change to ProxyEnable, so values are
  // read from the files and not kept.
  FileRegistry other(root());
  RegValue v;
  ASSERT_EQ(other.QueryValue(RegRoot::CurrentUser, kInternetSettingsKey, u"ProxyEnable", &v), 0u);
  EXPECT_EQ(v.AsDword(), 1u);
  ASSERT_EQ(other.QueryValue(RegRoot::CurrentUser, kInternetSettingsKey, u"ProxyServer", &v), 0u);
  EXPECT_EQ(v.AsString(), u"127.0.0.1:36500");
  // The flags alone change; without bit value 2 ProxyEnable becomes 0, though the server is still
  // given.
  on.flags = 1;
  ASSERT_EQ(options.SetPerConnection(nullptr, on), 0u);
  ASSERT_EQ(other.QueryValue(RegRoot::CurrentUser, kInternetSettingsKey, u"ProxyEnable", &v), 0u);
  EXPECT_EQ(v.AsDword(), 0u);
}

TEST(FileRegistryRoot, FollowsXdgConfigHome) {
  FakeEnvironment env;
  env.vars["HOME"] = "/home/u";
  EXPECT_EQ(FileRegistry::DefaultRoot(env), "/home/u/.config/vantor/registry");
  env.vars["XDG_CONFIG_HOME"] = "/cfg";
  EXPECT_EQ(FileRegistry::DefaultRoot(env), "/cfg/vantor/registry");
}

TEST(LinuxFileSystem, FilesAndWindowsErrors) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string base = dir.path().toStdString();
  LinuxFileSystem fs;
  std::unique_ptr<File> file;
  EXPECT_EQ(fs.OpenSharedRead(base + "/missing", &file), 2u);
  EXPECT_EQ(fs.Create(base + "/no/such/dir/file", false, &file), 2u);
  ASSERT_EQ(fs.Create(base + "/plain", false, &file), 0u);
  file.reset();
  // A missing parent is 2, but a parent that is a plain file is 3: the codes for ENOENT and
  // ENOTDIR.
  EXPECT_EQ(fs.Create(base + "/plain/below", false, &file), 3u);
  EXPECT_EQ(fs.CreateDirectories(base + "/plain/below"), 3u);

  ASSERT_EQ(fs.CreateDirectories(base + "/a/b/c"), 0u);
  ASSERT_EQ(fs.CreateDirectories(base + "/a/b/c"), 0u);
  FileAttributes attrs;
  ASSERT_EQ(fs.Attributes(base + "/a/b/c", &attrs), 0u);
  EXPECT_TRUE(attrs.directory);

  const std::string secret = base + "/a/secret.tmp";
  ASSERT_EQ(fs.Create(secret, true, &file), 0u);
  std::size_t written = 0;
  ASSERT_EQ(file->Write("hello", 5, &written), 0u);
  EXPECT_EQ(written, 5u);
  ASSERT_EQ(file->Flush(), 0u);
  file.reset();
  struct stat st{};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(fs.OpenAppend(secret, &file), 0u);
  ASSERT_EQ(file->Write(" world", 6, &written), 0u);
  file.reset();
  ASSERT_EQ(fs.RenameOver(secret, base + "/a/secret"), 0u);
  ASSERT_EQ(fs.OpenSharedRead(base + "/a/secret", &file), 0u);
  std::uint64_t size = 0;
  ASSERT_EQ(file->Size(&size), 0u);
  EXPECT_EQ(size, 11u);
  char buffer[16] = {};
  std::size_t got = 0;
  // Asks for 16 bytes at offset 6 of 11: the 5 left are delivered, and a read cut short by the end
  // is a success.
  ASSERT_EQ(file->ReadAt(6, buffer, sizeof buffer, &got), 0u);
  EXPECT_EQ(std::string(buffer, got), "world");
  // Deleting an open file is allowed, as with shared-delete opens.
  EXPECT_EQ(fs.Delete(base + "/a/secret"), 0u);
  EXPECT_EQ(fs.Delete(base + "/a/secret"), 2u);
}

TEST(LinuxFileSystem, OpensRegularFilesOnlyAndCreatesExclusively) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string base = dir.path().toStdString();
  LinuxFileSystem fs;
  std::unique_ptr<File> file;
  std::ofstream(base + "/regular") << "text";
  ASSERT_EQ(::mkfifo((base + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((base + "/folder").c_str(), 0700), 0);
  // The link points to a regular file and is refused all the same: the name itself has to be the
  // file.
  ASSERT_EQ(::symlink((base + "/regular").c_str(), (base + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (base + "/device").c_str()), 0);
  // The columns are the answers of the read, append and create calls. What is there but not a
  // regular file gives 1920, except that a folder opened for appending gives 31; creating over an
  // existing name gives 183 whatever it is.
  const struct {
    const char* name;
    std::uint32_t read;
    std::uint32_t append;
    std::uint32_t create;
  } cases[] = {
      // A FIFO without a writer would block an ordinary open for ever.
      {"fifo", 1920, 1920, 183},
      {"folder", 1920, 31, 183},
      {"link", 1920, 1920, 183},
      {"device", 1920, 1920, 183},
      {"regular", 0, 0, 183},
  };
  for (const auto& c : cases) {
    const std::string path = base + "/" + c.name;
    EXPECT_EQ(fs.OpenSharedRead(path, &file), c.read) << c.name;
    EXPECT_EQ(fs.OpenHold(path, &file), c.read) << c.name;
    file.reset();
    EXPECT_EQ(fs.OpenAppend(path, &file), c.append) << c.name;
    file.reset();
    EXPECT_EQ(fs.Create(path, true, &file), c.create) << c.name;
  }
  std::ifstream in(base + "/regular");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "text");

  EXPECT_EQ(fs.RenameNoReplace(base + "/regular", base + "/link"), 183u);
  ASSERT_EQ(fs.RenameNoReplace(base + "/regular", base + "/moved"), 0u);
  EXPECT_EQ(fs.OpenSharedRead(base + "/moved", &file), 0u);
}

TEST_F(FileRegistryTest, HostileValueFilesAreRefusedWithoutWaiting) {
  FileRegistry reg(root());
  const auto hkcu = RegRoot::CurrentUser;
  ASSERT_EQ(reg.OpenKey(hkcu, u"Software\\Vantor", RegAccess::Set, true), 0u);
  // The cases put something else at the exact path of a value, so the read has to deal with it. A
  // read that simply opened the FIFO would hang, and /dev/zero never ends.
  const std::string file = reg.ValueFile(hkcu, u"Software\\Vantor", u"V");
  const struct {
    const char* name;
    std::function<bool()> plant;
    std::uint32_t error;
  } cases[] = {
      {"fifo", [&] { return ::mkfifo(file.c_str(), 0600) == 0; }, 1920},
      {"zero device", [&] { return ::symlink("/dev/zero", file.c_str()) == 0; }, 1920},
      {"directory", [&] { return ::mkdir(file.c_str(), 0700) == 0; }, 1920},
      {"oversized",
       [&] {
         std::ofstream out(file, std::ios::binary);
         // 1048585 bytes are more than the reader accepts for one value, and it answers 234.
         out << std::string(1048576 + 9, 'x');
         return static_cast<bool>(out);
       },
       234},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.plant()) << c.name;
    RegValue v;
    // The two calls after this clear the path for the next case: rmdir removes the folder, unlink
    // the others, and the one that does not fit fails without effect.
    EXPECT_EQ(reg.QueryValue(hkcu, u"Software\\Vantor", u"V", &v), c.error) << c.name;
    ::rmdir(file.c_str());
    ::unlink(file.c_str());
  }
  // A write replaces a link at the value's name, never writes through it.
  const std::string victim = m_dir.path().toStdString() + "/victim";
  std::ofstream(victim) << "victim";
  ASSERT_EQ(::symlink(victim.c_str(), file.c_str()), 0);
  ASSERT_EQ(reg.SetDword(hkcu, u"Software\\Vantor", u"V", 7), 0u);
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "victim");
  RegValue v;
  ASSERT_EQ(reg.QueryValue(hkcu, u"Software\\Vantor", u"V", &v), 0u);
  EXPECT_EQ(v.AsDword(), 7u);
}

TEST(LinuxSystemInfo, EnvironmentFoldersAndSelf) {
  ProcessEnvironment env;
  ::setenv("VANTOR_TEST_EMPTY", "", 1);
  ::unsetenv("VANTOR_TEST_UNSET");
  EXPECT_EQ(env.Get("VANTOR_TEST_EMPTY"), std::string());
  EXPECT_EQ(env.Get("VANTOR_TEST_UNSET"), std::nullopt);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string release = dir.path().toStdString() + "/os-release";
  // NAME is wanted, not the PRETTY_NAME line, which ends with the same letters and comes first.
  std::ofstream(release) << "PRETTY_NAME=\"Test Linux 12\"\nNAME=\"Test Linux\"\nVERSION_ID=\"12\"\nBUILD_ID=b42\n";
  LinuxSelfInfo self(release);
  EXPECT_EQ(self.SystemVersion(), (OsVersion{"Test Linux", "12", "b42", "Linux"}));
  const OsVersion noFile = LinuxSelfInfo(dir.path().toStdString() + "/missing").SystemVersion();
  EXPECT_FALSE(noFile.build.empty());  // the kernel release stands in

  char exe[4096] = {};
  // readlink adds no NUL; reading one byte less than the zeroed buffer holds leaves one at the
  // end.
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(self.ExecutablePath(), std::string(exe));
  EXPECT_EQ(self.IsElevated(), ::geteuid() == 0);
  ASSERT_TRUE(self.UserName().has_value());
  EXPECT_FALSE(self.UserName()->empty());
}

// A listening socket on 127.0.0.1 port 0.
class Listener {
 public:
  // Binds to port 0 so the kernel picks a free one, then asks getsockname which it was; parallel
  // runs do not collide.
  Listener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_fd, 4);
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
  }
  ~Listener() { close(); }
  // Marks the descriptor as gone, so the destructor does nothing after an explicit close.
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  int accept() { return ::accept(m_fd, nullptr, nullptr); }
  std::uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

TEST(LinuxLoopbackNet, BindTestConnectSendReceive) {
  LinuxLoopbackNet net;
  ASSERT_TRUE(net.SocketsUsable());
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  EXPECT_NE(net.BindTest(listener.port()), 0u);

  std::unique_ptr<LoopbackSocket> socket;
  // The kernel completes the connection into the listener's backlog, so connecting before accept
  // works in one thread.
  ASSERT_EQ(net.Connect(listener.port(), 1000, &socket), 0u);
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);
  std::size_t sent = 0;
  ASSERT_EQ(socket->Send("\x05\x01\x00", 3, 1000, &sent), 0u);
  EXPECT_EQ(sent, 3u);
  char in[8] = {};
  ASSERT_EQ(::recv(peer, in, 3, MSG_WAITALL), 3);
  ASSERT_EQ(::send(peer, "\x05\x00", 2, 0), 2);
  char reply[2] = {};
  std::size_t got = 0;
  ASSERT_EQ(socket->Receive(reply, sizeof reply, 1000, &got), 0u);
  // TCP keeps no message borders: the two bytes may arrive one at a time, and the block below
  // fetches the second before the end is tested.
  ASSERT_GE(got, 1u);
  EXPECT_EQ(reply[0], 5);
  // Nothing more comes: the receive limit passes.
  ::shutdown(peer, SHUT_WR);
  std::size_t rest = 0;
  if (got < 2) {
    ASSERT_EQ(socket->Receive(reply + got, 2 - got, 1000, &rest), 0u);
  }
  // Success with 0 bytes is the peer's orderly end; a limit that passes gives 10060 instead, as
  // ReceiveLimitPasses shows.
  ASSERT_EQ(socket->Receive(reply, sizeof reply, 1000, &rest), 0u);
  EXPECT_EQ(rest, 0u);  // the peer closed
  ::close(peer);

  // A port nobody uses is free, and the test leaves it unbound.
  Listener unused;
  // A port the kernel has just handed out and got back has no listener, and no connection was made
  // that could linger.
  const std::uint16_t port = unused.port();
  unused.close();
  EXPECT_EQ(net.BindTest(port), 0u);
  EXPECT_EQ(net.BindTest(port), 0u);  // the test does not hold the port
  EXPECT_NE(net.Connect(port, 1000, &socket), 0u);
}

// A TCP socket bound to 127.0.0.1:port (0: any), with SO_REUSEADDR when
// `reuse`, as the kernel binds its listeners.
int boundSocket(std::uint16_t port, bool reuse, std::uint32_t address = INADDR_LOOPBACK) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t portOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// The states (hex, as /proc/net/tcp writes them) of the sockets whose local port is `port`.
std::vector<std::string> tcpStatesOn(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::vector<std::string> states;
  char local[64];
  char suffix[8];
  // The table writes ports as four upper-case hex digits: 36500 is ":8E94".
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  while (std::getline(table, line)) {
    char remote[64];
    char state[8];
    // Skips the entry number, then reads local address, remote address and state. The widths are
    // one below the buffer sizes, to leave room for the NUL.
    if (std::sscanf(line.c_str(), "%*s %63s %63s %7s", local, remote, state) == 3 &&
        std::string(local).ends_with(suffix)) {
      states.emplace_back(state);
    }
  }
  return states;
}

// The kernel's port after it ended: its listener closed, the connections it
// closed first left in TIME-WAIT.
std::uint16_t portWithOnlyClosingConnections(bool listenerReused) {
  const int listener = boundSocket(0, listenerReused);
  if (listener < 0 || ::listen(listener, 4) != 0) return 0;
  const std::uint16_t port = portOf(listener);
  for (int i = 0; i < 2; ++i) {
    const int client = boundSocket(0, false);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
    // The side that closes first keeps the connection in TIME-WAIT, so the served end is closed
    // before the client's.
    const int served = ::accept(listener, nullptr, nullptr);
    ::close(served);
    char byte = 0;
    // Waiting for the end here fixes that order: without it the client might close before the
    // other side's close arrived and hold the TIME-WAIT itself.
    if (::recv(client, &byte, 1, 0) != 0) return 0;  // the kernel's close arrived
    ::close(client);
  }
  ::close(listener);
  // The clients' last acknowledgements move the kernel's ends to TIME-WAIT ("06").
  for (int round = 0; round < 100000; ++round) {
    // The last steps happen in the kernel after close returns, so the table is polled. Exactly two
    // entries in state 06 mean that both connections got there and the listener is gone; giving up
    // after 100000 rounds returns 0.
    const std::vector<std::string> states = tcpStatesOn(port);
    if (states.size() == 2 && states[0] == "06" && states[1] == "06") return port;
  }
  return 0;
}

TEST(LinuxLoopbackNet, OnlyAListenerTakesAPort) {
  LinuxLoopbackNet net;
  const struct {
    const char* name;
    std::function<std::pair<std::uint16_t, int>()> make;  // the port and a socket to close at the end
    bool free;
  } cases[] = {
      {"TIME-WAIT connections of a kernel that ended", [] { return std::make_pair(portWithOnlyClosingConnections(true), -1); },
       true},
      {"a listener that reuses addresses",
       [] {
         // SO_REUSEADDR lets a bind pass over TIME-WAIT connections, not over a socket that
         // listens, even if both sockets set it.
         const int fd = boundSocket(0, true);
         ::listen(fd, 1);
         return std::make_pair(portOf(fd), fd);
       },
       false},
      {"a plain listener",
       [] {
         const int fd = boundSocket(0, false);
         ::listen(fd, 1);
         return std::make_pair(portOf(fd), fd);
       },
       false},
      {"a listener on every address",
       [] {
         const int fd = boundSocket(0, true, INADDR_ANY);
         ::listen(fd, 1);
         return std::make_pair(portOf(fd), fd);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The held socket stays open over both checks, so that the listener is still there; -1 means
    // there is none.
    const auto [port, held] = c.make();
    ASSERT_NE(port, 0);
    EXPECT_EQ(net.BindTest(port) == 0, c.free);
    // The answer is what the kernel meets when it binds there.
    const int kernel = boundSocket(port, true);
    EXPECT_EQ(kernel >= 0 && ::listen(kernel, 1) == 0, c.free);
    if (kernel >= 0) ::close(kernel);
    if (held >= 0) ::close(held);
  }
}

TEST(LinuxLoopbackNet, ReceiveLimitPasses) {
  LinuxLoopbackNet net;
  Listener listener;
  std::unique_ptr<LoopbackSocket> socket;
  ASSERT_EQ(net.Connect(listener.port(), 1000, &socket), 0u);
  const int peer = listener.accept();
  char byte = 0;
  std::size_t got = 0;
  // The peer is connected but silent and its socket stays open, so the limit of 5 ms is what ends
  // the call.
  EXPECT_EQ(socket->Receive(&byte, 1, 5, &got), 10060u);
  EXPECT_EQ(got, 0u);
  ::close(peer);
}

TEST(FakeLoopbackNet, OnlySocketsUnusableIsInjected) {
  FakeLoopbackNet net;
  Listener listener;
  EXPECT_TRUE(net.SocketsUsable());
  EXPECT_NE(net.BindTest(listener.port()), 0u);
  net.unusable = true;
  EXPECT_FALSE(net.SocketsUsable());
  std::unique_ptr<LoopbackSocket> socket;
  EXPECT_EQ(net.Connect(listener.port(), 100, &socket), FakeLoopbackNet::kUnusable);
  EXPECT_EQ(net.BindTest(listener.port()), FakeLoopbackNet::kUnusable);
}

}  // namespace

namespace {

// Two users that need not exist in the password file.
constexpr uid_t kUserA = 65534;
constexpr uid_t kUserB = 65533;

// Runs `body` in a child process as `uid` and gives its exit code; `body`
// returns the child's code.
struct ChildAs {
  pid_t pid = -1;
  // The fork happens in the constructor, so the body runs beside the parent until exitCode waits
  // for it.
  ChildAs(uid_t uid, const std::function<int()>& body) {
    pid = ::fork();
    if (pid == 0) {
      // The group goes first, as the right to change it is lost with the user id. Code 90 tells a
      // failed switch from the body's own codes, and _exit keeps the child from running the test
      // program's exit handlers.
      if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(90);
      ::_exit(body());
    }
  }
  int exitCode() const {
    // To be called once: the wait collects the child, so a second call gives -1. A child killed by
    // a signal gives 128 plus its number, 137 for SIGKILL.
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// The event as the kernel of this user opens it: 0 when it is this user's,
// mode 0600, and holds exactly one signal.
int signalSeenByKernel(const std::string& name) {
  const std::string posix = NamedEvents::PosixName(name, ::geteuid());
  struct stat st{};
  // lstat looks at the name itself, so a link planted there does not pass for the file it points
  // to.
  if (::lstat(NamedEvents::SemaphoreFile(posix).c_str(), &st) != 0) return 10;
  if (st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0600) return 11;
  sem_t* sem = ::sem_open(posix.c_str(), 0);
  if (sem == SEM_FAILED) return 12;
  // The first try takes the signal and the second must fail, so the count was exactly 1. The test
  // uses the signal up.
  const bool once = ::sem_trywait(sem) == 0 && ::sem_trywait(sem) != 0;
  ::sem_close(sem);
  return once ? 0 : 13;
}

class NamedEventsOfTwoUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip keeps the test body from running, but TearDown still runs; its unlinks then find
    // nothing, and their results are ignored.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  }
  void TearDown() override {
    for (const uid_t uid : {kUserA, kUserB}) ::sem_unlink(NamedEvents::PosixName(m_name, uid).c_str());
  }
  // A word of this test process: parallel runs never share a name.
  const std::string m_name = "Global\\VantorTest" + std::to_string(::getpid()) + "-fast-core-stop";
};

TEST_F(NamedEventsOfTwoUsers, EachUserHasAWorkingEventOfTheSameNameAtOnce) {
  // Two pipes fix the order: A creates its event and reports 'y', B runs from start to end, then A
  // gets its go and signals. The word is the same for both; the user id given to PosixName sets
  // the events apart.
  int toA[2];
  int fromA[2];
  ASSERT_EQ(::pipe(toA), 0);
  ASSERT_EQ(::pipe(fromA), 0);
  const std::string name = m_name;
  ChildAs a(kUserA, [&] {
    LinuxNamedEvents events;
    std::unique_ptr<NamedEvent> event;
    const char created = events.Create(name, &event) == 0 ? 'y' : 'n';
    (void)!::write(fromA[1], &created, 1);
    char go = 0;
    if (created != 'y' || ::read(toA[0], &go, 1) != 1) return 20;
    // The second user's event came and went meanwhile: this one still works.
    if (event->Set() != 0) return 21;
    return signalSeenByKernel(name);
  });
  char created = 0;
  // Returns once A has tried to create its event, so B meets a name that another user already
  // holds.
  ASSERT_EQ(::read(fromA[0], &created, 1), 1);
  ASSERT_EQ(created, 'y');

  ChildAs b(kUserB, [&] {
    LinuxNamedEvents events;
    std::unique_ptr<NamedEvent> event;
    if (events.Create(name, &event) != 0) return 30;
    if (event->Set() != 0) return 31;
    return signalSeenByKernel(name);
  });
  EXPECT_EQ(b.exitCode(), 0);
  const char go = 'g';
  ASSERT_EQ(::write(toA[1], &go, 1), 1);
  EXPECT_EQ(a.exitCode(), 0);
  for (const int fd : {toA[0], toA[1], fromA[0], fromA[1]}) ::close(fd);
}

TEST_F(NamedEventsOfTwoUsers, ANamePlantedByAnotherUserIsNeitherUsedNorSignalled) {
  // The name is computed for A although B creates it: B takes the place where A's event would go.
  const std::string planted = NamedEvents::PosixName(m_name, kUserA);
  ChildAs plant(kUserB, [&] {
    ::umask(0);
    // With the umask at 0 the semaphore can be opened by everyone, so the refusal that A meets
    // does not rest on missing rights.
    sem_t* sem = ::sem_open(planted.c_str(), O_CREAT | O_EXCL, 0666, 0);
    return sem == SEM_FAILED ? 40 : 0;
  });
  ASSERT_EQ(plant.exitCode(), 0);

  const std::string name = m_name;
  ChildAs a(kUserA, [&] {
    LinuxNamedEvents events;
    std::unique_ptr<NamedEvent> event;
    // 183: the name is taken; the kernel then starts without a stop event.
    return events.Create(name, &event) == 183 && event == nullptr ? 0 : 50;
  });
  EXPECT_EQ(a.exitCode(), 0);

  struct stat st{};
  // A's failed attempt must neither remove the semaphore it does not own nor post to it.
  ASSERT_EQ(::lstat(NamedEvents::SemaphoreFile(planted).c_str(), &st), 0) << "the planter's semaphore stays";
  EXPECT_EQ(st.st_uid, kUserB);
  sem_t* sem = ::sem_open(planted.c_str(), 0);
  ASSERT_NE(sem, SEM_FAILED);
  int value = -1;
  EXPECT_EQ(::sem_getvalue(sem, &value), 0);
  EXPECT_EQ(value, 0) << "never signalled";
  ::sem_close(sem);
}

}  // namespace
