#pragma once

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/async/clock.h"
#include "base/async/completer.h"
#include "base/async/lifetime.h"
#include "platform/desktop/kernel_process.h"
#include "platform/desktop/url_test_output.h"

namespace vantor {

// One running URL test of the kernel: the process and everything read from
// it so far. It finishes exactly once, after the process has exited and its
// output has been read; then its configuration file is gone and nothing more
// is read. Made by CoreCli::startUrlTest. Destroying an unfinished run kills
// the kernel and deletes the file. Event-loop thread only; `clock` must
// outlive the run.
class CoreUrlTestRun final {
 public:
  // `process` has started; `cleanUp` deletes the configuration file quietly.
  CoreUrlTestRun(std::unique_ptr<KernelProcess> process, QString kernelName, QStringList arguments,
                 std::function<void()> cleanUp, Clock& clock, std::chrono::milliseconds hardLimit);
  ~CoreUrlTestRun();
  CoreUrlTestRun(const CoreUrlTestRun&) = delete;
  CoreUrlTestRun& operator=(const CoreUrlTestRun&) = delete;

  // Copies: a caller never sees them change under it.
  NodeValues<int> results() const { return m_output.results(); }
  NodeValues<QString> reasons() const { return m_output.reasons(); }
  bool sawDoneLine() const { return m_output.sawDoneLine(); }
  bool finished() const { return m_finished; }
  bool cancelled() const { return m_cancelled; }
  bool killedByLimit() const { return m_killedByLimit; }
  std::optional<int> exitCode() const { return m_exitCode; }
  const UrlTestOutput& output() const { return m_output; }

  // One line describing the run, e.g. "vantor-core subprocess -urltest -c
  // <config>; total=3; exit=0".
  QString setup() const;

  // Ends an unfinished run: kills the kernel and deletes the file. The run
  // then finishes as usual when the exit arrives. A finished run ignores it.
  QCoro::Task<void> cancel();

  // Completes, never with a failure, once the run has finished and cleaned up.
  SharedResult<void> whenFinished() const { return m_whenFinished.result(); }

 private:
  void kill();
  void finish();
  void runCleanUp();
  // Reads the lines received so far about a millisecond of the loop at a
  // time, the rest in later turns; the exit, once reported, finishes the run
  // after the last of them.
  void readLines();

  std::unique_ptr<KernelProcess> m_process;
  QString m_kernelName;
  QStringList m_arguments;
  std::function<void()> m_cleanUp;
  UrlTestOutput m_output;
  QByteArray m_unread;  // output received, not read yet, from m_nextUnread on
  qsizetype m_nextUnread = 0;
  bool m_readingLater = false;
  bool m_exited = false;
  KernelLineSplitter m_stderrLines;
  std::optional<int> m_exitCode;
  bool m_finished = false;
  bool m_cancelled = false;
  bool m_killedByLimit = false;
  TimerHandle m_limitTimer;
  Completer<void> m_whenFinished;
  Lifetime m_lifetime;
};

}  // namespace vantor
