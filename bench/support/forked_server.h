#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/types.h>

namespace vantor::bench {

// A loopback server run in a forked child, so its work never shares the
// measured process. The child's `serve` writes "<port>\n<authority PEM>" to
// the pipe it is given, closes it and serves until it is terminated.
struct ForkedServer {
  pid_t pid = -1;
  quint16 port = 0;
  QByteArray authorityPem;

  bool started() const { return pid > 0 && port != 0 && !authorityPem.isEmpty(); }
  // Terminates the child and waits for it.
  void stop();
};

ForkedServer forkServer(int argc, char** argv, void (*serve)(int argc, char** argv, int pipeFd));

}  // namespace vantor::bench
