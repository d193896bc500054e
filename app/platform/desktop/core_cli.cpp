/*
 * Runs the kernel program for single jobs: URL tests, parsing a subscription, importing a
 * configuration and asking the time. Each call locates the kernel, starts a process, waits under a
 * time limit and turns exit code and output into a result or an error. A URL test gets its
 * configuration through a temporary file that its run later deletes; parse and import go through
 * standard input. The coroutines share one Shared object, which outlives CoreCli while they are
 * suspended, and its close() ends whatever still runs when the program quits or CoreCli is
 * destroyed.
 */
#include "platform/desktop/core_cli.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/async/run_heavy.h"
#include "base/async/timeout.h"
#include "core/contracts/kernel_call_exception.h"
#include "core/files/durable_file.h"
#include "core/files/file_system_exception.h"
#include "core/model/apple_text.h"
#include "platform/desktop/core_url_test_run.h"
#include "platform/desktop/kernel_output_text.h"
#include "platform/desktop/kernel_process.h"

namespace vantor {

// State held by shared_ptr, so a call suspended while CoreCli is destroyed can still read it and
// see `closed`. The clock is a bare pointer and must outlive those calls.
struct CoreCli::Shared {
  KernelLocator locator;
  QString folder;
  Clock* clock;
  CoreCliLimits limits;
  QString missingCoreMessage;
  // Set before the first URL-test file is written, so stale files are swept once per instance.
  bool swept = false;
  // Never reset: once closed, track() ends what it is given instead of just keeping it.
  bool closed = false;
  // Weak, so the list does not keep a finished process alive; track() drops expired entries.
  std::vector<std::weak_ptr<KernelProcess>> live;
  std::vector<std::weak_ptr<CoreUrlTestRun>> runs;
  // URL-test files written for a kernel still being started: no run owns them yet.
  std::vector<QString> pendingFiles;

  // Cancelling kills the kernel and deletes the file before it returns.
  static void endRun(CoreUrlTestRun& run) { QCoro::Task<void> ended = run.cancel(); }

