#include "support/xvfb_server.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace vantor::test {

XvfbServer::XvfbServer(int width, int height) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The read end first: it may itself be fd 3 (a process with few files open).
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return;
  }
  m_pid = pid;
  // The server writes its display number once it accepts connections.
  std::string number;
  pollfd ready{pipeFds[0], POLLIN, 0};
  while (::poll(&ready, 1, 20000) > 0) {
    char c = 0;
    if (::read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(pipeFds[0]);
  if (!number.empty()) m_display = QStringLiteral(":") + QString::fromStdString(number);
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
}

}  // namespace vantor::test
