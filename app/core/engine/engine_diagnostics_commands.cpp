/*
 * Supplies the diagnostic log's text and runs its export in two waits: the log writes a file, then
 * the hand-off passes its path on. Failures of either step are logged while the object lives and
 * reach the caller as a FileHandoffException.
 */
#include "core/engine/engine_diagnostics_commands.h"

#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/diag/file_diagnostic_log.h"

namespace vantor {

namespace {

const QString kDiagnosticsTag = QStringLiteral("engine");

}  // namespace

EngineDiagnosticsCommands::EngineDiagnosticsCommands(DiagnosticLog& log, FileHandoff& handoff,
                                                     std::function<AppInfo()> appInfo)
    : m_log(log), m_handoff(handoff), m_appInfo(std::move(appInfo)) {}

QCoro::Task<QString> EngineDiagnosticsCommands::diagnosticScreenText() { co_return co_await m_log.screenText(); }

bool EngineDiagnosticsCommands::isDiagnosticTextEmpty(const QString& text) {
  return FileDiagnosticLog::isTextEffectivelyEmpty(text);
}

QCoro::Task<FileHandoffResult> EngineDiagnosticsCommands::exportDiagnostics() {
  const LifetimeToken life = m_lifetime.token();
  QString path;
  std::exception_ptr exportFailure;
  try {
    // The app info is fetched inside the try, so a failure there counts as a failed export too.
    path = co_await m_log.exportLog(m_appInfo());
  } catch (...) {
    exportFailure = std::current_exception();
  }
  if (exportFailure) {
    // Logging needs the object, the exception does not: a waiting caller gets its answer either
    // way.
    if (!life.expired()) warn(QStringLiteral("diagnostics export failed: ") + failureText(exportFailure));
    throw FileHandoffException(QStringLiteral("没能生成诊断日志文件，请稍后再试；也可以用「复制日志」。"));
  }
  // The hand-off is reached through a member, so it cannot start once the object is gone.
  if (life.expired()) throw FileHandoffException(QStringLiteral("没能导出诊断日志，请稍后再试；也可以用「复制日志」。"));

  std::optional<FileHandoffResult> result;
  std::optional<FileHandoffException> known;
  std::exception_ptr other;
  try {
    result = co_await m_handoff.handOff(path);
  } catch (const FileHandoffException& failure) {
    // Kept apart from other failures because its message is already meant for the user and is
    // rethrown unchanged; the rest are replaced by a general text below.
    known = failure;
  } catch (...) {
    other = std::current_exception();
  }
  // Taken once after the last wait; nothing below suspends, so it stays valid to the end.
  const bool logs = !life.expired();
  if (known) {
    if (logs) {
      warn(QStringLiteral("diagnostics handoff failed: ") + known->message() +
           (known->detail() ? QStringLiteral(" (") + *known->detail() + u')' : QString()));
    }
    throw *known;
  }
  if (other) {
    if (logs) warn(QStringLiteral("diagnostics handoff failed: ") + failureText(other));
    throw FileHandoffException(QStringLiteral("没能导出诊断日志，请稍后再试；也可以用「复制日志」。"));
  }
  if (logs) {
    // The result is set here, since both failure paths have thrown.
    if (const auto* saved = std::get_if<FileHandoffSaved>(&*result)) {
      m_log.info(kDiagnosticsTag, QStringLiteral("diagnostics handed off: saved") +
                                      (saved->revealed ? QStringLiteral(" + revealed") : QString()));
    } else {
      m_log.info(kDiagnosticsTag, QStringLiteral("diagnostics handed off: share sheet"));
    }
  }
  co_return *result;
}

void EngineDiagnosticsCommands::warn(const QString& text) { m_log.warn(kDiagnosticsTag, text); }

}  // namespace vantor
