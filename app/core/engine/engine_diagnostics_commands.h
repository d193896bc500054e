#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

#include "base/async/lifetime.h"
#include "core/contracts/file_handoff.h"
#include "core/model/app_info.h"

namespace vantor {

class DiagnosticLog;

// The diagnostic log's screen text and its export handed to the user. The
// export holds the redacted log only. The log and the hand-off must outlive
// it. Event-loop thread only.
class EngineDiagnosticsCommands final {
 public:
  EngineDiagnosticsCommands(DiagnosticLog& log, FileHandoff& handoff, std::function<AppInfo()> appInfo);

  QCoro::Task<QString> diagnosticScreenText();
  // Nothing in the text is worth copying.
  static bool isDiagnosticTextEmpty(const QString& text);
  // Writes the export file and hands it over. Throws FileHandoffException
  // with a user text for every failure.
  QCoro::Task<FileHandoffResult> exportDiagnostics();

 private:
  void warn(const QString& text);

  DiagnosticLog& m_log;
  FileHandoff& m_handoff;
  std::function<AppInfo()> m_appInfo;
  Lifetime m_lifetime;
};

}  // namespace vantor
