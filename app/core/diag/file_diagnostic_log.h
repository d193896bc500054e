#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

#include "base/async/clock.h"
#include "base/async/coalescing_writer.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/diagnostic_log.h"

namespace vantor {

// The diagnostic log in "app.log" under the platform's logs folder, the
// previous connection's log in "app.log.1" and the last latency report in
// "latency.log". Lines are formatted (and their secrets masked) when logged
// and appended in batches (one coalescing writer) by one serial queue; the file is trimmed on a line
// boundary when it grows past the size limit. Addresses are redacted only
// when the logs are shown or exported. The platform and the clock must
// outlive the log; jobs still queued when the log goes finish on their own.
// Event-loop thread only.
class FileDiagnosticLog final : public DiagnosticLog {
 public:
  static constexpr qint64 kSizeLimit = 524288;
  // What a trim keeps: the bytes after the first line feed in the last this many.
  static constexpr qint64 kTrimKeep = 262144;
  static constexpr int kExportKernelLogChars = 8388608;
  static constexpr int kScreenLineLimit = 400;

  FileDiagnosticLog(TunnelPlatform& platform, const Clock& clock, QString label = QStringLiteral("Vantor 岫珀"));
  ~FileDiagnosticLog() override;

  void log(LogLevel level, const QString& tag, const QString& message) override;
  QCoro::Task<void> flush() override;
  QCoro::Task<void> rotateForNewConnection() override;
  QCoro::Task<void> writeLatencyLog(QString text) override;
  QCoro::Task<QString> screenText() override;
  QCoro::Task<QString> exportLog(AppInfo info) override;

  // True when every line, trimmed, is empty, starts with "====" or is "(空)".
  static bool isTextEffectivelyEmpty(const QString& text);

  // "2024-03-05 09:07:02.045 [WARN] tag: message\n"; continuation lines of
  // the message are indented by four spaces.
  static QString formatLine(const QDateTime& localTime, LogLevel level, const QString& tag, const QString& message);
  // "Z" for a zero offset, else "+08:00" / "-03:30".
  static QString zoneOffsetText(int offsetSeconds);
  // The last `lines` lines of a text without its final line break; "(空)" when there are none.
  static QString tail(const QString& text, int lines);

  struct State;

 private:
  std::shared_ptr<State> m_state;
  CoalescingWriter m_writer;
};

}  // namespace vantor
