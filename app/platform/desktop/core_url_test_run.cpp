#include "platform/desktop/core_url_test_run.h"

namespace vantor {

CoreUrlTestRun::CoreUrlTestRun(std::unique_ptr<KernelProcess> process, QString kernelName, QStringList arguments,
                               std::function<void()> cleanUp, Clock& clock, std::chrono::milliseconds hardLimit)
    : m_process(std::move(process)),
      m_kernelName(std::move(kernelName)),
      m_arguments(std::move(arguments)),
      m_cleanUp(std::move(cleanUp)) {
  m_limitTimer = clock.singleShot(hardLimit, [this] {
    m_killedByLimit = true;
    kill();
  });
  m_process->onStdout([this](const QByteArray& bytes) {
    for (const QString& line : m_stdoutLines.feed(bytes)) m_output.readLine(line);
  });
  m_process->onStderr([this](const QByteArray& bytes) {
    for (const QString& line : m_stderrLines.feed(bytes)) m_output.readStderrLine(line);
  });
  // The process reports its exit only after its output has been read dry
  // and its pipes closed, so the exit is also the end of the output: a
  // grandchild holding the pipe open cannot keep the run waiting.
  m_process->onExit([this](int code) {
    if (auto rest = m_stdoutLines.finish()) m_output.readLine(*rest);
    if (auto rest = m_stderrLines.finish()) m_output.readStderrLine(*rest);
    m_exitCode = code;
    finish();
  });
}

CoreUrlTestRun::~CoreUrlTestRun() {
  if (m_finished) return;
  m_limitTimer.reset();
  m_process.reset();  // kills and reaps the kernel
  runCleanUp();
  m_whenFinished.complete();
}

QString CoreUrlTestRun::setup() const {
  QStringList shown;
  for (qsizetype i = 0; i < m_arguments.size(); ++i) {
    const bool isConfigPath = i > 0 && m_arguments.at(i - 1) == QLatin1String("-c");
    shown << (isConfigPath ? QStringLiteral("<config>") : m_arguments.at(i));
  }
  QString text = m_kernelName + QStringLiteral(" subprocess ") + shown.join(u' ');
  if (auto total = m_output.total()) text += QStringLiteral("; total=") + QString::number(*total);
  if (m_output.kernelTimeout()) text += QStringLiteral("; kernel timeout");
  if (m_killedByLimit) {
    text += QStringLiteral("; killed (hard limit)");
  } else if (m_cancelled) {
    text += QStringLiteral("; cancelled");
  }
  if (m_exitCode) text += QStringLiteral("; exit=") + QString::number(*m_exitCode);
  if (m_output.nonJsonLines() > 0) text += QStringLiteral("; non-json lines=") + QString::number(m_output.nonJsonLines());
  if (!m_output.stderrTail().isEmpty()) text += QStringLiteral("; stderr: ") + m_output.stderrTail().join(QStringLiteral(" | "));
  return text;
}

QCoro::Task<void> CoreUrlTestRun::cancel() {
  kill();
  co_return;
}

void CoreUrlTestRun::kill() {
  if (m_finished) return;
  m_cancelled = true;
  m_process->kill();
  runCleanUp();
}

void CoreUrlTestRun::finish() {
  if (m_finished) return;
  m_finished = true;
  m_limitTimer.reset();
  m_process->onStdout(nullptr);
  m_process->onStderr(nullptr);
  runCleanUp();
  m_whenFinished.complete();
}

void CoreUrlTestRun::runCleanUp() {
  if (!m_cleanUp) return;
  try {
    m_cleanUp();
  } catch (...) {
    // Deleting the file is best effort; a run always finishes.
  }
}

}  // namespace vantor
