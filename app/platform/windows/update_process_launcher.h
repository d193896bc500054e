#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace vantor {

// What to start: the program, its arguments (passed as they are, no shell),
// its working folder and its whole environment.
struct UpdateProcessStart {
  QString program;
  QStringList arguments;
  QString workingDirectory;
  QProcessEnvironment environment;
};

// The program could not be started; `code` is the Windows number of the
// operating system's error (0 when it has none).
class UpdateProcessStartError final : public std::exception {
 public:
  UpdateProcessStartError(QString message, int code);
  const QString& message() const { return m_message; }
  int code() const { return m_code; }
  // "<message> (<code>)"
  QString description() const;
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  QString m_message;
  int m_code;
  std::string m_what;
};

// A started installer or swap script. Dropping the object leaves the process
// running: it has to outlive the program it replaces. Event-loop thread only.
class UpdateProcess {
 public:
  virtual ~UpdateProcess() = default;
  virtual qint64 pid() const = 0;
  // None while it runs; its exit code once it ended, −1 when that cannot be
  // read or a signal ended it.
  virtual std::optional<int> exitCode() = 0;
  // Ends the process and whatever it started in its own group; nothing once it ended.
  virtual void terminate() = 0;
};

// Starts processes that survive the program: in a session of their own, with
// standard input and output on the null device and no inherited handles.
class UpdateProcessLauncher {
 public:
  virtual ~UpdateProcessLauncher() = default;
  // Throws UpdateProcessStartError.
  virtual std::unique_ptr<UpdateProcess> start(const UpdateProcessStart& request) = 0;

  // The operating system's processes.
  static UpdateProcessLauncher& local();
};

}  // namespace vantor
