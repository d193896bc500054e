#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "base/async/completer.h"
#include "core/contracts/asset_source.h"
#include "core/contracts/ruleset_installer.h"

namespace vantor {

class DiagnosticLog;

// Copies the nine built-in rule-set files into `directory` and stamps the
// set with ".ruleset-version", skipping the copy when the installed set is
// current (same version text, sizes and SHA-256 of every file). Called on the
// event-loop thread only; the disk work runs on a worker; `assets` and `log` must outlive the installer and its runs.
class FileRulesetInstaller final : public RulesetInstaller {
 public:
  FileRulesetInstaller(AssetSource& assets, QString directory, DiagnosticLog& log);

  // The directory path, or none when the client must run without rule sets.
  // Concurrent callers share one run; a call after it finished starts another.
  QCoro::Task<std::optional<QString>> ensureInstalled() override;

  // The file names in install order.
  static const QStringList& rulesetFiles();
  // The asset key of a rule-set file: "assets/rulesets/<name>".
  static QString assetKey(const QString& fileName);
  // "v2" then "|<name>:<size>:<sha-256 hex>" per file, in install order.
  static QString versionText(const QList<QByteArray>& contents);

 private:
  struct Expected {
    QString version;
    QList<qint64> sizes;       // in rulesetFiles() order
    QList<QByteArray> hashes;  // SHA-256, raw bytes
  };

  // What the disk work of one run found or did.
  struct DiskOutcome {
    Expected expected;
    bool wrote = false;
    std::optional<QString> writeFailure;  // the reason of a file-system failure while copying
  };

  static QCoro::Task<void> runAndSettle(FileRulesetInstaller* self, Completer<std::optional<QString>> done);
  QCoro::Task<std::optional<QString>> runOnce();
  // Reading, hashing and copying run on a worker thread: a connect never waits on the disk.
  static bool isInstalled(const QString& directory, const Expected& expected);
  static DiskOutcome installOnDisk(const QString& directory, const QList<QByteArray>& contents);
  std::optional<QString> giveUp(const QString& why);

  AssetSource& m_assets;
  QString m_directory;
  DiagnosticLog& m_log;
  std::optional<SharedResult<std::optional<QString>>> m_pending;
  std::optional<Expected> m_expected;
};

}  // namespace vantor
