#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "base/async/completer.h"

namespace vantor {

struct KernelSpawn;

// Everything a child wrote, read to the end.
struct KernelOutput {
  QByteArray standardOutput;
  QByteArray standardError;
};

// One run of the kernel executable as a child process: started directly (no
// shell, arguments as separate items), standard output and error read from the
// event loop while input is written. The child is started without copying the
// client's memory, by a thread of its own that waits for the exec, and its
// pipes are served in bounded slices, so neither the start nor a large input
// or output holds the loop. Destroying the object
// kills a child that still runs and reaps it, so no process outlives its
// owner; the child is also killed by the system when the client process ends.
// Event-loop thread only.
class KernelProcess final {
 public:
  KernelProcess();
  ~KernelProcess();
  KernelProcess(const KernelProcess&) = delete;
  KernelProcess& operator=(const KernelProcess&) = delete;

  // Starts the program once; completes later, from the loop, with none when it
  // runs, or with the system's text of why it could not be started. A kill()
  // meanwhile ends the child once it runs; destroying the object ends it too.
  SharedResult<std::optional<QString>> start(const QString& program, const QStringList& arguments);

  // Queues bytes for standard input; ignored once the child has gone.
  void write(const QByteArray& data);
  // Closes standard input after the queued bytes are written.
  void closeInput();
  // Hands the pipes to a thread of their own, which writes `input`, closes
  // standard input and reads both outputs until they end or the child has
  // exited and they are read dry: a large exchange costs the loop nothing.
  // Completes after the exit; the receivers and the take functions see none of
  // it. Call once, after start(), instead of write() and closeInput().
  SharedResult<KernelOutput> exchangeOffLoop(QByteArray input);
  // Ends the child forcefully; its exit still arrives through exited().
  void kill();
  bool isRunning() const;

  // Receivers of the raw bytes as they arrive. Bytes read before a receiver
  // is set are kept and handed to it when it is set.
  void onStdout(std::function<void(const QByteArray&)> receiver);
  void onStderr(std::function<void(const QByteArray&)> receiver);
  // Called once, after every byte of output has been handed on, with the
  // exit code (the negated signal number when a signal ended the child).
  void onExit(std::function<void(int)> receiver);
  // The same exit code for coroutines.
  SharedResult<int> exited() const { return m_exited.result(); }

  // What was read while no receiver was set.
  QByteArray takeStdout() { return std::exchange(m_stdout, {}).join(); }
  QByteArray takeStderr() { return std::exchange(m_stderr, {}); }

 private:
  struct Child;
  struct Relay;
  struct Launch;

  void adopt(KernelSpawn& spawned);
  void readStdout(bool toEnd);
  void readStderr(bool toEnd);
  void writeInput();
  void reap();
  void finished(int code);

  std::unique_ptr<Child> m_child;
  std::shared_ptr<Relay> m_relay;
  std::shared_ptr<Launch> m_launch;
  bool m_killWhenStarted = false;
  Completer<std::optional<QString>> m_started;
  Completer<int> m_exited;
  // Kept in pieces: appending megabytes to one buffer would copy them again at every growth, on the loop.
  QByteArrayList m_stdout;
  QByteArray m_stderr;
  std::function<void(const QByteArray&)> m_stdoutReceiver;
  std::function<void(const QByteArray&)> m_stderrReceiver;
  std::function<void(int)> m_exitReceiver;
  std::optional<int> m_exitCode;
};

// Splits bytes into lines at line feeds and decodes each as UTF-8, malformed
// bytes replaced; a line is never split inside a character.
class KernelLineSplitter final {
 public:
  QStringList feed(const QByteArray& bytes);
  // The unterminated rest, if any.
  std::optional<QString> finish();

 private:
  QByteArray m_pending;
};

}  // namespace vantor
