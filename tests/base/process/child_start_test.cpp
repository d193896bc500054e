#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "base/process/child_start.h"

namespace vantor::process {
namespace {

// A signal mask field of /proc/<pid>/status ("SigBlk" …) as a number.
std::uint64_t statusMask(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << "no " << name;
  return 0;
}

std::uint64_t bit(int sig) { return std::uint64_t{1} << (sig - 1); }

void endChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The highest signals sit in the top word of the kernel's signal set: a set
// read or written short of its size would leave them as the caller had them.
TEST(StartChild, TheChildStartsWithEverySignalLetInAndNoHandlerOfTheCallers) {
  const int caught = SIGRTMAX;
  const int blocked = SIGRTMAX - 1;
  const int ignored = SIGRTMAX - 2;
  struct sigaction handler{};
  handler.sa_handler = [](int) {};
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before[3]{};
  ::sigaction(caught, &handler, &before[0]);
  ::sigaction(ignored, &ignore, &before[1]);
  ::sigaction(SIGPIPE, &ignore, &before[2]);
  sigset_t mask;
  ::sigemptyset(&mask);
  ::sigaddset(&mask, blocked);
  sigset_t callerMask;
  ::pthread_sigmask(SIG_BLOCK, &mask, &callerMask);

  char program[] = "/bin/sleep";
  char seconds[] = "600";
  char* argv[] = {program, seconds, nullptr};
  char* envp[] = {nullptr};
  ChildPlan plan;
  plan.path = program;
  plan.argv = argv;
  plan.envp = envp;
  const ChildStarted started = StartChild(plan);

  sigset_t now;
  ::pthread_sigmask(SIG_SETMASK, &callerMask, &now);
  ::sigaction(caught, &before[0], nullptr);
  ::sigaction(ignored, &before[1], nullptr);
  ::sigaction(SIGPIPE, &before[2], nullptr);
  ASSERT_GT(started.pid, 0) << started.call << " " << started.error;
  // The caller's mask is as it was.
  EXPECT_TRUE(::sigismember(&now, blocked));
  EXPECT_FALSE(::sigismember(&now, caught));

  EXPECT_EQ(statusMask(started.pid, "SigBlk"), 0u);
  EXPECT_EQ(statusMask(started.pid, "SigCgt"), 0u);
  const std::uint64_t childIgnores = statusMask(started.pid, "SigIgn");
  EXPECT_NE(childIgnores & bit(ignored), 0u);
  EXPECT_EQ(childIgnores & bit(SIGPIPE), 0u);
  endChild(started.pid);
}

TEST(StartChild, WhatStopsTheExecIsReportedAndLeavesNoChild) {
  char program[] = "/nonexistent/program";
  char* argv[] = {program, nullptr};
  char* envp[] = {nullptr};
  ChildPlan plan;
  plan.path = program;
  plan.argv = argv;
  plan.envp = envp;
  const ChildStarted started = StartChild(plan);
  EXPECT_EQ(started.pid, -1);
  EXPECT_EQ(started.error, ENOENT);
  EXPECT_STREQ(started.call, "execve");
  // Reaped by the start: nothing is left to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace vantor::process
