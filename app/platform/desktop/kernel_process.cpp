#include "platform/desktop/kernel_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/process/child_environment.h"
#include "base/process/child_start.h"
#include "base/process/own_scheduling.h"

namespace vantor {

namespace {

// One pipe read or write moves at most this much per wake-up of the loop.
constexpr qsizetype kPipeSlice = 65536;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool makePipe(int (&fds)[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A write to a kernel that closed its input is an error on the write, not the end of the client.
void ignoreBrokenPipes() {
  static const bool done = [] {
    struct sigaction current{};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

QString systemError(const char* call, int error) {
  return QString::fromLatin1(call) + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(error));
}

// What a start needs, copied on the loop: the launcher reads nothing the loop may change.
struct KernelSpawnRequest {
  QByteArray path;
  std::vector<QByteArray> words;
  std::vector<QByteArray> environment;
};

}  // namespace

// A started child and the parent's ends of its pipes, or why it did not start.
struct KernelSpawn {
  pid_t pid = -1;
  int pidFd = -1;
  int input = -1;
  int output = -1;
  int error = -1;
  std::optional<QString> failure;

  void discard() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid = -1;
    for (int* fd : {&pidFd, &input, &output, &error}) closeFd(*fd);
  }
};

namespace {

// Starts the child and waits for its exec: blocks for as long as the system
// takes to run the child up to there, which on a busy machine is a while.
KernelSpawn spawnKernel(KernelSpawnRequest request) {
  KernelSpawn result;
  const auto fail = [&result](const char* call, int error) {
    result.failure = systemError(call, error);
    return result;
  };
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  auto closePipes = [&] {
    for (int* fds : {in, out, err}) {
      closeFd(fds[0]);
      closeFd(fds[1]);
    }
  };
  if (!makePipe(in) || !makePipe(out) || !makePipe(err)) {
    const int failure = errno;
    closePipes();
    return fail("pipe", failure);
  }

  std::vector<char*> environment;
  environment.reserve(request.environment.size() + 1);
  for (QByteArray& entry : request.environment) environment.push_back(entry.data());
  environment.push_back(nullptr);
  std::vector<char*> argv;
  for (QByteArray& word : request.words) argv.push_back(word.data());
  argv.push_back(nullptr);
  process::ChildPlan plan;
  plan.path = request.path.constData();
  plan.argv = argv.data();
  plan.envp = environment.data();
  plan.input = in[0];
  plan.output = out[1];
  plan.error = err[1];
  const process::ChildStarted started = process::StartChild(plan);
  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  if (started.pid < 0) {
    closePipes();
    return fail(started.call, started.error);
  }
  const pid_t pid = started.pid;
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidFd < 0) {
    const int failure = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    closePipes();
    return fail("pidfd_open", failure);
  }
  result.pid = pid;
  result.pidFd = pidFd;
  result.input = std::exchange(in[1], -1);
  result.output = std::exchange(out[0], -1);
  result.error = std::exchange(err[0], -1);
  return result;
}

// Starts every kernel on one thread of its own, in the order asked, so that
// the loop never waits for a child to reach its exec. The thread lives as
// long as the process: the system sends a child's parent-death signal when
// the thread that started it ends, not the process.
class KernelLauncher final {
 public:
  static void submit(std::function<void()> job) {
    // Never destroyed: the thread may still wait on it while the process exits.
    static KernelLauncher* const launcher = new KernelLauncher();
    {
      const std::lock_guard<std::mutex> hold(launcher->m_mutex);
      launcher->m_jobs.push_back(std::move(job));
    }
    launcher->m_ready.notify_one();
  }

 private:
  KernelLauncher() {
    // Whatever thread asks first, the thread and the relays it makes run at
    // the process's own scheduling.
    process::AtOwnScheduling([this] { std::thread([this] { run(); }).detach(); });
  }

  [[noreturn]] void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_ready.wait(hold, [this] { return !m_jobs.empty(); });
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      job();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_jobs;
};

}  // namespace

struct KernelProcess::Child {
  pid_t pid = -1;
  int pidFd = -1;
  int input = -1;
  int output = -1;
  int error = -1;
  bool reaped = false;
  bool closeInputWhenDrained = false;
  QByteArray pendingInput;
  qsizetype inputOffset = 0;
  // The notifiers' parent: deleted later, as the owner may go from inside one of their signals.
  QObject* context = nullptr;
  QSocketNotifier* inputReady = nullptr;
  QSocketNotifier* outputReady = nullptr;
  QSocketNotifier* errorReady = nullptr;
  QSocketNotifier* exitReady = nullptr;

