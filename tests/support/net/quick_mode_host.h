#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "channels/bridge/vpn_replies.h"

namespace vantor::test {

class FakeHost;

// The host's side of quick mode for tests: it answers "fastModeEnable",
// "fastModeDisable" and "fastModeStatus" on "bridge/vpn" of a FakeHost by
// running the stand-in kernel ("vantor-core -c <file>") as a child process.
// The port it reports is the document's "listen" port (a free one is added
// when the document has none, as the host does); the exit kind is
// "asked" after a disable, "killed" when a signal ended the kernel and
// "crashed" when it exited by itself. Its replies are the host's records.
// The kernel is killed when this goes.
class QuickModeHost final {
 public:
  explicit QuickModeHost(FakeHost& host);
  ~QuickModeHost();
  QuickModeHost(const QuickModeHost&) = delete;
  QuickModeHost& operator=(const QuickModeHost&) = delete;

  // The running kernel's process id, 0 when none.
  qint64 kernelPid() const;
  // The configuration file the kernel runs on (absent once it was disabled).
  QString configPath() const;
  // Waits until the kernel process has ended (on its own or killed).
  bool waitForKernelEnd(int limitMs = 10000);

 private:
  bridge::vpn::QuickResultReply enable(const QString& config);
  bridge::vpn::QuickResultReply disable();
  bridge::vpn::QuickStatusReply status();
  void noteExit();

  QTemporaryDir m_dir;
  QProcess m_process;
  int m_port = 0;
  bool m_stopping = false;
  QString m_exitKind;
};

}  // namespace vantor::test
