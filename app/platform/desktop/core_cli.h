#pragma once

#include <QMetaObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/clock.h"

namespace vantor {

class CoreUrlTestRun;

// Why no URL test could be started. `missingCore` is true only when the
// kernel locator found no kernel.
class CoreCliException final : public std::exception {
 public:
  CoreCliException(QString message, bool missingCore);

  const QString& message() const { return m_message; }
  bool missingCore() const { return m_missingCore; }
  // "CoreCliException(<message>, missingCore: true|false)".
  QString toString() const;
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  QString m_message;
  bool m_missingCore;
  std::string m_what;
};

struct CoreCliLimits {
  std::chrono::milliseconds stdinCall{60'000};  // one parse or import call
  std::chrono::milliseconds urlTest{120'000};   // one URL-test process
};

// Runs the kernel executable as a short-lived child process for URL tests,
// subscription parsing, configuration import and time queries, and turns its
// exit codes and output into what the module expects. Several calls may run
// at once. No call leaves a kernel running past its limit; destroying the
// object, or the application's loop ending, kills every kernel it started and
// deletes the URL-test files (a URL-test run that outlives it is ended, not
// freed). Event-loop thread only; `clock` must outlive the object and its calls.
class CoreCli final {
 public:
  // Where the kernel is, or none when it is not installed; asked afresh for
  // every call.
  using KernelLocator = std::function<QCoro::Task<std::optional<QString>>()>;

  // "找不到内核程序，请重新运行一次岫珀安装程序。"
  static QString defaultMissingCoreMessage();
  // "vantor-core" in the folder of the running program, when that file exists.
  static KernelLocator besideProgramLocator();

  // URL-test configuration files go to `temporaryFolder`.
  CoreCli(KernelLocator locator, QString temporaryFolder, Clock& clock, CoreCliLimits limits = {},
          QString missingCoreMessage = defaultMissingCoreMessage());
  ~CoreCli();
  CoreCli(const CoreCli&) = delete;
  CoreCli& operator=(const CoreCli&) = delete;

  // Writes the configuration (UTF-8) to its own file and starts the kernel's URL
  // test on it; an offset of 0 and an empty `only` are not passed.
  // Fails with CoreCliException.
  QCoro::Task<std::shared_ptr<CoreUrlTestRun>> startUrlTest(QByteArray config, std::optional<qint64> clockOffsetMs,
                                                            std::optional<QString> only = std::nullopt);
  // The kernel's standard output for the text; fails with KernelCallException.
  QCoro::Task<QString> parseSubscription(QString text);
  QCoro::Task<QString> importConfigWithWarnings(QString text);
  // The kernel's last JSON line, or {"ok":false,"err":…}; never fails.
  QCoro::Task<QString> ntpProbe(QString servers, std::chrono::milliseconds timeout);

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
  QMetaObject::Connection m_quitWatch;
};

}  // namespace vantor