  bool running() const { return pid > 0 && !reaped; }

  void stopWatching(QSocketNotifier*& notifier) {
    if (!notifier) return;
    notifier->setEnabled(false);
    QObject::disconnect(notifier, nullptr, nullptr, nullptr);
    notifier = nullptr;
  }
  void closeInput() {
    stopWatching(inputReady);
    closeFd(input);
    pendingInput = {};
    inputOffset = 0;
  }
  void closeOutput() {
    stopWatching(outputReady);
    closeFd(output);
  }
  void closeError() {
    stopWatching(errorReady);
    closeFd(error);
  }
  void closeAll() {
    closeInput();
    closeOutput();
    closeError();
    stopWatching(exitReady);
    closeFd(pidFd);
    if (context) context->deleteLater();
    context = nullptr;
  }
};

// The pipes of one exchange, owned by its thread, and the wake-up that tells
// the thread the child has exited.
struct KernelProcess::Relay {
  int input = -1;
  int output = -1;
  int error = -1;
  int exited = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  QByteArray data;
  Completer<KernelOutput> done;

  Relay() = default;
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay() {
    closeFd(input);
    closeFd(output);
    closeFd(error);
    closeFd(exited);
  }

  void signalExit() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(exited, &one, sizeof one);
  }

  // Runs on the relay's own thread.
  KernelOutput run() {
    KernelOutput out;
    qsizetype offset = 0;
    if (data.isEmpty()) closeFd(input);
    bool exitSeen = false;
    while (output >= 0 || error >= 0) {
      pollfd fds[4];
      nfds_t n = 0;
      const auto watch = [&fds, &n](int fd, short events) {
        if (fd >= 0) fds[n++] = pollfd{fd, events, 0};
      };
      watch(input, POLLOUT);
      watch(output, POLLIN);
      watch(error, POLLIN);
      watch(exitSeen ? -1 : exited, POLLIN);
      if (::poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        const int fd = fds[i].fd;
        if (fd == input) {
          const ssize_t written = ::write(input, data.constData() + offset,
                                          static_cast<size_t>(std::min(data.size() - offset, kPipeSlice)));
          if (written > 0) offset += written;
          // The kernel stopped reading, or took everything: its input ends.
          if ((written < 0 && errno != EAGAIN && errno != EINTR) || offset >= data.size()) {
            closeFd(input);
            data = {};
          }
        } else if (fd == exited) {
          exitSeen = true;
        } else {
          drain(fd == output ? output : error, fd == output ? out.standardOutput : out.standardError);
        }
      }
      // The child is gone: what it wrote is in the pipes now. They are read
      // dry and closed, so a grandchild holding them open keeps nobody waiting.
      if (exitSeen) {
        if (output >= 0) drain(output, out.standardOutput);
        if (error >= 0) drain(error, out.standardError);
        break;
      }
    }
    closeFd(input);
    closeFd(output);
    closeFd(error);
    return out;
  }

  // Reads what is there; closes the pipe at its end.
  static void drain(int& fd, QByteArray& into) {
    for (;;) {
      const qsizetype had = into.size();
      if (into.capacity() - had < kPipeSlice) into.reserve(std::max(had * 2, had + kPipeSlice));
      into.resize(had + kPipeSlice);
      const ssize_t n = ::read(fd, into.data() + had, static_cast<size_t>(kPipeSlice));
      into.resize(had + std::max<ssize_t>(n, 0));
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) closeFd(fd);
      return;
    }
  }
};

// A start under way; its owner is cleared when the owner goes first.
struct KernelProcess::Launch {
  KernelProcess* owner = nullptr;
};

KernelProcess::KernelProcess() : m_child(std::make_unique<Child>()) {}

SharedResult<KernelOutput> KernelProcess::exchangeOffLoop(QByteArray input) {
  if (m_relay) return m_relay->done.result();
  m_relay = std::make_shared<Relay>();
  Child& c = *m_child;
  if (!c.running() || m_relay->exited < 0) {
    if (!c.running()) m_relay->done.complete(KernelOutput{takeStdout(), takeStderr()});
    else m_relay->done.fail(std::make_exception_ptr(std::runtime_error("eventfd failed")));
    return m_relay->done.result();
  }
  // The notifiers stop watching; the thread owns the pipes from here.
  c.stopWatching(c.inputReady);
  c.stopWatching(c.outputReady);
  c.stopWatching(c.errorReady);
  m_relay->input = std::exchange(c.input, -1);
  m_relay->output = std::exchange(c.output, -1);
  m_relay->error = std::exchange(c.error, -1);
  m_relay->data = std::move(input);
  c.pendingInput = {};
  // The launcher's thread starts the relay's: making a thread costs the loop
  // more than the rest of a call's work on it.
  KernelLauncher::submit([relay = m_relay] {
    try {
      std::thread([relay] {
        KernelOutput out = relay->run();
        // At process exit there is no loop left to hand the output to.
        if (!QCoreApplication::instance()) return;
        postToLoop([relay, out = std::move(out)]() mutable { relay->done.complete(std::move(out)); });
      }).detach();
    } catch (const std::system_error& e) {
      if (!QCoreApplication::instance()) return;
      postToLoop([relay, failure = std::make_exception_ptr(e)] { relay->done.fail(failure); });
    }
  });
  return m_relay->done.result();
}

