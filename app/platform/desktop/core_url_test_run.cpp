#include "platform/desktop/core_url_test_run.h"

#include <QElapsedTimer>

#include <utility>

#include "base/async/loop.h"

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
    m_unread.append(bytes);
    readLines();
  });
  m_process->onStderr([this](const QByteArray& bytes) {
    for (const QString& line : m_stderrLines.feed(bytes)) m_output.readStderrLine(line);
  });
  // The process reports its exit only after its output has been read dry
  // and its pipes closed, so the exit is also the end of the output: a
  // grandchild holding the pipe open cannot keep the run waiting.
  m_process->onExit([this](int code) {
    if (auto rest = m_stderrLines.finish()) m_output.readStderrLine(*rest);
    m_exitCode = code;
    m_exited = true;
    readLines();
  });
}

void CoreUrlTestRun::readLines() {
  if (m_readingLater || m_finished) return;
  // A kernel testing thousands of nodes prints a pipe's worth of lines at a
  // time, each decoded and parsed as JSON: a few milliseconds in one go.
  constexpr qint64 kSliceNs = 1'000'000;
  constexpr int kLinesPerLook = 32;
  QElapsedTimer slice;
  slice.start();
  for (int lines = 1;; ++lines) {
    const qsizetype end = m_unread.indexOf('\n', m_nextUnread);
    if (end < 0) break;
    m_output.readLine(QString::fromUtf8(m_unread.constData() + m_nextUnread, end - m_nextUnread));
    m_nextUnread = end + 1;
    if (lines % kLinesPerLook == 0 && slice.nsecsElapsed() > kSliceNs) {
      m_readingLater = true;
      postToLoop([this, life = m_lifetime.token()] {
        if (life.expired()) return;
        m_readingLater = false;
        readLines();
      });
      return;
    }
  }
  // What is left is the start of a line still to come.
  m_unread.remove(0, m_nextUnread);
  m_nextUnread = 0;
  if (!m_exited) return;
  if (!m_unread.isEmpty()) m_output.readLine(QString::fromUtf8(std::exchange(m_unread, {})));
  finish();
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
