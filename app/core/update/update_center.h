#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "base/async/broadcaster.h"
#include "base/async/cancel_token.h"
#include "base/async/clock.h"
#include "base/async/completer.h"
#include "base/async/lifetime.h"
#include "base/async/serial_queue.h"
#include "core/contracts/update_installer.h"
#include "core/model/enum_text.h"
#include "core/model/network_snapshot.h"
#include "core/update/update_control.h"
#include "core/update/update_policy.h"

namespace vantor {

class DiagnosticLog;
class KeyValueStore;
class UpdateFileSystem;
class UpdateManifestSource;
class UpdatePackageSource;
class UpgradeEngineLink;
struct ManifestFetch;

// The user-facing failure texts of updates (core messages, translated at display).
struct UpdateTexts {
  static QString forInstallFailure(const QString& reason, const QString& folder = QString());
  // The swap put every item back after the hand-off.
  static QString undone();
  static QString withdrawn();
  static QString installCancelled();
  static QString permissionRefused();
  static QString downloadFailed(const QString& kindName);
};

// The self-update state machine: checks, offers and prompts, downloads, the
// hand-off to the platform installer, the markers kept across the restart and
// the settling after it. Event-loop thread only; nothing it offers throws.
class UpdateCenter final : public UpdateControl {
 public:
  // Holds the package file open in the host; the function releases it.
  using PackageHold = std::function<QCoro::Task<std::function<void()>>(QString path)>;
  using NetworkQuery = std::function<QCoro::Task<NetworkSnapshot>()>;

  struct Inputs {
    UpdateManifestSource& checker;
    UpdatePackageSource& downloader;
    UpdateInstaller& installer;
    PackageHold packageHold;  // may be empty
    KeyValueStore& store;
    qint64 currentBuild = 0;
    NetworkQuery currentNetwork;
    UpgradeEngineLink& engine;
    DiagnosticLog& log;
    Clock& clock;
    UpdateFileSystem& files;
    bool meteredMatters = false;
    bool periodic = true;
  };

