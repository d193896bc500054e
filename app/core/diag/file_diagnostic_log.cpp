/*
 * Collects log lines in memory and turns them into file work that runs on a worker. log() puts a
 * masked line into the shared State and asks the coalescing writer for an append; appends,
 * rotation and latency reports go through the one queue in State, so they reach the files in the
 * order they were queued. Showing and exporting flush first, then read the files outside that
 * queue and mask and redact them on the worker. Queued jobs hold the State by shared pointer, not
 * the log object itself.
 */
#include "core/diag/file_diagnostic_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <utility>

#include "base/async/run_heavy.h"
#include "base/async/serial_queue.h"
#include "base/files/plain_file.h"
#include "core/diag/default_log_redactor.h"
#include "core/diag/log_secret_masker.h"
#include "core/model/apple_text.h"
#include "core/files/durable_file.h"
#include "core/files/file_system_exception.h"

namespace vantor {

// Shared by the log object and its queued jobs. The worker functions get their own job structs
// instead of this, so it is touched on the event loop only and needs no lock.
struct FileDiagnosticLog::State {
  TunnelPlatform& platform;
  const Clock& clock;
  QString label;
  QStringList pending;
  // Stays empty until the folder has been looked up and created once; after a failure the next job
  // tries again.
  std::optional<QString> logsFolder;
  SerialQueue queue;
};

namespace {

using State = FileDiagnosticLog::State;
using StatePtr = std::shared_ptr<State>;

const QString kAppLog = QStringLiteral("app.log");
const QString kPreviousLog = QStringLiteral("app.log.1");
const QString kLatencyLog = QStringLiteral("latency.log");
const QString kEmptyTail = QStringLiteral("(空)");
// Far above what the trimmed logs reach; a larger file reads as empty.
constexpr std::uint64_t kLogReadLimit = 64 * 1024 * 1024;

// File work leaves the event loop; the queue keeps it in order.
template <typename F, typename A>
auto onWorker(F fn, A arg) {
  // runHeavy goes by the size it is given; one above the threshold sends even a tiny job to the
  // worker.
  return runHeavy(std::move(fn), std::move(arg), kHeavyThreshold + 1);
}

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

struct AppendJob {
  QString path;
  QByteArray bytes;
};

// Whatever someone planted at a log's name is refused, never followed or waited on.
files::PlainRead readLogFile(const QString& path) {
  return files::ReadPlainFile(QFile::encodeName(path).toStdString(), kLogReadLimit);
}

// Returns whether the file was trimmed. A file of exactly 524288 bytes is left alone; one byte
// more cuts it to less than 262144, so roughly as much again must be logged before the next trim.
bool appendAndTrim(const AppendJob& job) {
  if (appendToFileDurably(job.path, job.bytes) <= FileDiagnosticLog::kSizeLimit) return false;
  // Only the tail is kept, so only the tail is read: a file grown past the
  // read limit (by another copy of the program, or by hand) is trimmed too.
  const files::PlainRead read =
      files::ReadPlainFileTail(QFile::encodeName(job.path).toStdString(), FileDiagnosticLog::kTrimKeep);
  if (!read.ok()) {
    throw FileSystemException(QStringLiteral("Cannot open file"), job.path,
                              QString::fromLatin1(files::FileRefusalName(read.refusal).data()));
  }
  const QByteArray tail = QByteArray::fromStdString(read.bytes);
  // The tail most likely starts inside a line, so everything up to its first line feed goes:
  // "ef\nnext\n" becomes "next\n". A cut there cannot split a UTF-8 character either. With no line
  // feed in the tail the file is left empty.
  const qsizetype lineFeed = tail.indexOf('\n');
  writeFileAtomically(job.path, lineFeed < 0 ? QByteArray() : tail.mid(lineFeed + 1));
  return true;
}

struct RotateJob {
  QString current;
  QString previous;
};

bool rotateFiles(const RotateJob& job) {
  // The old file goes first because QFile::rename does not overwrite an existing target. A missing
  // current log is no error, but the previous one is deleted even then.
  if (QFile::exists(job.previous) && !QFile::remove(job.previous)) {
    throw FileSystemException(QStringLiteral("Cannot delete file"), job.previous);
  }
  if (QFile::exists(job.current) && !QFile::rename(job.current, job.previous)) {
    throw FileSystemException(QStringLiteral("Cannot rename file"), job.current);
  }
  return true;
}

// The text, not its bytes: a round's log over thousands of nodes is encoded on the worker.
struct ReplaceJob {
  QString path;
  QString text;
};

bool replaceFile(const ReplaceJob& job) {
  writeFileAtomically(job.path, job.text.toUtf8());
  return true;
}

// A missing, refused or too large file reads as empty text, so one bad log does not keep the
// others from being shown.
QString readText(const QString& path) {
  const files::PlainRead read = readLogFile(path);
  return read.ok() ? QString::fromUtf8(read.bytes.data(), static_cast<qsizetype>(read.bytes.size())) : QString();
}

QCoro::Task<QString> logsFolder(StatePtr s) {
  if (!s->logsFolder) {
    const AppDirectories dirs = co_await s->platform.directories();
    if (!QDir().mkpath(dirs.logs)) throw FileSystemException(QStringLiteral("Cannot create directory"), dirs.logs);
    s->logsFolder = dirs.logs;
  }
  // A plain lvalue would be moved from by QCoro 0.8's co_return.
  co_return std::as_const(*s->logsFolder);
}

// Writes the pending lines in one append; failures lose those lines only.
QCoro::Task<void> writePending(StatePtr s, CoalescingWriter::Taken taken = {}) {
  if (taken) taken();
  // rotate() may already have written the lines this job was queued for.
  if (s->pending.isEmpty()) co_return;
  const QByteArray bytes = s->pending.join(QString()).toUtf8();
  // Cleared before the first co_await: lines logged while the write runs go into the emptied list
  // and wait for the next append. Clearing after the write would drop them.
  s->pending.clear();
  try {
    const QString folder = co_await logsFolder(s);
    // Jobs are built before the co_await: g++ 12 destroys aggregate
    // temporaries inside one twice.
    AppendJob job{QDir(folder).filePath(kAppLog), bytes};
    co_await onWorker(&appendAndTrim, std::move(job));
  } catch (...) {
  }
}

QCoro::Task<void> rotate(StatePtr s) {
  // Called directly, since this already runs as a queue job and waiting for another one would
  // never end. Writing first puts the old connection's last lines into app.log before it is
  // renamed.
  co_await writePending(s);
  const QString path = co_await logsFolder(s);
  const QDir folder(path);
  RotateJob job{folder.filePath(kAppLog), folder.filePath(kPreviousLog)};
  co_await onWorker(&rotateFiles, std::move(job));
}

QCoro::Task<void> replaceLatencyLog(StatePtr s, QString text) {
  const QString path = co_await logsFolder(s);
  const QDir folder(path);
  ReplaceJob job{folder.filePath(kLatencyLog), std::move(text)};
  co_await onWorker(&replaceFile, std::move(job));
}

QCoro::Task<void> awaitLogWrite(SharedResult<void> write) { co_await write; }

// Used for the platform's own logs: one that cannot be had becomes an empty section instead of
// failing the whole report.
QCoro::Task<QString> textOrEmpty(QCoro::Task<QString> task) {
  try {
    co_return co_await std::move(task);
  } catch (...) {
    co_return QString();
  }
}

struct LogFiles {
  QString app;
  QString previous;
  QString latency;
};

LogFiles readLogFolder(const QString& folder) {
  const QDir dir(folder);
  return LogFiles{readText(dir.filePath(kAppLog)), readText(dir.filePath(kPreviousLog)),
                  readText(dir.filePath(kLatencyLog))};
}

QCoro::Task<LogFiles> readLogFiles(StatePtr s) {
  std::optional<QString> folder;
  try {
    folder = co_await logsFolder(s);
  } catch (...) {
  }
  if (!folder) co_return LogFiles{};
  QString path = *folder;
  co_return co_await onWorker(&readLogFolder, std::move(path));
}

// Secrets a platform report may carry are masked as well as addresses.
QString shownBy(const LogRedactor& redactor, const QString& text) { return redactor.redact(LogSecretMasker::mask(text)); }

QString withoutFinalLineBreak(const QString& text) { return text.endsWith(u'\n') ? text.chopped(1) : text; }

struct ScreenJob {
  LogFiles files;
  QString kernel;
  QString crash;
};

// Tails, masking and redaction of whole log files.
QString screenTextOf(const ScreenJob& job) {
  using Log = FileDiagnosticLog;
  const DefaultLogRedactor redactor{};
  // Masked before the tail is taken, so a key above the tail still hides its
  // value in it (masking keeps every line break).
  const std::pair<QString, QString> sections[] = {
      {QStringLiteral("App"), Log::tail(shownBy(redactor, job.files.app), 30)},
      {QStringLiteral("App·上一次"), Log::tail(shownBy(redactor, job.files.previous), 30)},
      {QStringLiteral("内核"), Log::tail(shownBy(redactor, job.kernel), 40)},
      {QStringLiteral("崩溃"), Log::tail(shownBy(redactor, job.crash), 30)},
      {QStringLiteral("测速"), Log::tail(shownBy(redactor, job.files.latency), 20)},
  };
  QStringList parts;
  for (const auto& [title, text] : sections) parts << QStringLiteral("==== ") + title + QStringLiteral(" ====\n") + text;
  QStringList lines = parts.join(QStringLiteral("\n\n")).split(u'\n');
  // The five tails hold at most 30+30+40+30+20 = 150 lines; with five headings and four blank
  // lines between sections that makes 159, under the limit of 400. A cut would take lines from the
  // top.
  if (lines.size() > Log::kScreenLineLimit) lines = lines.mid(lines.size() - Log::kScreenLineLimit);
  return lines.join(u'\n');
}

struct ExportJob {
  QString path;
  QString header;
  LogFiles files;
  QString kernel;
  QString crash;
};

// The whole logs, masked and redacted, under the header; written through to disk.
bool writeExport(const ExportJob& job) {
  const DefaultLogRedactor redactor{};
  const std::pair<QString, QString> sections[] = {
      {QStringLiteral("App（app.log）"), job.files.app},
      {QStringLiteral("App·上一次（app.log.1）"), job.files.previous},
      {QStringLiteral("内核"), job.kernel},
      {QStringLiteral("崩溃"), job.crash},
      {QStringLiteral("测速（latency.log）"), job.files.latency},
  };
  QStringList parts;
  for (const auto& [title, text] : sections) {
    parts << QStringLiteral("==== ") + title + QStringLiteral(" ====\n") +
                 (text.isEmpty() ? QStringLiteral("(空：这一份日志不存在或者还没有内容)")
                                 : withoutFinalLineBreak(shownBy(redactor, text)));
  }
  writeFileAtomically(job.path, (job.header + parts.join(QStringLiteral("\n\n")) + u'\n').toUtf8());
  return true;
}

}  // namespace

// m_state must stay declared before m_writer, whose callback copies it during construction. That
// copy, instead of a captured this, is what lets queued appends outlive the log.
FileDiagnosticLog::FileDiagnosticLog(TunnelPlatform& platform, const Clock& clock, QString label)
    : m_state(std::make_shared<State>(State{platform, clock, std::move(label), {}, std::nullopt, {}})),
      // Lines logged while an append waits in the queue ride on it.
      m_writer([state = m_state](CoalescingWriter::Taken taken) {
        return state->queue.enqueue<void>([state, taken] { return writePending(state, taken); });
      }) {}

FileDiagnosticLog::~FileDiagnosticLog() = default;

QString FileDiagnosticLog::formatLine(const QDateTime& t, LogLevel level, const QString& tag, const QString& message) {
  const QDate d = t.date();
  const QTime time = t.time();
  QString body = message;
  // Continuation lines of a message do not start in the first column, so they cannot be taken for
  // the timestamp of a new entry.
  body.replace(u'\n', QStringLiteral("\n    "));
  return QString::number(d.year()) + u'-' + two(d.month()) + u'-' + two(d.day()) + u' ' + two(time.hour()) + u':' +
         two(time.minute()) + u':' + two(time.second()) + u'.' +
         QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0')) + QStringLiteral(" [") + logLevelWord(level) +
         QStringLiteral("] ") + tag + QStringLiteral(": ") + body + u'\n';
}

QString FileDiagnosticLog::zoneOffsetText(int offsetSeconds) {
  if (offsetSeconds == 0) return QStringLiteral("Z");
  const int minutes = std::abs(offsetSeconds) / 60;
  return (offsetSeconds < 0 ? u'-' : u'+') + two(minutes / 60) + u':' + two(minutes % 60);
}

QString FileDiagnosticLog::tail(const QString& text, int lines) {
  // With the final break left on, split() would yield an empty last item that uses up a line:
  // "a\nb\nc\n" with 2 lines gives "b\nc", not "c" and a blank.
  const QString trimmed = withoutFinalLineBreak(text);
  if (trimmed.isEmpty()) return kEmptyTail;
  QStringList all = trimmed.split(u'\n');
  if (all.size() > lines) all = all.mid(all.size() - lines);
  return all.join(u'\n');
}

// Matches what screenText() builds for empty logs: headings start with "====" and an empty section
// is the "(空)" from tail(). One other line is enough for false.
bool FileDiagnosticLog::isTextEffectivelyEmpty(const QString& text) {
  const QStringList lines = text.split(u'\n');
  for (const QString& line : lines) {
    const QString t = AppleText::trimWhitespacesAndNewlines(line);
    if (!t.isEmpty() && !t.startsWith(QStringLiteral("====")) && t != kEmptyTail) return false;
  }
  return true;
}

void FileDiagnosticLog::log(LogLevel level, const QString& tag, const QString& message) {
  State& s = *m_state;
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(s.clock.wallMs(), Qt::LocalTime);
  // Time and masking are fixed here, not when the append runs, so a delayed write keeps the moment
  // of the event and the list holds the masked message.
  s.pending.append(formatLine(now, level, tag, LogSecretMasker::mask(message)));
  m_writer.request();
}

// Waits for the append that takes the lines pending now; it also completes when that append fails,
// since writePending() lets no file error out.
QCoro::Task<void> FileDiagnosticLog::flush() { return awaitLogWrite(m_writer.request()); }

QCoro::Task<void> FileDiagnosticLog::rotateForNewConnection() {
  return m_state->queue.enqueue<void>([state = m_state] { return rotate(state); });
}

QCoro::Task<void> FileDiagnosticLog::writeLatencyLog(QString text) {
  return m_state->queue.enqueue<void>(
      [state = m_state, text = std::move(text)] { return replaceLatencyLog(state, text); });
}

QCoro::Task<QString> FileDiagnosticLog::screenText() {
  // Own copy of the pointer: after the first co_await only s is used, so the log may go away while
  // this runs.
  const StatePtr s = m_state;
  co_await flush();
  const LogFiles files = co_await readLogFiles(s);
  const QString kernel = co_await textOrEmpty(s->platform.kernelLog(TunnelPlatform::kDefaultKernelLogBytes));
  const QString crash = co_await textOrEmpty(s->platform.crashLog());
  // Off the loop whatever the length: a short log can be dense with keys.
  ScreenJob job{files, kernel, crash};
  co_return co_await onWorker(&screenTextOf, std::move(job));
}

QCoro::Task<QString> FileDiagnosticLog::exportLog(AppInfo info) {
  const StatePtr s = m_state;
  co_await flush();
  const AppDirectories dirs = co_await s->platform.directories();
  const QString folder = QDir(dirs.cache).filePath(QStringLiteral("DiagnosticLog"));
  // Each export starts from an emptied folder, so the cache holds the latest one only.
  if (QFileInfo::exists(folder) && !QDir(folder).removeRecursively()) {
    throw FileSystemException(QStringLiteral("Cannot delete directory"), folder);
  }
  if (!QDir().mkpath(folder)) throw FileSystemException(QStringLiteral("Cannot create directory"), folder);

  const QDateTime now = QDateTime::fromMSecsSinceEpoch(s->clock.wallMs(), Qt::LocalTime);
  QString environment;
  try {
    const QStringList report = co_await s->platform.environmentReport();
    environment = report.join(u'\n');
  } catch (...) {
  }

  QStringList header;
  header << s->label + QStringLiteral(" 诊断日志");
  header << QStringLiteral("导出时间：") + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + u' ' +
                zoneOffsetText(now.offsetFromUtc());
  header << QStringLiteral("App 版本：") + info.version +
                (info.build.isEmpty() ? QString() : QStringLiteral(" (") + info.build + u')');
  header << QStringLiteral("内核：") + (info.kernelVersion.isEmpty() ? QStringLiteral("未知") : info.kernelVersion);
  header << QStringLiteral("系统：") + (info.platform.isEmpty() ? QStringLiteral("未知") : info.platform);
  if (!environment.isEmpty()) header << QStringLiteral("环境：\n") + environment;
  // The warning is followed by two blank lines: two empty items plus the line feed added to the
  // job's header give three line feeds before the first section.
  header << QString() << QStringLiteral("★ 这份文件可能包含你的线路地址与服务器域名，发送前请自行查阅。") << QString()
         << QString();

  const QString kernel = co_await textOrEmpty(s->platform.kernelLog(kExportKernelLogChars));
  const QString crash = co_await textOrEmpty(s->platform.crashLog());
  const LogFiles files = co_await readLogFiles(s);
  const QString path = QDir(folder).filePath(QStringLiteral("diagnostic-log-") +
                                             now.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".txt"));
  ExportJob job{path, header.join(u'\n') + u'\n', files, kernel, crash};
  co_await onWorker(&writeExport, std::move(job));
  co_return path;
}

}  // namespace vantor
