#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/cancel_token.h"
#include "core/contracts/update_installer.h"
#include "core/model/enum_text.h"
#include "core/update/update_manifest.h"
#include "core/update/update_sources.h"

namespace vantor {

class Clock;
class DiagnosticLog;
class DownloadTransport;
class UpdateFileSystem;

enum class UpdateDownloadFailure { network, corrupt, diskFull, cancelled };

template <>
struct EnumNames<UpdateDownloadFailure> {
  static constexpr std::string_view type = "UpdateDownloadFailure";
  static constexpr std::array<std::string_view, 4> names{"network", "corrupt", "diskFull", "cancelled"};
};

// The downloader's only failure.
class UpdateDownloadException : public std::exception {
 public:
  UpdateDownloadException(UpdateDownloadFailure kind, QString detail);
  UpdateDownloadFailure kind() const { return m_kind; }
  const QString& detail() const { return m_detail; }
  // "UpdateDownloadException(<kind>, <detail>)".
  QString toString() const;
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  UpdateDownloadFailure m_kind;
  QString m_detail;
  std::string m_what;
};

// Fetches the package of a signed release into the work directory and hands
// it back only when its size and SHA-256 match. Downloads resume across runs
// (a ".part" file and its ".part.meta" ledger), walk the release's mirrors in
// order with retries, refuse web pages served in place of the package, and
// after a failed verification blame every mirror that wrote bytes and try
// the others. Holds no state between calls. Event-loop thread only; the
// transport, clock, log and files must outlive it.
class UpdateDownloader final : public UpdatePackageSource {
 public:
  struct Settings {
    int attemptsPerMirror = 3;
    std::chrono::milliseconds pause{2'000};
    std::chrono::milliseconds idleTimeout{30'000};
  };

  static constexpr qint64 kProgressStep = 262'144;
  static constexpr int kMaxRequests = 6;

  // `userAgent` is the application's agent; " (clash.meta)" is added here.
  UpdateDownloader(DownloadTransport& transport, Clock& clock, QString userAgent, DiagnosticLog& log,
                   UpdateFileSystem& files, Settings settings);
  UpdateDownloader(DownloadTransport& transport, Clock& clock, QString userAgent, DiagnosticLog& log,
                   UpdateFileSystem& files);

  // Throws UpdateDownloadException. `legacyNameInUse` forbids adopting or
  // renaming files under the legacy name.
  QCoro::Task<VerifiedPackage> download(UpdateRelease release, CancelToken cancel, QString workDirectory,
                                        QString extension, bool legacyNameInUse, Progress progress) override;
  // A complete, verified package already on disk, or none.
  QCoro::Task<std::optional<VerifiedPackage>> existing(UpdateRelease release, QString workDirectory,
                                                       QString extension, bool legacyNameInUse) override;
  // Size, then SHA-256, against the release; a file error is a mismatch. A
  // package is hashed on a worker: the files must allow sha256Of there.
  QCoro::Task<bool> verifyPackage(QString path, UpdateRelease release) override;

  // "<key>-<safe version>-<first 12 of sha256>-<build><extension>". The key
  // must be one of the target's own keys ([a-z0-9-]+).
  static QString fileNameFor(const UpdateRelease& release, const QString& extension);
  // The older form without the hash part.
  static QString legacyNameFor(const UpdateRelease& release, const QString& extension);

 private:
  struct Run;
  QCoro::Task<void> fetchPass(std::shared_ptr<Run> run, QList<QUrl> mirrors);
  QCoro::Task<void> attempt(std::shared_ptr<Run> run, QUrl mirror);
  QCoro::Task<void> drain(std::shared_ptr<Run> run, std::shared_ptr<class DownloadResponse> response, QUrl mirror,
                          qint64 start);
  QCoro::Task<void> pause(CancelToken cancel);
  VerifiedPackage promote(const Run& run);
  void discardPartial(const Run& run);

  DownloadTransport& m_transport;
  Clock& m_clock;
  QString m_userAgent;
  DiagnosticLog& m_log;
  UpdateFileSystem& m_files;
  Settings m_settings;
};

}  // namespace vantor