  static constexpr std::chrono::seconds kFirstCheck{8};
  static constexpr std::chrono::seconds kCheckPeriod{21'600};
  static constexpr qint64 kForegroundAgeMs = 21'600'000;
  static constexpr qint64 kMarkerMaxAgeMs = 600'000;
  static constexpr qint64 kMarkerMaxAheadMs = 60'000;

  static inline const QString kInstallIdKey = QStringLiteral("vantor.update.installId");
  static inline const QString kLastCheckKey = QStringLiteral("vantor.update.lastCheckAtMs");
  static inline const QString kIgnoredBuildKey = QStringLiteral("vantor.update.ignoredBuild");
  static inline const QString kReceiptKey = QStringLiteral("vantor.update.installReceipt");
  static inline const QString kReconnectKey = QStringLiteral("vantor.update.reconnect");
  static inline const QString kPendingBuildKey = QStringLiteral("vantor.update.pendingBuild");
  static inline const QString kStartedBuildKey = QStringLiteral("vantor.update.startedBuild");
  static inline const QString kAwaitingPermissionKey = QStringLiteral("vantor.update.awaitingPermission");

  explicit UpdateCenter(Inputs inputs);
  ~UpdateCenter() override;
  UpdateCenter(const UpdateCenter&) = delete;
  UpdateCenter& operator=(const UpdateCenter&) = delete;

  const UpdateState& current() const override { return m_state; }
  // Every new state, delivered from the event loop in order.
  Broadcaster<UpdateState>& stream() override { return m_stream; }
  bool supported() const { return m_target.supported(); }
  const UpdateTarget& target() const override { return m_target; }

  QCoro::Task<void> start() override;
  void onForeground() override;
  QCoro::Task<void> checkNow(bool manual = false) override;
  void ignore() override;
  void postpone() override;
  void promptShown() override;
  void clearManualResult() override;

  QCoro::Task<void> startUpdate() override;
  void backgroundDownload() override;
  void confirmMeteredDownload() override;
  void cancelMeteredDownload() override;
  QCoro::Task<void> requestInstallPermission() override;
  void setInstallerTexts(InstallerTexts texts) override;
  void forgetReconnect() override;

  // The text stored as a package's permission key: a JSON array.
  static QString permissionKeyOf(const VerifiedPackage& package);

 private:
  struct FailedPackage {
    qint64 build = 0;
    QString key;
    QString sha256;
    QString error;  // said when it is offered again
  };

  void setState(const UpdateStateChange& change);
  bool canCheck() const;
  QString installId();
  bool samePackage(const std::optional<UpdateOffer>& a, const UpdateOffer& b) const;
  bool owned(const VerifiedPackage& package) const;
  bool failedBefore(const UpdateRelease& release) const;
  bool ignored(const UpdateOffer& offer) const;
  bool legacyInUse(const UpdateRelease& release) const;
  void maybePrompt(UpdatePrompt prompt, const UpdateOffer& offer);
  void cancelDownload();

  QCoro::Task<void> runCheck(Completer<void> done);
  QCoro::Task<void> check();
  QCoro::Task<void> applyOffer(std::optional<UpdateOffer> offer, bool manual);
  void withdraw();
  QCoro::Task<void> adopt(UpdateOffer offer, bool manual);
  QCoro::Task<bool> metered();
  QCoro::Task<void> startEngagedDownload();
  QCoro::Task<void> runDownload(bool engaged);
  void downloadFailed(quint64 downloadId, const QString& kind, const QString& detail, bool cancelled);
  QCoro::Task<void> install(VerifiedPackage package);
  QCoro::Task<InstallOutcome> handOff(VerifiedPackage package, UpdateRelease release);
  QCoro::Task<bool> resumePermission();

  // Marker writes and removals, one after another in the order asked.
  QCoro::Task<void> chained(std::function<QCoro::Task<void>()> step);
  QCoro::Task<void> writeMarkers(VerifiedPackage package, bool connected);
  QCoro::Task<void> rollBackMarkers();
  void dropMarkersOf(std::optional<VerifiedPackage> package);
  QCoro::Task<void> dropMarkersTask(VerifiedPackage package);

  QCoro::Task<std::optional<qint64>> settlePreviousInstall();
  QCoro::Task<void> afterUpgrade(std::optional<qint64> rolledBack);
  void wipeDownloads(bool all, const std::optional<UpdateRelease>& keep);
  bool fresh(qint64 atMs) const;

  UpdateManifestSource& m_checker;
  UpdatePackageSource& m_downloader;
  UpdateInstaller& m_installer;
  PackageHold m_packageHold;
  KeyValueStore& m_store;
  qint64 m_currentBuild;
  NetworkQuery m_currentNetwork;
  UpgradeEngineLink& m_engine;
  DiagnosticLog& m_log;
  Clock& m_clock;
  UpdateFileSystem& m_files;
  bool m_meteredMatters;
  bool m_periodic;

  UpdateState m_state;
  Broadcaster<UpdateState> m_stream;
  UpdateTarget m_target = UpdateTarget::fallback();
  bool m_started = false;
  std::optional<SharedResult<void>> m_runningCheck;
  bool m_manual = false;
  std::optional<VerifiedPackage> m_readyPackage;
  std::optional<CancelToken> m_downloadToken;
  quint64 m_downloadId = 0;  // names the current download token; 0 when none
  // Releases whose files are in use by a download or a lookup, by ticket.
  std::map<quint64, UpdateRelease> m_busy;
  quint64 m_nextTicket = 0;
  QList<VerifiedPackage> m_handedOff;
  bool m_handingOff = false;
  std::optional<std::pair<bool, std::optional<UpdateOffer>>> m_deferred;
  QSet<qint64> m_promptedBuilds;
  SerialQueue m_markerChain;
  std::optional<VerifiedPackage> m_markersPackage;
  std::optional<VerifiedPackage> m_permissionInFlight;
  std::optional<qint64> m_pendingInProgress;
  std::optional<QString> m_installingFile;
  std::optional<FailedPackage> m_failedPackage;
  // The notice of an install that did not finish waits for the user's
  // answer; check results wait for it (m_deferred), so that the open sheet
  // does not turn into an offer under the pointer.
  bool m_noticeOpen = false;
  // The build whose install the old build came back from, until the user
  // starts another install: the state says it did not finish only while no
  // other build is on offer.
  std::optional<qint64> m_undoneBuild;
  quint64 m_disconnects = 0;
  TimerHandle m_firstCheck;
  TimerHandle m_periodicCheck;
  Lifetime m_lifetime;
};

}  // namespace vantor