  // Keeps a parse, import or time-query process to be killed with the owner.
  void track(const std::shared_ptr<KernelProcess>& process) {
    std::erase_if(live, [](const std::weak_ptr<KernelProcess>& p) { return p.expired(); });
    live.push_back(process);
    if (closed) process->kill();
  }
  // Keeps a URL-test run to be ended, its file deleted, with the owner.
  void track(const std::shared_ptr<CoreUrlTestRun>& run) {
    std::erase_if(runs, [](const std::weak_ptr<CoreUrlTestRun>& r) { return r.expired(); });
    runs.push_back(run);
    // A kernel may finish starting after close() has gone through the list; its run is then ended
    // here, file included.
    if (closed) endRun(*run);
  }
  // Ends every kernel still running and deletes the URL-test files; later calls start none.
  void close() {
    closed = true;
    for (const auto& weak : live) {
      if (auto process = weak.lock()) process->kill();
    }
    for (const auto& weak : runs) {
      if (auto run = weak.lock()) endRun(*run);
    }
    for (const QString& path : pendingFiles) QFile::remove(path);
  }
};

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Looked for in the kernel's error output after exit code 1; the finding goes into the exception
// as its last argument.
const QString kPanicMarker = QStringLiteral("内部错误(已兜底");
// Limit for the first error line quoted after an abnormal exit; kMessageCap limits the whole text
// shown after exit code 1.
constexpr qsizetype kFirstLineCap = 200;
constexpr qsizetype kMessageCap = 2000;

// Numbers URL-test files across every instance of this process.
int g_urlTestFileCounter = 0;

// Accepts both separators. Without one, both searches give -1 and mid(0) returns the whole name.
QString kernelFileName(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return path.mid(cut + 1);
}

// The input and the kernel's reply are converted off the loop at every size:
// the call waits for a process anyway, and a provider's list is big enough
// to hold the loop.
constexpr qint64 kOffTheLoop = kHeavyThreshold + 1;
QByteArray utf8Of(const QString& text) { return text.toUtf8(); }
QString textOf(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

QString ownProcessId() { return QString::number(QCoreApplication::applicationPid()); }

// Failure is ignored, so cleaning up never replaces the error a caller is about to report.
void deleteQuietly(const QString& path) {
  try {
    if (QFileInfo::exists(path)) QFile::remove(path);
  } catch (...) {
  }
}

// Deletes URL-test files that other (earlier) processes left behind.
void sweepStaleFiles(const QString& folder) {
  // The closing dash matters: process 12 must not take "urltest-123-1.json" for its own.
  const QString own = QStringLiteral("urltest-") + ownProcessId() + u'-';
  const QDir dir(folder);
  if (!dir.exists()) return;
  const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    // All three tests must hold, so other files in the folder, and those of this process's other
    // instances, stay.
    if (name.startsWith(QLatin1String("urltest-")) && name.endsWith(QLatin1String(".json")) && !name.startsWith(own)) {
      deleteQuietly(entry.filePath());
    }
  }
}

QString writeFailure(const QString& folder, const QString& error) {
  return QStringLiteral("测速配置写不进 ") + QDir::toNativeSeparators(folder) + QStringLiteral("：") + error;
}

// Writes the configuration user-only (it holds node credentials) under a
// fresh name renamed into place: whatever sits at the predictable name (a
// link, a FIFO) is replaced, never written through or waited on.
std::optional<QString> writeConfigFile(const QString& path, const QByteArray& content) {
  try {
    writeFileAtomically(path, content, NewFileAccess::userOnly);
  } catch (const FileSystemException& e) {
    return e.reason();
  }
  return std::nullopt;
}

// Wraps the shared result in a task for withTimeout. After a timeout the callers kill the process
// and await the same result again.
QCoro::Task<int> awaitExit(SharedResult<int> exited) { co_return co_await exited; }

QString firstLineOf(const QString& text) {
  const qsizetype lf = text.indexOf(u'\n');
  return AppleText::trimWhitespacesAndNewlines(lf < 0 ? text : text.left(lf));
}

// A negative code stands for the signal that ended the process: -9 is reported as signal 9, while
// 2 is reported as exit code 2. The first line of the error output follows if there is one.
QString abnormalExitMessage(int code, const QString& trimmedStderr, const QString& kernelName) {
  const QString tail = trimmedStderr.isEmpty()
                           ? QString()
                           : QStringLiteral("：") + kernelTextForDisplay(firstLineOf(trimmedStderr), kFirstLineCap);
  if (code >= 0) return QStringLiteral("内核调用失败（退出码 ") + QString::number(code) + QStringLiteral("）") + tail;
  // Widened before the sign changes, so even the smallest int can be negated.
  return QStringLiteral("内核调用失败：") + kernelName + QStringLiteral(" 被系统终止（信号 ") + QString::number(-qint64(code)) +
         QStringLiteral("）") + tail;
}

// Gives a failure as JSON text, such as {"ok":false,"err":"core missing"}. The replace handler
// keeps dump from throwing on malformed UTF-8.
QString ntpFailure(const QString& error) {
  const Json j{{"ok", false}, {"err", error.toStdString()}};
  return QString::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Takes its arguments by value because they must survive the suspensions. The file belongs to
// pendingFiles until the start has settled, then to the run, so close() finds it in one place or
// the other.
QCoro::Task<std::shared_ptr<CoreUrlTestRun>> startUrlTestIn(std::shared_ptr<CoreCli::Shared> s, QByteArray config,
                                                            std::optional<qint64> clockOffsetMs,
                                                            std::optional<QString> only) {
  const std::optional<QString> kernel = co_await s->locator();
  if (!kernel || kernel->isEmpty()) throw CoreCliException(s->missingCoreMessage, true);
  // Past the loop's end no kernel is started and no file written.
  if (s->closed) throw CoreCliException(QStringLiteral("程序正在退出，没有启动测速"), false);

  std::error_code ec;
  // A folder that already exists is no error; the error_code form reports the others without
  // throwing.
  std::filesystem::create_directories(std::filesystem::path(s->folder.toStdU16String()), ec);
  if (ec) throw CoreCliException(writeFailure(s->folder, QString::fromLocal8Bit(ec.message())), false);
  if (!s->swept) {
    // Set with no suspension after the test, so two calls under way together sweep only once.
    s->swept = true;
    sweepStaleFiles(s->folder);
  }

  // Process number and counter keep names apart between processes and instances, for example
  // "urltest-4242-1.json".
  const QString name = QStringLiteral("urltest-") + ownProcessId() + u'-' + QString::number(++g_urlTestFileCounter) +
                       QStringLiteral(".json");
  const QString path = QDir(s->folder).filePath(name);
  // The loop may end while the file is written or the kernel starts; the file goes with the run then.
  s->pendingFiles.push_back(path);
  // A failed write created nothing at the name. A big document is written on a worker.
  const qint64 size = config.size();
  // Named first: g++ 12 may destroy a temporary built inside co_await twice.
  const auto write = [path](const QByteArray& content) { return writeConfigFile(path, content); };
  // The size is taken beforehand, because among these arguments config may already have been moved
  // from.
  const std::optional<QString> writeError = co_await runHeavy(write, std::move(config), size);
  if (writeError) {
    // With the write failed there is no file to delete, so the path is dropped before throwing.
    std::erase(s->pendingFiles, path);
    throw CoreCliException(writeFailure(s->folder, *writeError), false);
  }

  QStringList arguments{QStringLiteral("-urltest"), QStringLiteral("-c"), QDir::toNativeSeparators(path)};
  // An offset of zero is the same as none, and the switch is left out.
  if (clockOffsetMs && *clockOffsetMs != 0) arguments << QStringLiteral("-clock-offset-ms") << QString::number(*clockOffsetMs);
  if (only && !only->isEmpty()) arguments << QStringLiteral("-urltest-only") << *only;

  const QString kernelName = kernelFileName(*kernel);
  auto process = std::make_unique<KernelProcess>();
  const std::optional<QString> startError = co_await process->start(*kernel, arguments);
  // From here to track() nothing suspends, so close() cannot run while the file has no owner.
  std::erase(s->pendingFiles, path);
  if (const std::optional<QString> error = startError) {
    // The process object goes before the file it was given.
    process.reset();
    deleteQuietly(path);
    throw CoreCliException(QStringLiteral("起不来 ") + kernelName + QStringLiteral("：") + *error, false);
  }
  // The configuration travels by file, so the kernel gets the end of its input at once.
  process->closeInput();
  // The run takes over the process and, through the callback, the duty to delete the file.
  auto run = std::make_shared<CoreUrlTestRun>(std::move(process), kernelName, arguments,
                                              [path] { deleteQuietly(path); }, *s->clock, s->limits.urlTest);
  s->track(run);
  co_return run;
}

// Gives the input to the kernel on standard input and returns its standard output. Exit code 0 is
// success, 1 means the error output is the message, and any other code, including a signal,
// becomes a general failure text.
QCoro::Task<QString> stdinCall(std::shared_ptr<CoreCli::Shared> s, QString jobSwitch, QString input) {
  const std::optional<QString> kernel = co_await s->locator();
  if (!kernel || kernel->isEmpty()) throw KernelCallException(s->missingCoreMessage, std::nullopt, false);
  const QString kernelName = kernelFileName(*kernel);
  QByteArray inputBytes = co_await runHeavy(&utf8Of, std::move(input), kOffTheLoop);

  auto process = std::make_shared<KernelProcess>();
  // Tracked before the start, so close() can reach the process while the start is awaited.
  s->track(process);
  const QStringList arguments{jobSwitch};
  if (const std::optional<QString> error = co_await process->start(*kernel, arguments)) {
    throw KernelCallException(QStringLiteral("内核调用失败：起不来 ") + kernelName + QStringLiteral("，请重新安装岫珀"),
                              QStringLiteral("起不来 ") + kernelName + QStringLiteral("：") + *error, false);
  }
  // A thread of the call's own writes the input and reads the output: the
  // pipes never block on each other, and megabytes cost the loop nothing.
  const SharedResult<KernelOutput> exchanged = process->exchangeOffLoop(std::move(inputBytes));
  // Waits with the exchange already running: a kernel stuck on a full output pipe would otherwise
  // not exit.
  const std::optional<int> code = co_await withTimeout(*s->clock, s->limits.stdinCall, awaitExit(process->exited()));
  if (!code) {
    process->kill();
    // The call fails only once the process is really gone.
    co_await process->exited();
    // Whole seconds, cut off: a limit of 1500 ms would read as 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(s->limits.stdinCall).count();
    throw KernelCallException(
        QStringLiteral("内核调用失败：") + QString::number(seconds) + QStringLiteral(" 秒没有解析完，已停止"), std::nullopt,
        false);
  }
  // The exit may be seen before the last output has been read, so the exchange is awaited on its
  // own.
  KernelOutput output = co_await exchanged;
  const QString stdoutText = co_await runHeavy(&textOf, std::move(output.standardOutput), kOffTheLoop);
  const QString stderrText = AppleText::trimWhitespacesAndNewlines(QString::fromUtf8(output.standardError));
  if (*code == 0) co_return stdoutText;
  if (*code == 1) {
    // Here the error output is shown in full up to kMessageCap, not just its first line as after
    // an abnormal exit.
    throw KernelCallException(kernelTextForDisplay(stderrText, kMessageCap), std::nullopt,
                              stderrText.contains(kPanicMarker));
  }
  throw KernelCallException(abnormalExitMessage(*code, stderrText, kernelName), std::nullopt, false);
}

// Reports failures as JSON text from ntpFailure instead of throwing, including exceptions from the
// locator or the start, so callers read one form of answer.
QCoro::Task<QString> ntpProbeIn(std::shared_ptr<CoreCli::Shared> s, QString servers, std::chrono::milliseconds timeout) {
  try {
    // Rounded up, then held to 1..60: 1500 ms gives 2, 0 gives 1, and 90 s gives 60.
    const auto wholeSeconds = static_cast<qint64>(std::ceil(static_cast<double>(timeout.count()) / 1000.0));
    const qint64 seconds = std::clamp<qint64>(wholeSeconds, 1, 60);
    const std::optional<QString> kernel = co_await s->locator();
    if (!kernel || kernel->isEmpty()) co_return ntpFailure(QStringLiteral("core missing"));

    QStringList arguments{QStringLiteral("-ntp")};
    // A blank list leaves the switch out; any other is passed on untrimmed.
    if (!AppleText::trimWhitespacesAndNewlines(servers).isEmpty()) arguments << QStringLiteral("-ntp-servers") << servers;
    arguments << QStringLiteral("-ntp-timeout-sec") << QString::number(seconds);

    auto process = std::make_shared<KernelProcess>();
    s->track(process);
    if (const std::optional<QString> error = co_await process->start(*kernel, arguments)) co_return ntpFailure(*error);
    process->closeInput();
    process->onStderr([](const QByteArray&) {});
    // Three seconds beyond the kernel's own limit, so it can report its timeout itself; 2 s there
    // means 5 s here.
    const std::chrono::milliseconds limit = std::chrono::seconds(seconds) + 3s;
    const std::optional<int> code = co_await withTimeout(*s->clock, limit, awaitExit(process->exited()));
    if (!code) {
      process->kill();
      co_await process->exited();
      co_return ntpFailure(QStringLiteral("ntp probe timed out"));
    }
    // Trimmed before the last line is cut out, since a closing newline would leave that line
    // empty.
    const QString out = AppleText::trimWhitespacesAndNewlines(QString::fromUtf8(process->takeStdout()));
    if (*code == 0 && !out.isEmpty()) {
      // Only the last line is the answer. Without a newline lastIndexOf gives -1, and mid(0) takes
      // the whole text.
      co_return AppleText::trimWhitespacesAndNewlines(out.mid(out.lastIndexOf(u'\n') + 1));
    }
    // Also reached with code 0 when the kernel printed nothing; the text is then "exit 0".
    co_return ntpFailure(QStringLiteral("exit ") + QString::number(*code));
  } catch (const std::exception& e) {
    co_return ntpFailure(QString::fromUtf8(e.what()));
  }
}

QCoro::Task<std::optional<QString>> locateBesideProgram() {
  // Looked up on each call, so a kernel installed while the program runs is found.
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vantor-core"));
  co_return QFileInfo::exists(path) ? std::optional<QString>(path) : std::nullopt;
}

}  // namespace

// m_what is built by toString(), which reads the other two members, so it must be initialised
// last.
CoreCliException::CoreCliException(QString message, bool missingCore)
    : m_message(std::move(message)), m_missingCore(missingCore), m_what(toString().toStdString()) {}

QString CoreCliException::toString() const {
  return QStringLiteral("CoreCliException(") + m_message + QStringLiteral(", missingCore: ") +
         (m_missingCore ? QStringLiteral("true") : QStringLiteral("false")) + u')';
}

QString CoreCli::defaultMissingCoreMessage() { return QStringLiteral("找不到内核程序，请重新运行一次岫珀安装程序。"); }

CoreCli::KernelLocator CoreCli::besideProgramLocator() { return &locateBesideProgram; }

CoreCli::CoreCli(KernelLocator locator, QString temporaryFolder, Clock& clock, CoreCliLimits limits,
                 QString missingCoreMessage)
    : m_shared(std::make_shared<Shared>()) {
  m_shared->locator = std::move(locator);
  m_shared->folder = std::move(temporaryFolder);
  m_shared->clock = &clock;
  m_shared->limits = limits;
  m_shared->missingCoreMessage = std::move(missingCoreMessage);
  // The host ends the process without tearing the module down: its kernels and their files go when the
  // loop ends.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // The weak pointer keeps the connection from holding Shared alive; after CoreCli and its calls
    // are gone the handler does nothing.
    m_quitWatch = QObject::connect(app, &QCoreApplication::aboutToQuit, [weak = std::weak_ptr<Shared>(m_shared)] {
      if (auto shared = weak.lock()) shared->close();
    });
  }
}

CoreCli::~CoreCli() {
  QObject::disconnect(m_quitWatch);
  // Kills and deletes before returning. Calls still suspended keep Shared and find `closed` set
  // when they resume.
  m_shared->close();
}

QCoro::Task<std::shared_ptr<CoreUrlTestRun>> CoreCli::startUrlTest(QByteArray config, std::optional<qint64> clockOffsetMs,
                                                                   std::optional<QString> only) {
  return startUrlTestIn(m_shared, std::move(config), clockOffsetMs, std::move(only));
}

// Differs from importConfigWithWarnings only in the switch; limit, exit codes and errors are those
// of stdinCall.
QCoro::Task<QString> CoreCli::parseSubscription(QString text) {
  return stdinCall(m_shared, QStringLiteral("-parse-subscription"), std::move(text));
}

QCoro::Task<QString> CoreCli::importConfigWithWarnings(QString text) {
  return stdinCall(m_shared, QStringLiteral("-import-config"), std::move(text));
}

QCoro::Task<QString> CoreCli::ntpProbe(QString servers, std::chrono::milliseconds timeout) {
  return ntpProbeIn(m_shared, std::move(servers), timeout);
}

}  // namespace vantor
