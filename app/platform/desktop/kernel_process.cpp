#include "platform/desktop/kernel_process.h"

#include <QProcess>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace vantor {

KernelProcess::KernelProcess() : m_process(std::make_unique<QProcess>()) {
  QProcess* p = m_process.get();
  QObject::connect(p, &QProcess::started, p, [this] { m_started.complete(std::optional<QString>()); });
  QObject::connect(p, &QProcess::errorOccurred, p, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) m_started.complete(std::optional<QString>(m_process->errorString()));
  });
  QObject::connect(p, &QProcess::readyReadStandardOutput, p, [this] { readStdout(); });
  QObject::connect(p, &QProcess::readyReadStandardError, p, [this] { readStderr(); });
  QObject::connect(p, &QProcess::finished, p, [this](int exitCode, QProcess::ExitStatus status) {
    finished(exitCode, status == QProcess::CrashExit);
  });
}

KernelProcess::~KernelProcess() {
  QObject::disconnect(m_process.get(), nullptr, nullptr, nullptr);
  if (m_process->state() != QProcess::NotRunning) {
    m_process->kill();
    // A killed child ends at once; this only reaps it.
    m_process->waitForFinished(5000);
  }
  // The owner may be destroyed from inside one of the process's own signals.
  m_process.release()->deleteLater();
}

SharedResult<std::optional<QString>> KernelProcess::start(const QString& program, const QStringList& arguments) {
  if (m_process->state() == QProcess::NotRunning && !m_started.isCompleted()) {
    // The kernel never outlives the client, however the client ends (an _exit, a crash, a kill).
    const pid_t parent = ::getpid();
    m_process->setChildProcessModifier([parent] {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the client died before the signal was set
    });
    m_process->start(program, arguments, QIODevice::ReadWrite);
  }
  return m_started.result();
}

void KernelProcess::write(const QByteArray& data) {
  if (m_process->state() == QProcess::NotRunning || data.isEmpty()) return;
  m_process->write(data);
}

void KernelProcess::closeInput() {
  if (m_process->state() != QProcess::NotRunning) m_process->closeWriteChannel();
}

void KernelProcess::kill() {
  if (m_process->state() != QProcess::NotRunning) m_process->kill();
}

bool KernelProcess::isRunning() const { return m_process->state() != QProcess::NotRunning; }

void KernelProcess::onStdout(std::function<void(const QByteArray&)> receiver) {
  m_stdoutReceiver = std::move(receiver);
  if (m_stdoutReceiver && !m_stdout.isEmpty()) m_stdoutReceiver(std::exchange(m_stdout, {}));
}

void KernelProcess::onStderr(std::function<void(const QByteArray&)> receiver) {
  m_stderrReceiver = std::move(receiver);
  if (m_stderrReceiver && !m_stderr.isEmpty()) m_stderrReceiver(std::exchange(m_stderr, {}));
}

void KernelProcess::onExit(std::function<void(int)> receiver) {
  m_exitReceiver = std::move(receiver);
  if (m_exitReceiver && m_exitCode) m_exitReceiver(*m_exitCode);
}

void KernelProcess::readStdout() {
  QByteArray bytes = m_process->readAllStandardOutput();
  if (bytes.isEmpty()) return;
  if (m_stdoutReceiver) {
    m_stdoutReceiver(bytes);
  } else {
    m_stdout.append(bytes);
  }
}

void KernelProcess::readStderr() {
  QByteArray bytes = m_process->readAllStandardError();
  if (bytes.isEmpty()) return;
  if (m_stderrReceiver) {
    m_stderrReceiver(bytes);
  } else {
    m_stderr.append(bytes);
  }
}

void KernelProcess::finished(int exitCode, bool crashed) {
  // The pipes have been read dry by now; whatever is still buffered is the
  // last of the output and goes out before the exit.
  readStdout();
  readStderr();
  const int code = crashed ? -exitCode : exitCode;
  m_exitCode = code;
  m_exited.complete(code);
  // The receiver may destroy this object: nothing is touched after it.
  if (auto receiver = m_exitReceiver) receiver(code);
}

QStringList KernelLineSplitter::feed(const QByteArray& bytes) {
  QStringList lines;
  m_pending.append(bytes);
  qsizetype start = 0;
  for (qsizetype nl = m_pending.indexOf('\n'); nl >= 0; nl = m_pending.indexOf('\n', start)) {
    lines << QString::fromUtf8(m_pending.constData() + start, nl - start);
    start = nl + 1;
  }
  m_pending.remove(0, start);
  return lines;
}

std::optional<QString> KernelLineSplitter::finish() {
  if (m_pending.isEmpty()) return std::nullopt;
  return QString::fromUtf8(std::exchange(m_pending, {}));
}

}  // namespace vantor
