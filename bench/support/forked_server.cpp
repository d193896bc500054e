/*
 * Runs a server function in a forked child and returns once the child has closed its end of the
 * pipe, since the greeting is read to end of file before it is split into port and PEM.
 */
#include "forked_server.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace vantor::bench {

ForkedServer forkServer(int argc, char** argv, void (*serve)(int argc, char** argv, int pipeFd)) {
  ForkedServer server;
  int fds[2];
  if (pipe(fds) != 0) return server;
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return server;
  }
  if (child == 0) {
    close(fds[0]);
    serve(argc, argv, fds[1]);
    _exit(0);
  }
  // While the parent kept its own write end open, the read loop would never see end of file.
  close(fds[1]);
  server.pid = child;
  QByteArray hello;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) hello.append(buffer, n);
  close(fds[0]);
  const qsizetype newline = hello.indexOf('\n');
  if (newline < 0) return server;
  server.port = static_cast<quint16>(hello.left(newline).toUInt());
  server.authorityPem = hello.mid(newline + 1);
  return server;
}

void ForkedServer::stop() {
  // Keeps kill from getting -1, which would signal every process the caller may signal, and makes
  // a second stop() do nothing.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace vantor::bench
