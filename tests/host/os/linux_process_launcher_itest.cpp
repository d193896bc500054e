/*
 * Starts real child processes through LinuxProcessLauncher and checks, mostly from /proc, what
 * they were given and how they end. A test makes a Job, passes it to Start with a LaunchRequest,
 * and looks at the returned ChildProcess or the entries of its pid. The child is usually a sleep
 * of 600 seconds, so it stays alive to be inspected and ends within the waits only if something
 * kills it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/os/linux/linux_process_launcher.h"
#include "host/os/win_error.h"

namespace vantor::os::launcher_itest {
namespace {

// Reads to the end of the stream rather than by file size, since /proc files report a size of 0. A
// file that cannot be opened gives an empty string.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A field of /proc/<pid>/status ("SigBlk" …), as the kernel prints it.
std::string statusField(int pid, const std::string& name) {
  std::istringstream lines(readText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    // The colon is part of the match, so a longer name with the same beginning is passed over. For
    // "SigBlk" the search for the value starts at index 7, just behind the colon, and skips the
    // tab.
    if (line.starts_with(name + ":")) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  }
  return {};
}

// stoull throws on an empty string, so a process that has gone fails the test instead of reading
// as an empty mask.
std::uint64_t hexMask(const std::string& text) { return std::stoull(text, nullptr, 16); }
// Signals count from 1 but mask bits from 0: SIGPIPE, 13 on Linux, is bit 12, or 0x1000.
std::uint64_t bit(int sig) { return std::uint64_t{1} << (sig - 1); }

int processGroup(int pid) {
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  // The program name in parentheses may itself hold spaces or brackets, so the fields are taken
  // from behind the last bracket. "12 (sleep) S 7 12" leaves "S 7 12": state, parent, group.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  char state = 0;
  int parent = 0;
  int group = 0;
  rest >> state >> parent >> group;
  return group;
}

std::string link(int pid, const std::string& what) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/" + what, ec).string();
}

std::vector<std::string> openFds(int pid) {
  std::vector<std::string> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    fds.push_back(e.path().filename().string());
  }
  return fds;
}

LaunchRequest sleeper(const std::string& folder = {}) {
  LaunchRequest r;
  r.exePath = "/bin/sleep";
  r.arguments = {"600"};
  r.workingFolder = folder;
  r.environment = {"PATH=/usr/bin:/bin", "VANTOR_LAUNCH_PROBE=a b"};
  return r;
}

// The calling thread's signal state while a start runs, put back afterwards.
class SignalScene {
 public:
  SignalScene() {
    struct sigaction caught {};
    // Exec puts a caught signal back to its default but keeps ignored signals and the blocked
    // mask. The SIGPIPE, SIGUSR2 and SIGUSR1 set below would therefore reach the child unless the
    // launcher changes them.
    caught.sa_handler = [](int) {};
    ::sigaction(SIGTERM, &caught, &m_term);
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignored, &m_pipe);
    ::sigaction(SIGUSR2, &ignored, &m_usr2);
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &m_mask);
  }
  ~SignalScene() {
    ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    ::sigaction(SIGTERM, &m_term, nullptr);
    ::sigaction(SIGPIPE, &m_pipe, nullptr);
    ::sigaction(SIGUSR2, &m_usr2, nullptr);
  }

 private:
  struct sigaction m_term {};
  struct sigaction m_pipe {};
  struct sigaction m_usr2 {};
  sigset_t m_mask{};
};

TEST(LinuxProcessLauncher, ChildGetsOnlyWhatItIsGiven) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The kernel shows a working directory with its links resolved, so the path compared with it
  // must be resolved too.
  const std::string folder = std::filesystem::canonical(dir.path().toStdString()).string();
  // A file of the host's left without O_CLOEXEC.
  const int leaked = ::open((folder + "/held-by-host").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(leaked, 0);

  LinuxProcessLauncher launcher;
  std::unique_ptr<Job> job;
  ASSERT_EQ(launcher.CreateJob(&job), 0u);
  std::unique_ptr<ChildProcess> first;
  std::unique_ptr<ChildProcess> second;
  {
    SignalScene scene;
    ASSERT_EQ(launcher.Start(sleeper(folder), *job, &first), 0u);
    ASSERT_EQ(launcher.Start(sleeper(), *job, &second), 0u);
    // The caller's own mask is as it was.
    sigset_t now;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_TRUE(::sigismember(&now, SIGUSR1));
    EXPECT_FALSE(::sigismember(&now, SIGUSR2));
    EXPECT_FALSE(::sigismember(&now, SIGTERM));
  }
  ::close(leaked);
  const int pid = first->Pid();

  EXPECT_EQ(link(pid, "exe"), std::filesystem::canonical("/bin/sleep").string());
  // 15 bytes are 10 for the path, 3 for the argument and a NUL after each. The literal is split
  // because "\0600" would be read as the octal escape \060 and a 0.
  EXPECT_EQ(readText("/proc/" + std::to_string(pid) + "/cmdline"), std::string("/bin/sleep\0" "600\0", 15));
  // The length of 43 is 18 + 1 and 23 + 1 bytes. An exact match also shows that no variable of the
  // host came along.
  EXPECT_EQ(readText("/proc/" + std::to_string(pid) + "/environ"),
            std::string("PATH=/usr/bin:/bin\0VANTOR_LAUNCH_PROBE=a b\0", 43));
  EXPECT_EQ(link(pid, "cwd"), folder);
  // A group of its own, which the job's next child joins.
  EXPECT_EQ(processGroup(pid), pid);
  EXPECT_EQ(processGroup(second->Pid()), pid);
  // Nothing blocked, SIGPIPE back to its default, what the host ignores
  // otherwise still ignored.
  EXPECT_EQ(hexMask(statusField(pid, "SigBlk")), 0u);
  const std::uint64_t ignored = hexMask(statusField(pid, "SigIgn"));
  EXPECT_EQ(ignored & bit(SIGPIPE), 0u);
  EXPECT_NE(ignored & bit(SIGUSR2), 0u);
  // Input from the null device, output and errors into one pipe; above them
  // only what the program opens itself (a locale file), none of the host's.
  for (const std::string& fd : openFds(pid)) {
    const std::string target = link(pid, "fd/" + fd);
    EXPECT_EQ(target.find("held-by-host"), std::string::npos) << fd;
    if (std::stoi(fd) > 2) EXPECT_FALSE(target.starts_with("pipe:")) << fd << " " << target;
  }
  EXPECT_EQ(link(pid, "fd/0"), "/dev/null");
  EXPECT_TRUE(link(pid, "fd/1").starts_with("pipe:")) << link(pid, "fd/1");
  // The link text carries the pipe's inode number, so equal texts mean the same pipe.
  EXPECT_EQ(link(pid, "fd/1"), link(pid, "fd/2"));

  // Closing the job ends the whole group.
  job->Close();
  EXPECT_TRUE(first->WaitMs(60000));
  EXPECT_TRUE(second->WaitMs(60000));
}

TEST(LinuxProcessLauncher, OutputAndErrorsArriveThroughOnePipe) {
  LinuxProcessLauncher launcher;
  std::unique_ptr<Job> job;
  ASSERT_EQ(launcher.CreateJob(&job), 0u);
  LaunchRequest r;
  r.exePath = "/bin/sh";
  r.arguments = {"-c", "echo out; echo err >&2; exit 3"};
  std::unique_ptr<ChildProcess> child;
  ASSERT_EQ(launcher.Start(r, *job, &child), 0u);
  std::string output;
  char buffer[256];
  // Reading runs until 0 marks the end of the output, and comes before the wait. One shared pipe
  // keeps the order of the two writes, so the result is "out" and then "err".
  for (std::size_t n; (n = child->ReadOutput(buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  EXPECT_EQ(output, "out\nerr\n");
  ASSERT_TRUE(child->WaitMs(60000));
  std::uint32_t code = 0;
  ASSERT_TRUE(child->ExitCode(&code));
  EXPECT_EQ(code, 3u);
}

TEST(LinuxProcessLauncher, WhatStopsTheExecIsReported) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string folder = dir.path().toStdString();
  // Executable by its mode, but no program the system can run.
  const std::string text = folder + "/not-a-program";
  std::ofstream(text) << "just words\n";
  ::chmod(text.c_str(), 0700);
  struct Case {
    const char* what;
    std::string exe;
    std::string workingFolder;
    std::uint32_t error;
  };
  const Case cases[] = {
      {"missing program", folder + "/nothing", "", kErrorFileNotFound},
      {"missing working folder", "/bin/sleep", folder + "/gone", kErrorFileNotFound},
      {"unknown format", text, "", Win32FromErrno(ENOEXEC)},
  };
  LinuxProcessLauncher launcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Job> job;
    ASSERT_EQ(launcher.CreateJob(&job), 0u);
    LaunchRequest r = sleeper(c.workingFolder);
    r.exePath = c.exe;
    std::unique_ptr<ChildProcess> child;
    EXPECT_EQ(launcher.Start(r, *job, &child), c.error);
    EXPECT_EQ(child, nullptr);
  }
}

TEST(LinuxProcessLauncher, ChildEndsWithTheThreadThatStartedIt) {
  LinuxProcessLauncher launcher;
  std::unique_ptr<Job> job;
  ASSERT_EQ(launcher.CreateJob(&job), 0u);
  std::unique_ptr<ChildProcess> child;
  std::uint32_t started = 1;
  // join returns once the starting thread has ended. The job stays open, so closing it cannot be
  // what ends the child.
  std::thread([&] { started = launcher.Start(sleeper(), *job, &child); }).join();
  ASSERT_EQ(started, 0u);
  ASSERT_TRUE(child->WaitMs(60000));
  std::uint32_t code = 0;
  ASSERT_TRUE(child->ExitCode(&code));
  EXPECT_EQ(code, 1u);  // SIGKILL
}

// The host is a big process: a start must not copy its memory, or every page
// the host writes next takes a fault (page tables copied, then copy-on-write).
TEST(LinuxProcessLauncher, StartLeavesTheHostsMemoryAlone) {
  // With 4 KiB pages this is 32 MiB. The limit at the end is 8192 / 8 = 1024 faults, which leaves
  // room for unrelated ones, while copied page tables would cost about 8192.
  constexpr std::size_t kPages = 8192;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = kPages * page;
  void* region = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  // Small pages, so that each write to one is a fault of its own.
  ::madvise(region, size, MADV_NOHUGEPAGE);
  auto* bytes = static_cast<volatile char*>(region);
  const auto touch = [&](char value) {
    for (std::size_t i = 0; i < size; i += page) bytes[i] = value;
  };
  // The first round gives each page its own memory, so that the second round faults little unless
  // the start made the pages copy-on-write.
  touch(1);

  LinuxProcessLauncher launcher;
  std::unique_ptr<Job> job;
  ASSERT_EQ(launcher.CreateJob(&job), 0u);
  std::unique_ptr<ChildProcess> child;
  ASSERT_EQ(launcher.Start(sleeper(), *job, &child), 0u);
  rusage before{};
  ::getrusage(RUSAGE_THREAD, &before);
  touch(2);
  rusage after{};
  ::getrusage(RUSAGE_THREAD, &after);
  ::munmap(region, size);
  job->Close();
  EXPECT_TRUE(child->WaitMs(60000));
  EXPECT_LT(after.ru_minflt - before.ru_minflt, static_cast<long>(kPages / 8));
}

}  // namespace
}  // namespace vantor::os::launcher_itest