KernelProcess::~KernelProcess() {
  // A start still under way ends its child as soon as it is known.
  if (m_launch) m_launch->owner = nullptr;
  if (m_child->running()) {
    ::kill(m_child->pid, SIGKILL);
    // A killed child ends at once; this only reaps it.
    while (::waitpid(m_child->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_child->reaped = true;
  }
  if (m_relay) m_relay->signalExit();
  m_child->closeAll();
}

SharedResult<std::optional<QString>> KernelProcess::start(const QString& program, const QStringList& arguments) {
  if (m_launch || m_started.isCompleted()) return m_started.result();
  ignoreBrokenPipes();

  QString resolved = program;
  if (!program.contains(u'/')) {
    const QString found = QStandardPaths::findExecutable(program);
    if (!found.isEmpty()) resolved = found;
  }
  KernelSpawnRequest request;
  request.path = QFile::encodeName(resolved);
  request.words.reserve(static_cast<size_t>(arguments.size()) + 1);
  request.words.push_back(QFile::encodeName(program));
  for (const QString& argument : arguments) request.words.push_back(argument.toLocal8Bit());
  for (const std::string& entry : process::childEnvironment()) {
    request.environment.push_back(QByteArray::fromStdString(entry));
  }

  m_launch = std::make_shared<Launch>();
  m_launch->owner = this;
  KernelLauncher::submit([launch = m_launch, request = std::move(request)]() mutable {
    KernelSpawn spawned = spawnKernel(std::move(request));
    // At process exit there is no loop left: the child ends with the process.
    if (!QCoreApplication::instance()) return;
    postToLoop([launch, spawned]() mutable {
      if (!launch->owner) {
        spawned.discard();
        return;
      }
      launch->owner->adopt(spawned);
    });
  });
  return m_started.result();
}

void KernelProcess::adopt(KernelSpawn& spawned) {
  m_launch->owner = nullptr;
  if (spawned.failure) {
    m_started.complete(spawned.failure);
    return;
  }
  Child& c = *m_child;
  c.pid = std::exchange(spawned.pid, -1);
  c.pidFd = std::exchange(spawned.pidFd, -1);
  c.input = std::exchange(spawned.input, -1);
  c.output = std::exchange(spawned.output, -1);
  c.error = std::exchange(spawned.error, -1);
  for (int fd : {c.input, c.output, c.error}) setNonBlocking(fd);
  c.context = new QObject();
  c.inputReady = new QSocketNotifier(c.input, QSocketNotifier::Write, c.context);
  c.inputReady->setEnabled(false);
  QObject::connect(c.inputReady, &QSocketNotifier::activated, c.context, [this] { writeInput(); });
  c.outputReady = new QSocketNotifier(c.output, QSocketNotifier::Read, c.context);
  QObject::connect(c.outputReady, &QSocketNotifier::activated, c.context, [this] { readStdout(false); });
  c.errorReady = new QSocketNotifier(c.error, QSocketNotifier::Read, c.context);
  QObject::connect(c.errorReady, &QSocketNotifier::activated, c.context, [this] { readStderr(false); });
  c.exitReady = new QSocketNotifier(c.pidFd, QSocketNotifier::Read, c.context);
  QObject::connect(c.exitReady, &QSocketNotifier::activated, c.context, [this] { reap(); });
  if (m_killWhenStarted) ::kill(c.pid, SIGKILL);
  m_started.complete(std::optional<QString>());
}

void KernelProcess::write(const QByteArray& data) {
  Child& c = *m_child;
  if (!c.running() || c.input < 0 || c.closeInputWhenDrained || data.isEmpty()) return;
  if (c.inputOffset > 0) {
    c.pendingInput.remove(0, c.inputOffset);
    c.inputOffset = 0;
  }
  c.pendingInput.append(data);
  c.inputReady->setEnabled(true);
}

void KernelProcess::closeInput() {
  Child& c = *m_child;
  if (!c.running() || c.input < 0) return;
  if (c.inputOffset >= c.pendingInput.size()) {
    c.closeInput();
  } else {
    c.closeInputWhenDrained = true;
  }
}

void KernelProcess::writeInput() {
  Child& c = *m_child;
  if (c.input < 0) return;
  const qsizetype left = c.pendingInput.size() - c.inputOffset;
  if (left > 0) {
    const ssize_t n = ::write(c.input, c.pendingInput.constData() + c.inputOffset,
                              static_cast<size_t>(std::min(left, kPipeSlice)));
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      // The kernel stopped reading: what it did not take is dropped.
      c.closeInput();
      return;
    }
    c.inputOffset += n;
  }
  if (c.inputOffset < c.pendingInput.size()) return;
  c.pendingInput = {};
  c.inputOffset = 0;
  c.inputReady->setEnabled(false);
  if (c.closeInputWhenDrained) c.closeInput();
}

namespace {

// Reads one slice, or everything there is when `toEnd`; sets `ended` at the end of the stream.
QByteArray readPipe(int fd, bool toEnd, bool& ended) {
  QByteArray bytes;
  ended = false;
  for (;;) {
    const qsizetype had = bytes.size();
    bytes.resize(had + kPipeSlice);
    const ssize_t n = ::read(fd, bytes.data() + had, static_cast<size_t>(kPipeSlice));
    if (n < 0 && errno == EINTR) {
      bytes.resize(had);
      continue;
    }
    bytes.resize(had + std::max<ssize_t>(n, 0));
    if (n == 0 || (n < 0 && errno != EAGAIN)) ended = true;
    if (n <= 0 || !toEnd) break;
  }
  // A short read does not keep a whole slice's allocation.
  if (bytes.size() < kPipeSlice / 2) bytes.squeeze();
  return bytes;
}

}  // namespace

void KernelProcess::readStdout(bool toEnd) {
  if (m_child->output < 0) return;
  bool ended = false;
  QByteArray bytes = readPipe(m_child->output, toEnd, ended);
  if (ended) m_child->closeOutput();
  if (bytes.isEmpty()) return;
  if (m_stdoutReceiver) {
    m_stdoutReceiver(bytes);
  } else {
    m_stdout.append(std::move(bytes));
  }
}

void KernelProcess::readStderr(bool toEnd) {
  if (m_child->error < 0) return;
  bool ended = false;
  QByteArray bytes = readPipe(m_child->error, toEnd, ended);
  if (ended) m_child->closeError();
  if (bytes.isEmpty()) return;
  if (m_stderrReceiver) {
    m_stderrReceiver(bytes);
  } else {
    m_stderr.append(bytes);
  }
}

void KernelProcess::kill() {
  if (m_child->running()) {
    ::kill(m_child->pid, SIGKILL);
  } else if (m_launch && !m_started.isCompleted()) {
    m_killWhenStarted = true;
  }
}

bool KernelProcess::isRunning() const { return m_child->running(); }

void KernelProcess::onStdout(std::function<void(const QByteArray&)> receiver) {
  m_stdoutReceiver = std::move(receiver);
  if (m_stdoutReceiver && !m_stdout.isEmpty()) m_stdoutReceiver(takeStdout());
}

void KernelProcess::onStderr(std::function<void(const QByteArray&)> receiver) {
  m_stderrReceiver = std::move(receiver);
  if (m_stderrReceiver && !m_stderr.isEmpty()) m_stderrReceiver(std::exchange(m_stderr, {}));
}

void KernelProcess::onExit(std::function<void(int)> receiver) {
  m_exitReceiver = std::move(receiver);
  if (m_exitReceiver && m_exitCode) m_exitReceiver(*m_exitCode);
}

void KernelProcess::reap() {
  Child& c = *m_child;
  if (!c.running()) return;
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(c.pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return;
  c.reaped = true;
  if (m_relay) m_relay->signalExit();
  // The child is gone: what it wrote is all in the pipes now. It is read dry
  // and the pipes closed, so a grandchild holding them open keeps nobody waiting.
  readStdout(true);
  readStderr(true);
  c.closeAll();
  int code = -1;
  if (got > 0 && WIFEXITED(status)) {
    code = WEXITSTATUS(status);
  } else if (got > 0 && WIFSIGNALED(status)) {
    code = -WTERMSIG(status);
  }
  finished(code);
}

void KernelProcess::finished(int code) {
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
