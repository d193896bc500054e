/*
 * Moves an exported file into the Downloads folder in three stages: check the source, ask the host
 * for the folder, then copy and reveal. Disk work runs through runHeavy on plain functions that
 * take a SaveJob, while channel calls stay in the coroutine. File system errors become one user
 * text plus a technical detail; a failed reveal only changes a flag in the result.
 */
#include "platform/desktop/desktop_file_handoff.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

#include "base/async/run_heavy.h"

#include "core/model/apple_text.h"
#include "platform/channel_call.h"

namespace vantor {

namespace {

// A blank or whitespace-only reply counts as no folder, but a usable path is returned untrimmed.
QCoro::Task<std::optional<QString>> askDownloads(MethodChannel channel) {
  try {
    const Value reply = co_await callChannel(channel, "downloadsDirectory");
    std::optional<QString> folder = valueText(reply);
    if (folder && !AppleText::trimWhitespacesAndNewlines(*folder).isEmpty()) co_return folder;
  } catch (const PlatformException&) {
  } catch (const MissingHandlerException&) {
  }
  co_return std::nullopt;
}

QCoro::Task<bool> askReveal(MethodChannel channel, QString path) {
  Value arguments = Value::Map{{"path", textValue(path)}};
  try {
    const Value reply = co_await callChannel(channel, "revealFile", std::move(arguments));
    co_return reply.asBool() == std::optional<bool>(true);
  } catch (const PlatformException&) {
  } catch (const MissingHandlerException&) {
  }
  co_return false;
}

// No code becomes 0 and falls to the default; the empty reason then selects the message without
// brackets.
QString reasonFor(const std::optional<int>& windowsError) {
  switch (windowsError.value_or(0)) {
    case 5:
      return QStringLiteral("没有写入权限");
    case 19:
      return QStringLiteral("磁盘是只读的");
    case 39:
    case 112:
      return QStringLiteral("磁盘空间不够");
    default:
      return QString();
  }
}

// Error 5, for example, gives the user text the reason "没有写入权限" and the detail "os error 5: " plus
// the trimmed system message.
FileHandoffException saveFailure(const HandoffFileError& e) {
  std::optional<QString> detail;
  if (e.windowsError()) {
    detail = QStringLiteral("os error %1: ").arg(*e.windowsError()) + AppleText::trimWhitespacesAndNewlines(e.osMessage());
  } else if (!e.osMessage().isEmpty()) {
    detail = QStringLiteral("os error: ") + AppleText::trimWhitespacesAndNewlines(e.osMessage());
  }
  return FileHandoffException(FileHandoffMessages::saveFailed(reasonFor(e.windowsError())), std::move(detail));
}

// File work always goes to a worker thread: a slow or hung disk must not
// stall the interface.
constexpr qint64 kAlwaysOffTheLoop = std::numeric_limits<qint64>::max();

// Owns its strings and shares the file system, so the worker needs nothing from the
// DesktopFileHandoff.
struct SaveJob {
  std::shared_ptr<HandoffFileSystem> files;
  QString source;
  QString folder;
};

// Worker thread: the folder, a free name, the copy, then the source's removal.
QString saveInto(const SaveJob& job) {
  job.files->createFolder(job.folder);
  const std::optional<QString> free =
      DesktopFileHandoff::freeTargetIn(*job.files, job.folder, QFileInfo(job.source).fileName());
  if (!free) throw FileHandoffException(FileHandoffMessages::saveFailed(QStringLiteral("同名的文件已有 99 份")));
  // A copy error leaves this function before the removal below, so the source survives.
  job.files->copy(job.source, *free);
  try {
    job.files->remove(job.source);
  } catch (const HandoffFileError&) {
    // The copy in Downloads is what counts.
  }
  return *free;
}

bool sourcePresent(const SaveJob& job) { return job.files->isFile(job.source); }

}  // namespace

QString FileHandoffMessages::saveFailed(const QString& reason) {
  if (reason.isEmpty()) return QStringLiteral("没能存进「下载」文件夹。");
  return QStringLiteral("没能存进「下载」文件夹（") + reason + QStringLiteral("）。");
}

DesktopFileHandoff::DesktopFileHandoff(std::shared_ptr<DesktopBridge> bridge, std::shared_ptr<HandoffFileSystem> files)
    : m_bridge(std::move(bridge)), m_files(std::move(files)) {}

std::optional<QString> DesktopFileHandoff::freeTarget(const QString& folder, const QString& fileName) const {
  return freeTargetIn(*m_files, folder, fileName);
}

std::optional<QString> DesktopFileHandoff::freeTargetIn(HandoffFileSystem& files, const QString& folder,
                                                        const QString& fileName) {
  // Splits at the last dot: "a.tar.gz" becomes "a.tar" and ".gz", so its second candidate is
  // "a.tar (2).gz". Without a dot the number goes at the end, as in "notes (2)".
  const qsizetype dot = fileName.lastIndexOf(u'.');
  const QString base = dot < 0 ? fileName : fileName.left(dot);
  const QString extension = dot < 0 ? QString() : fileName.mid(dot);
  const QDir dir(folder);
  for (int n = 1; n <= kMaxCandidates; ++n) {
    const QString candidate = n == 1 ? fileName : base + QStringLiteral(" (%1)").arg(n) + extension;
    const QString path = dir.filePath(candidate);
    if (!files.exists(path)) return path;
  }
  return std::nullopt;
}

QCoro::Task<FileHandoffResult> DesktopFileHandoff::handOff(QString path) {
  // The folder can stay empty here because the presence check reads only the source.
  SaveJob job{m_files, path, QString()};
  const bool present = co_await runHeavy(&sourcePresent, job, kAlwaysOffTheLoop);
  if (!present) throw FileHandoffException(QStringLiteral("导出的文件不见了，请再导出一次。"));

  // After this line the coroutine uses only its own locals, and this copy keeps the bridge alive
  // through the remaining waits.
  const std::shared_ptr<DesktopBridge> bridge = m_bridge;
  const std::optional<QString> downloads = co_await askDownloads(bridge->channel());
  if (!downloads) throw FileHandoffException(QStringLiteral("找不到「下载」文件夹，没能保存；可以用「复制日志」。"));

  job.folder = *downloads;
  QString target;
  try {
    target = co_await runHeavy(&saveInto, job, kAlwaysOffTheLoop);
  } catch (const HandoffFileError& e) {
    throw saveFailure(e);
  }
  const bool revealed = co_await askReveal(bridge->channel(), target);
  co_return FileHandoffSaved{target, revealed};
}

}  // namespace vantor
