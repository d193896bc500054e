/*
 * Keeps in the key-value store what a restarted process needs to tell how the last install ended.
 * Before the restart the receipt, pending build and reconnect marker are written; afterwards
 * settlePreviousInstall compares the stored build numbers with the running one, clears or promotes
 * them, and sets the fields that the download sweep reads. It returns the build that was rolled
 * back, if there is one, and afterUpgrade uses such a value to refuse a reconnect meant for that
 * build. Code that resumes after a store operation checks the lifetime token before it touches
 * members again.
 */
#include "core/update/update_center.h"

// The markers an install leaves for the next start (the receipt, the pending
// build, the reconnect marker), and settling them after a restart.

#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <vector>

#include "core/contracts/upgrade_engine_link.h"
#include "core/diag/diagnostic_log.h"
#include "core/model/json_reader.h"
#include "core/storage/key_value_store.h"
#include "core/update/update_center_parts.h"

namespace vantor {

using namespace update_center_parts;

namespace {

// A stored marker as a JSON object; none for any other shape.
std::optional<nlohmann::ordered_json> storedObject(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  std::optional<nlohmann::ordered_json> value = readJson(text->toUtf8());
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// A member of another type, such as "57" in quotes or 57.5, counts as absent.
std::optional<qint64> intMember(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<qint64>();
}

std::optional<QString> textMember(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

struct InstallReceipt {
  std::optional<qint64> at;
  QString platform;
  qint64 build = 0;
  QString sha256;
  std::optional<QString> file;
};

// Platform, build and hash are required. A receipt without "at" is accepted with its age unknown,
// but an "at" that is not an integer rejects the whole receipt. A missing file name is allowed.
std::optional<InstallReceipt> receiptFrom(const std::optional<QString>& text) {
  const auto object = storedObject(text);
  if (!object) return std::nullopt;
  const auto platform = textMember(*object, "platform");
  const auto build = intMember(*object, "build");
  const auto sha256 = textMember(*object, "sha256");
  if (!platform || !build || !sha256) return std::nullopt;
  const auto at = intMember(*object, "at");
  if (object->contains("at") && !at) return std::nullopt;
  return InstallReceipt{at, *platform, *build, *sha256, textMember(*object, "file")};
}

}  // namespace

// ---- markers ----

QCoro::Task<void> UpdateCenter::chained(std::function<QCoro::Task<void>()> step) {
  return m_markerChain.enqueue<void>(std::move(step));
}

QCoro::Task<void> UpdateCenter::writeMarkers(VerifiedPackage package, bool connected) {
  if (!owned(package)) co_return;
  // Remembered before the first write, so that dropMarkersTask recognizes these markers as this
  // package's even if a write fails part way.
  m_markersPackage = package;
  const qint64 now = m_clock.wallMs();
  nlohmann::ordered_json receipt;
  receipt["at"] = now;
  receipt["platform"] = package.key.toStdString();
  receipt["build"] = package.build;
  receipt["sha256"] = package.sha256.toStdString();
  receipt["file"] = QFileInfo(package.path).fileName().toStdString();
  std::vector<QCoro::Task<void>> writes;
  writes.push_back(m_store.setString(kReceiptKey, QString::fromStdString(receipt.dump())));
  if (connected) {
    nlohmann::ordered_json marker;
    marker["at"] = now;
    marker["from"] = m_currentBuild;
    marker["to"] = package.build;
    writes.push_back(m_store.setString(kReconnectKey, QString::fromStdString(marker.dump())));
  } else {
    // Without a connection there is nothing to restore, and a marker left by an earlier install
    // must not cause a reconnect.
    writes.push_back(m_store.remove(kReconnectKey));
  }
  writes.push_back(m_store.setInt(kPendingBuildKey, package.build));
  co_await awaitAll(std::move(writes));
}

QCoro::Task<void> UpdateCenter::rollBackMarkers() {
  m_markersPackage.reset();
  std::vector<QCoro::Task<void>> removals;
  removals.push_back(m_store.remove(kReconnectKey));
  removals.push_back(m_store.remove(kPendingBuildKey));
  removals.push_back(m_store.remove(kReceiptKey));
  co_await awaitAll(std::move(removals));
}

void UpdateCenter::dropMarkersOf(std::optional<VerifiedPackage> package) {
  if (!package) return;
  // The package is copied into the step because the step may run after this call has returned.
  chained([this, package = *package] { return dropMarkersTask(package); });
}

QCoro::Task<void> UpdateCenter::dropMarkersTask(VerifiedPackage package) {
  const LifetimeToken life = m_lifetime.token();
  // The permission marker goes only if it names this very package; one written for another package
  // stays.
  if (m_store.getString(kAwaitingPermissionKey) == permissionKeyOf(package)) {
    co_await m_store.remove(kAwaitingPermissionKey);
    if (life.expired()) co_return;
  }
  // The other markers belong to the package last written. Comparing here, when the step's turn
  // comes, keeps a late drop from erasing the markers of a newer install.
  if (m_markersPackage == package) co_await rollBackMarkers();
}

// ---- settling after a restart ----

QCoro::Task<std::optional<qint64>> UpdateCenter::settlePreviousInstall() {
  const LifetimeToken life = m_lifetime.token();
  const std::optional<qint64> pending = m_store.getInt(kPendingBuildKey);
  const std::optional<qint64> started = m_store.getInt(kStartedBuildKey);
  const std::optional<InstallReceipt> receipt = receiptFrom(m_store.getString(kReceiptKey));

  std::optional<qint64> rolledBack;
  // A build that had already started was replaced by an older one. With 58 started and 57 running
  // this is a rollback if 58 or nothing is pending; if 59 is pending, a later install was under
  // way and this case does not apply.
  if (started && m_currentBuild < *started && (!pending || *pending == *started)) {
    // The key and hash of the failed package come from the receipt, so it must name the same
    // build.
    if (receipt && receipt->build == *started) {
      m_failedPackage = FailedPackage{receipt->build, receipt->platform, receipt->sha256,
                                      UpdateTexts::forInstallFailure(QStringLiteral("systemRejected"))};
    }
    rolledBack = *started;
  } else if (m_target.unfinishedInstall && pending && m_currentBuild < *pending) {
    // The installer ended with the old build in place: the install has ended, unfinished.
    const InstallFailed& unfinished = *m_target.unfinishedInstall;
    m_log.warn(kUpdateCenterTag, QStringLiteral("install of build ") + QString::number(*pending) +
                                     QStringLiteral(" did not finish: ") + unfinished.detail);
    if (receipt && receipt->build == *pending) {
      m_failedPackage = FailedPackage{receipt->build, receipt->platform, receipt->sha256,
                                      UpdateTexts::forInstallFailure(unfinished.reason, unfinished.folder)};
    }
    m_noticeOpen = true;
    m_undoneBuild = *pending;
    rolledBack = *pending;
  }

  // The pending build, or a later one, is running. Its number moves from pending to started, so
  // that the next start can notice a return to an older build. The receipt is left in place
  // because that check takes the failed package's key and hash from it.
  if (pending && m_currentBuild >= *pending) {
    const qint64 build = *pending;
    QCoro::Task<void> step = chained([this, build]() -> QCoro::Task<void> {
      std::vector<QCoro::Task<void>> steps;
      steps.push_back(m_store.setInt(kStartedBuildKey, build));
      steps.push_back(m_store.remove(kPendingBuildKey));
      return awaitAll(std::move(steps));
    });
    co_await std::move(step);
    if (life.expired()) co_return rolledBack;
    wipeDownloads(true, std::nullopt);
    co_return rolledBack;
  }

  // The receipt's time comes first; the reconnect marker serves only when no receipt matches the
  // pending build. If neither gives a time, the install is not treated as stale and counts as
  // still in progress.
  std::optional<qint64> markerTime;
  if (pending && receipt && receipt->build == *pending) {
    markerTime = receipt->at;
  } else if (pending) {
    if (const auto marker = storedObject(m_store.getString(kReconnectKey)); marker && intMember(*marker, "to") == *pending) {
      markerTime = intMember(*marker, "at");
    }
  }
  const bool stale = markerTime && !fresh(*markerTime);
  const bool hasReceipt = m_store.getString(kReceiptKey).has_value();
  if (!pending || pending == rolledBack || stale) {
    QList<QString> keys;
    if (pending) keys.append(kPendingBuildKey);
    if (hasReceipt) keys.append(kReceiptKey);
    if (!keys.isEmpty()) {
      QCoro::Task<void> step = chained([this, keys]() -> QCoro::Task<void> {
        std::vector<QCoro::Task<void>> steps;
        for (const QString& key : keys) steps.push_back(m_store.remove(key));
        return awaitAll(std::move(steps));
      });
      co_await std::move(step);
      if (life.expired()) co_return rolledBack;
    }
  } else if (receipt && receipt->build == *pending && receipt->file) {
    // With a known file name the sweep spares just that package; otherwise it spares the files of
    // the pending build by number.
    m_installingFile = *receipt->file;
  } else {
    m_pendingInProgress = *pending;
  }
  // The started mark serves for one start. If 58 was marked and 58 or 57 runs now, the comparison
  // above has already used it, and keeping it would report the same rollback again.
  if (started) {
    QCoro::Task<void> step = chained([this] { return m_store.remove(kStartedBuildKey); });
    co_await std::move(step);
    if (life.expired()) co_return rolledBack;
  }
  // This must come after the two fields above are set, since the sweep reads them to spare the
  // package being installed.
  wipeDownloads(false, std::nullopt);
  co_return rolledBack;
}

bool UpdateCenter::fresh(qint64 atMs) const {
  // The accepted age runs from one minute ahead to ten minutes old, both ends included. A marker
  // five minutes old is fresh, one eleven minutes old is not, and one 30 seconds in the future
  // still passes, which tolerates a small clock correction.
  const qint64 age = m_clock.wallMs() - atMs;
  return age >= -kMarkerMaxAheadMs && age <= kMarkerMaxAgeMs;
}

QCoro::Task<void> UpdateCenter::afterUpgrade(std::optional<qint64> rolledBack) {
  const LifetimeToken life = m_lifetime.token();
  // Noted before the first wait, so that a disconnect by the user while the marker is being
  // removed calls off the reconnect.
  const quint64 disconnects = m_disconnects;
  const std::optional<QString> text = m_store.getString(kReconnectKey);
  // A value stored as a number also counts as present. It fails the validity test below and is
  // removed.
  if (!text && !m_store.getInt(kReconnectKey)) co_return;
  const auto marker = storedObject(text);
  std::optional<qint64> at;
  std::optional<qint64> to;
  if (marker) {
    at = intMember(*marker, "at");
    to = intMember(*marker, "to");
  }
  const bool valid = at && fresh(*at) && to && to != rolledBack;
  if (valid && to != m_currentBuild) co_return;  // the new build is not running yet
  // The marker goes before the attempt, so a reconnect that fails is not tried again at the next
  // start. An invalid marker is removed here too, without a reconnect.
  QCoro::Task<void> step = chained([this] { return m_store.remove(kReconnectKey); });
  co_await std::move(step);
  if (life.expired() || !valid || disconnects != m_disconnects) co_return;
  try {
    co_await m_engine.reconnectAfterUpgrade();
  } catch (...) {
    if (!life.expired()) {
      m_log.warn(kUpdateCenterTag, QStringLiteral("reconnect after upgrade failed: ") + currentFailureKind());
    }
  }
}

void UpdateCenter::forgetReconnect() {
  // Counted even when no marker is stored, because afterUpgrade may have removed it already and
  // still be about to reconnect.
  ++m_disconnects;
  if (!m_store.getString(kReconnectKey) && !m_store.getInt(kReconnectKey)) return;
  chained([this] { return m_store.remove(kReconnectKey); });
  m_log.info(kUpdateCenterTag, QStringLiteral("user disconnected: reconnect marker dropped"));
}

}  // namespace vantor
