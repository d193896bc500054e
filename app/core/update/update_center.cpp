/*
 * Drives an update from the manifest check to the hand-off to the installer, as a state machine
 * that publishes its state after each change. A check yields an offer; adopt looks for its package
 * on disk or starts a download, and install verifies the file and hands it over, the phase moving
 * from available through downloading and ready to installing. The coroutines overlap, so after a
 * wait they test again that the object lives and that their offer, package or download id is still
 * current. A differing check result that arrives during a hand-off or an open notice is parked in
 * m_deferred. start must run first, because it sets the target that checks depend on.
 */
#include "core/update/update_center.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

#include "base/crypto/secure_bytes.h"
#include "core/contracts/upgrade_engine_link.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/storage/key_value_store.h"
#include "core/update/update_center_parts.h"
#include "core/update/update_checker.h"
#include "core/update/update_downloader.h"
#include "core/update/update_file_system.h"
#include "core/update/update_sources.h"

namespace vantor {

using namespace update_center_parts;

namespace {

// The field has two levels: unset leaves the target alone, while set to an empty optional clears
// it. A change with .error = std::optional<QString>() erases the error; one that does not name
// .error keeps it.
template <typename T>
void applyField(std::optional<T>& target, const UpdateField<T>& field) {
  if (field) target = *field;
}

template <typename T>
void applyValue(T& target, const std::optional<T>& field) {
  if (field) target = *field;
}

}  // namespace

QString update_center_parts::currentFailureKind() { return failureKindName(std::current_exception()); }

QCoro::Task<void> update_center_parts::awaitAll(std::vector<QCoro::Task<void>> tasks) {
  // QCoro tasks start when they are created, so they are already under way and this only waits for
  // them in turn. The first exception leaves the loop, and the later tasks are not awaited.
  for (auto& task : tasks) co_await std::move(task);
}

// Copies field by field: a member added to UpdateStateChange has no effect until it gets a line
// here.
UpdateState UpdateState::copyWith(const UpdateStateChange& change) const {
  UpdateState next = *this;
  applyValue(next.phase, change.phase);
  applyField(next.offer, change.offer);
  applyValue(next.checking, change.checking);
  applyValue(next.received, change.received);
  applyField(next.prompt, change.prompt);
  applyValue(next.engaged, change.engaged);
  applyValue(next.needsMeteredConsent, change.needsMeteredConsent);
  applyValue(next.needsPermission, change.needsPermission);
  applyField(next.error, change.error);
  applyField(next.manualResult, change.manualResult);
  applyField(next.refusedFolder, change.refusedFolder);
  applyValue(next.unfinishedInstall, change.unfinishedInstall);
  return next;
}

UpdateCenter::UpdateCenter(Inputs inputs)
    : m_checker(inputs.checker),
      m_downloader(inputs.downloader),
      m_installer(inputs.installer),
      m_packageHold(std::move(inputs.packageHold)),
      m_store(inputs.store),
      m_currentBuild(inputs.currentBuild),
      m_currentNetwork(std::move(inputs.currentNetwork)),
      m_engine(inputs.engine),
      m_log(inputs.log),
      m_clock(inputs.clock),
      m_files(inputs.files),
      m_meteredMatters(inputs.meteredMatters),
      m_periodic(inputs.periodic) {}

UpdateCenter::~UpdateCenter() {
  // The lifetime ends first, so that a coroutine resumed by anything below sees an expired token
  // and leaves the members alone.
  m_lifetime.end();
  m_firstCheck.reset();
  m_periodicCheck.reset();
  if (m_downloadToken) m_downloadToken->cancel();
}

// Identifies a package across restarts without its path, so the same package found elsewhere still
// matches. The JSON array quotes the strings and so keeps the fields apart, as in
// ["k","1.2.0",120,"ab"].
QString UpdateCenter::permissionKeyOf(const VerifiedPackage& package) {
  const nlohmann::json key = nlohmann::json::array(
      {package.key.toStdString(), package.version.toStdString(), package.build, package.sha256.toStdString()});
  return QString::fromStdString(key.dump());
}

void UpdateCenter::setState(const UpdateStateChange& change) {
  m_state = m_state.copyWith(change);
  m_stream.publishAsync(m_state);
}

// A check-only target may fetch the manifest, but check ends before picking an offer unless the
// target is supported.
bool UpdateCenter::canCheck() const { return m_target.supported() || m_target.checkOnly; }

QString UpdateCenter::installId() {
  // A stored id shorter than 16 characters is replaced. A new one is 16 random bytes as 32 hex
  // digits, stored so that later checks pass the same id to the bucket.
  if (auto stored = m_store.getString(kInstallIdKey); stored && stored->size() >= 16) return *stored;
  unsigned char bytes[16];
  if (!crypto::FillSecureRandom(bytes, sizeof bytes)) {
    // No entropy: a bucket from a fixed id is still a valid bucket; keep nothing.
    return QStringLiteral("00000000000000000000000000000000");
  }
  const QString id = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
  m_store.setString(kInstallIdKey, id);
  return id;
}

// Leaves out the forced flag: an offer that merely becomes forced is still the same package, and
// its download or ready file is kept.
bool UpdateCenter::samePackage(const std::optional<UpdateOffer>& a, const UpdateOffer& b) const {
  if (!a) return false;
  const UpdateRelease& x = a->release;
  const UpdateRelease& y = b.release;
  return x.build == y.build && x.sha256 == y.sha256 && x.size == y.size && x.key == y.key && x.version == y.version;
}

// True while the package is the ready one and the current offer still describes it. The install
// steps ask this again after their waits, because a check may have withdrawn or replaced the offer
// meanwhile.
bool UpdateCenter::owned(const VerifiedPackage& package) const {
  if (!m_readyPackage || *m_readyPackage != package || !m_state.offer) return false;
  const UpdateRelease& r = m_state.offer->release;
  return r.key == package.key && r.version == package.version && r.build == package.build &&
         r.sha256 == package.sha256 && r.size == package.size;
}

bool UpdateCenter::failedBefore(const UpdateRelease& release) const {
  return m_failedPackage && m_failedPackage->build == release.build && m_failedPackage->key == release.key &&
         m_failedPackage->sha256 == release.sha256;
}

bool UpdateCenter::ignored(const UpdateOffer& offer) const {
  return m_store.getInt(kIgnoredBuildKey) == offer.release.build;
}

// Tells whether this release's legacy file name is taken by a pending install, a package handed
// off, or a lookup or download in m_busy. Callers must ask before they add their own m_busy entry,
// or they would find themselves.
bool UpdateCenter::legacyInUse(const UpdateRelease& release) const {
  const QString legacy = UpdateDownloader::legacyNameFor(release, m_target.packageExtension);
  if (m_pendingInProgress == release.build) return true;
  if (m_installingFile == legacy) return true;
  for (const auto& package : m_handedOff) {
    if (QFileInfo(package.path).fileName() == legacy) return true;
  }
  for (const auto& [ticket, busy] : m_busy) {
    if (UpdateDownloader::legacyNameFor(busy, m_target.packageExtension) == legacy) return true;
  }
  return false;
}

// An offer that is not forced is raised here only if its build was not prompted before and has not
// failed to install; a forced one is raised each time.
void UpdateCenter::maybePrompt(UpdatePrompt prompt, const UpdateOffer& offer) {
  if (!offer.forced && (m_promptedBuilds.contains(offer.release.build) || failedBefore(offer.release))) return;
  setState({.prompt = prompt});
}

// Setting the id to 0 disowns the running download: its progress, result and failure no longer
// match and are ignored when they arrive. ignore cancels just the token, so there the failure
// still counts.
void UpdateCenter::cancelDownload() {
  if (m_downloadToken) m_downloadToken->cancel();
  m_downloadToken.reset();
  m_downloadId = 0;
}

// ---- start, checks and offers ----

QCoro::Task<void> UpdateCenter::start() {
  if (m_started) co_return;
  // Set before the first wait, so that a second call made while the target is being fetched
  // returns at once.
  m_started = true;
  const LifetimeToken life = m_lifetime.token();
  UpdateTarget target = UpdateTarget::fallback();
  try {
    target = co_await m_installer.target();
  } catch (...) {
    // The object may be gone when the coroutine resumes, so the token is tested before m_log or
    // any other member is touched, in the catch blocks as well.
    if (life.expired()) co_return;
    m_log.warn(kUpdateCenterTag, QStringLiteral("target failed: ") + currentFailureKind());
    target = UpdateTarget::fallback();
  }
  if (life.expired()) co_return;
  m_target = target;
  QString line = QStringLiteral("start: build ") + QString::number(m_currentBuild) + QStringLiteral(", ") +
                 enumName(m_target.kind);
  if (!m_target.platformKeys.isEmpty()) line += u' ' + m_target.platformKeys.join(u'/');
  if (!m_target.description.isEmpty()) line += QStringLiteral(" (") + m_target.description + u')';
  m_log.info(kUpdateCenterTag, line);
  if (!m_target.refusedFolder.isEmpty()) {
    m_log.warn(kUpdateCenterTag, QStringLiteral("updates off: ") + m_target.description);
    setState({.refusedFolder = m_target.refusedFolder});
  }

  std::optional<qint64> rolledBack;
  try {
    rolledBack = co_await settlePreviousInstall();
  } catch (...) {
    if (life.expired()) co_return;
    m_log.warn(kUpdateCenterTag, QStringLiteral("settle failed: ") + currentFailureKind());
  }
  if (life.expired()) co_return;
  // Said at once: the offer that would carry it may come late or never.
  if (m_noticeOpen) {
    // The dereference relies on m_noticeOpen being set only while the target carries an
    // unfinishedInstall.
    const InstallFailed& unfinished = *m_target.unfinishedInstall;
    setState({.prompt = UpdatePrompt::available,
              .error = UpdateTexts::forInstallFailure(unfinished.reason, unfinished.folder),
              .unfinishedInstall = true});
  }
  try {
    co_await afterUpgrade(rolledBack);
  } catch (...) {
    if (life.expired()) co_return;
    m_log.warn(kUpdateCenterTag, QStringLiteral("reconnect after upgrade failed: ") + currentFailureKind());
  }
  // Settling the previous install and reconnecting have run by now even for a target that cannot
  // check; such a target merely gets no timers.
  if (life.expired() || !canCheck()) co_return;
  m_firstCheck = m_clock.singleShot(kFirstCheck, [this, life] {
    if (!life.expired()) checkNow(false);
  });
  if (m_periodic) {
    m_periodicCheck = m_clock.periodic(kCheckPeriod, [this, life] {
      if (!life.expired()) checkNow(false);
    });
  }
}

void UpdateCenter::onForeground() {
  if (!m_started || !canCheck()) return;
  if (const auto last = m_store.getInt(kLastCheckKey)) {
    const qint64 age = m_clock.wallMs() - *last;
    // A negative age means the wall clock was set back. With a last check at 1000000 and a clock
    // now at 400000 the age is -600000, and the check runs instead of waiting for the clock to
    // catch up.
    if (age >= 0 && age < kForegroundAgeMs) return;
  }
  checkNow(false);
}

// Keeps to one running check: later callers wait for the shared result. A manual call during an
// automatic check sets m_manual, so that check then reports to the user. If an offer is already
// known, a manual call just raises its prompt again without fetching.
QCoro::Task<void> UpdateCenter::checkNow(bool manual) {
  if (manual) {
    if (m_state.manualResult) setState({.manualResult = std::optional<ManualCheckResult>()});
    if (!canCheck()) {
      setState({.manualResult = ManualCheckResult::failed});
      co_return;
    }
    if (m_state.offer && m_state.phase != UpdatePhase::idle) {
      setState({.prompt = m_state.phase == UpdatePhase::ready ? UpdatePrompt::ready : UpdatePrompt::available});
      co_return;
    }
    m_manual = true;
  }
  if (m_runningCheck) {
    if (manual) setState({.checking = true});
    // A copy, because runCheck resets m_runningCheck before it completes the result, while this
    // coroutine is still waiting on it.
    const SharedResult<void> running = *m_runningCheck;
    co_await running;
    co_return;
  }
  Completer<void> done;
  const SharedResult<void> result = done.result();
  // Stored before runCheck starts, since a check can finish without suspending, for example when
  // nothing is configured. Stored afterwards, the finished check would be taken for a running one,
  // and later calls would start none.
  m_runningCheck = result;
  runCheck(done);
  co_await result;
}

QCoro::Task<void> UpdateCenter::runCheck(Completer<void> done) {
  const LifetimeToken life = m_lifetime.token();
  try {
    co_await check();
  } catch (...) {
    if (!life.expired()) m_log.warn(kUpdateCenterTag, QStringLiteral("check failed: ") + currentFailureKind());
  }
  // Cleared before done completes, so that a waiter resumed by it can start a new check.
  if (!life.expired()) {
    m_runningCheck.reset();
    m_manual = false;
  }
  // Completed even when the object is gone or the check threw, so that waiters are not left
  // hanging.
  done.complete();
}

QCoro::Task<void> UpdateCenter::check() {
  const LifetimeToken life = m_lifetime.token();
  if (!canCheck()) co_return;
  if (!m_checker.configured()) {
    if (m_manual) setState({.manualResult = ManualCheckResult::notConfigured});
    co_return;
  }
  setState({.checking = true});
  // Noted before the fetch, so a failed attempt also counts towards the foreground interval.
  m_store.setInt(kLastCheckKey, m_clock.wallMs());
  ManifestFetch fetch;
  try {
    fetch = co_await m_checker.fetch();
  } catch (...) {
    if (life.expired()) co_return;
    m_log.warn(kUpdateCenterTag, QStringLiteral("check failed: ") + currentFailureKind());
    UpdateStateChange change{.checking = false};
    if (m_manual) change.manualResult = ManualCheckResult::failed;
    setState(change);
    co_return;
  }
  if (life.expired()) co_return;
  if (!fetch.problems.isEmpty()) {
    m_log.info(kUpdateCenterTag, QStringLiteral("manifest fetch: ") + fetch.problems.join(QStringLiteral("; ")));
  }
  if (!fetch.manifest || !m_target.supported()) {
    UpdateStateChange change{.checking = false};
    if (m_manual && !fetch.manifest) change.manualResult = ManualCheckResult::failed;
    setState(change);
    co_return;
  }
  const UpdateManifest& manifest = *fetch.manifest;
  if (!manifest.skippedKeys().isEmpty()) {
    m_log.warn(kUpdateCenterTag, QStringLiteral("manifest skipped entries: ") + manifest.skippedKeys().join(u','));
  }
  const std::optional<UpdateOffer> offer =
      UpdatePolicy::pick(UpdatePolicy::bucketOf(installId()), m_currentBuild, manifest, m_target.platformKeys);
  QString line = QStringLiteral("manifest ") + UpdateManifest::formatPublishedAt(manifest.publishedAt()) +
                 QStringLiteral(": ");
  if (offer) {
    line += QStringLiteral("offer ") + offer->release.version + u'+' + QString::number(offer->release.build);
    if (offer->forced) line += QStringLiteral(" (forced)");
  } else {
    line += QStringLiteral("no update");
  }
  m_log.info(kUpdateCenterTag, line);
  // Read after the fetch and not at the start, so that a manual request which joined in the
  // meantime is counted.
  const bool manual = m_manual;
  // Swapping the offer now would take the package away from the installer or replace the notice
  // before it is answered. A different result is parked, an empty one meaning "no update"
  // included, and a newer check discards what an older one parked. The same package passes
  // straight through.
  if (m_handingOff || m_noticeOpen) {
    m_deferred.reset();
    if (!offer || !samePackage(m_state.offer, *offer)) {
      m_deferred = std::make_pair(manual, offer);
      if (m_noticeOpen) m_log.info(kUpdateCenterTag, QStringLiteral("check result held until the notice is answered"));
      setState({.checking = false});
      co_return;
    }
  }
  co_await applyOffer(offer, manual);
}

QCoro::Task<void> UpdateCenter::applyOffer(std::optional<UpdateOffer> offer, bool manual) {
  if (!offer) {
    withdraw();
    if (m_state.phase != UpdatePhase::installing) wipeDownloads(true, std::nullopt);
    UpdateStateChange change{.checking = false};
    if (manual) change.manualResult = ManualCheckResult::upToDate;
    setState(change);
    co_return;
  }
  co_await adopt(std::move(*offer), manual);
}

// Builds a fresh state instead of a change, so that no progress, consent or permission flag of the
// old offer survives. The withdrawn text is set only if the user was engaged or a prompt was
// pending.
void UpdateCenter::withdraw() {
  if (!m_state.offer) return;
  m_log.info(kUpdateCenterTag, QStringLiteral("offer withdrawn"));
  cancelDownload();
  const std::optional<VerifiedPackage> former = std::exchange(m_readyPackage, std::nullopt);
  const bool noticed = m_state.engaged || m_state.prompt.has_value();
  UpdateState next;
  next.unfinishedInstall = m_undoneBuild.has_value();
  if (noticed) next.error = UpdateTexts::withdrawn();
  m_state = next;
  m_stream.publishAsync(m_state);
  dropMarkersOf(former);
}

QCoro::Task<void> UpdateCenter::adopt(UpdateOffer offer, bool manual) {
  const LifetimeToken life = m_lifetime.token();
  // The same package keeps its phase, running download and ready file, and just the offer's
  // details are refreshed. Another package starts over from a fresh state.
  if (samePackage(m_state.offer, offer)) {
    setState({.offer = offer});
  } else {
    cancelDownload();
    const std::optional<VerifiedPackage> former = std::exchange(m_readyPackage, std::nullopt);
    UpdateState next;
    next.phase = UpdatePhase::available;
    next.offer = offer;
    next.unfinishedInstall = m_undoneBuild == offer.release.build;
    m_state = next;
    m_stream.publishAsync(m_state);
    dropMarkersOf(former);
  }
  const UpdateRelease release = offer.release;
  if (!m_readyPackage) {
    const bool legacy = legacyInUse(release);
    const quint64 ticket = ++m_nextTicket;
    // Marks the release as busy during the lookup, so that legacyInUse sees it when another
    // coroutine asks.
    m_busy.emplace(ticket, release);
    std::optional<VerifiedPackage> found;
    try {
      found = co_await m_downloader.existing(release, m_target.workDirectory, m_target.packageExtension, legacy);
    } catch (...) {
      // A failed lookup counts as nothing found, which leads to an ordinary download.
      found.reset();
    }
    if (life.expired()) co_return;
    m_busy.erase(ticket);
    if (!samePackage(m_state.offer, offer)) co_return;
    if (found) m_readyPackage = found;
    // If the user started a download during the lookup, the phase is no longer available and is
    // left to that download.
    if (m_readyPackage && m_state.phase == UpdatePhase::available) {
      setState({.phase = UpdatePhase::ready, .received = m_readyPackage->size});
    }
  }
  wipeDownloads(true, release);
  setState({.checking = false});
  if (m_state.phase == UpdatePhase::installing) co_return;
  // The user is being asked for permission for this very package; requestInstallPermission carries
  // on by itself, and a prompt here would get in its way.
  if (m_permissionInFlight && m_readyPackage && *m_permissionInFlight == *m_readyPackage) co_return;

  const bool resumed = co_await resumePermission();
  if (life.expired() || resumed || !samePackage(m_state.offer, offer)) co_return;

  const bool isIgnored = ignored(offer);
  // Recalls why this release failed earlier, but does not cover an error that is already showing.
  if (failedBefore(release) && !m_state.error) setState({.error = m_failedPackage->error});
  if (manual) {
    setState({.prompt = m_state.phase == UpdatePhase::ready ? UpdatePrompt::ready : UpdatePrompt::available});
    // A manual check shows the prompt even for an ignored build, but starts no download for it,
    // nor on a metered network.
    if (m_state.phase == UpdatePhase::available && !isIgnored) {
      const bool onMetered = co_await metered();
      if (life.expired() || !samePackage(m_state.offer, offer)) co_return;
      if (!onMetered) runDownload(false);
    }
    co_return;
  }
  if (isIgnored && !offer.forced) co_return;
  if (m_state.phase == UpdatePhase::ready) {
    maybePrompt(UpdatePrompt::ready, offer);
  } else if (m_state.phase == UpdatePhase::available) {
    const bool onMetered = co_await metered();
    if (life.expired() || !samePackage(m_state.offer, offer)) co_return;
    // On a metered network the prompt comes first and nothing is downloaded. Otherwise the
    // download starts quietly and runDownload prompts once the package is ready; a forced offer
    // prompts now in both cases.
    if (offer.forced || onMetered) maybePrompt(UpdatePrompt::available, offer);
    if (!onMetered) runDownload(false);
  }
}

QCoro::Task<bool> UpdateCenter::metered() {
  if (!m_meteredMatters) co_return false;
  try {
    const NetworkSnapshot network = co_await m_currentNetwork();
    co_return network.kind == NetworkKind::cellular || network.expensive;
  } catch (...) {
    // An unknown network counts as metered, so that no download begins on it without consent.
    co_return true;
  }
}

void UpdateCenter::ignore() {
  if (!m_state.offer || m_state.offer->forced) return;
  const qint64 build = m_state.offer->release.build;
  m_store.setInt(kIgnoredBuildKey, build);
  m_promptedBuilds.insert(build);
  // Only the token is cancelled: the download's own failure brings the phase back.
  if (m_state.phase == UpdatePhase::downloading && !m_state.engaged && m_downloadToken) m_downloadToken->cancel();
  setState({.prompt = std::optional<UpdatePrompt>(),
            .engaged = false,
            .needsMeteredConsent = false,
            .needsPermission = false,
            .error = std::optional<QString>()});
}

// Clearing engaged lets a running download finish in the background: runDownload then stops at
// ready without installing and, as the build now counts as prompted, without a prompt unless the
// offer is forced.
void UpdateCenter::postpone() {
  if (m_state.offer) m_promptedBuilds.insert(m_state.offer->release.build);
  setState({.prompt = std::optional<UpdatePrompt>(),
            .engaged = false,
            .needsMeteredConsent = false,
            .needsPermission = false,
            .error = std::optional<QString>()});
  // The notice is answered: what a check brought meanwhile comes now.
  if (std::exchange(m_noticeOpen, false) && m_deferred && !m_handingOff) {
    // m_deferred is emptied before it is applied, so that it cannot be applied twice. During a
    // hand-off this branch is skipped and install applies the result when it ends.
    const auto deferred = *std::exchange(m_deferred, std::nullopt);
    applyOffer(deferred.second, deferred.first);
  }
}

void UpdateCenter::promptShown() {
  if (m_state.offer) m_promptedBuilds.insert(m_state.offer->release.build);
  if (m_state.prompt) setState({.prompt = std::optional<UpdatePrompt>()});
}

void UpdateCenter::clearManualResult() {
  if (m_state.manualResult) setState({.manualResult = std::optional<ManualCheckResult>()});
}

// ---- downloads ----

QCoro::Task<void> UpdateCenter::startUpdate() {
  if (!m_state.offer) co_return;
  m_undoneBuild.reset();
  setState({.error = std::optional<QString>(), .unfinishedInstall = false});
  switch (m_state.phase) {
    case UpdatePhase::downloading:
      // Enough for a download that began quietly: runDownload reads the flag when it finishes and
      // then goes on to install.
      setState({.engaged = true});
      break;
    case UpdatePhase::ready:
      if (m_readyPackage) {
        co_await install(*m_readyPackage);
      } else {
        // Without a package the ready phase cannot install, and runDownload accepts only the
        // available phase, so the phase goes back first.
        setState({.phase = UpdatePhase::available});
        co_await startEngagedDownload();
      }
      break;
    case UpdatePhase::available:
      co_await startEngagedDownload();
      break;
    default:
      break;
  }
}

QCoro::Task<void> UpdateCenter::startEngagedDownload() {
  const LifetimeToken life = m_lifetime.token();
  const bool onMetered = co_await metered();
  if (life.expired()) co_return;
  if (onMetered) {
    // The flow pauses here; confirmMeteredDownload continues it, and cancelMeteredDownload leaves
    // the offer available.
    setState({.needsMeteredConsent = true});
    co_return;
  }
  co_await runDownload(true);
}

void UpdateCenter::backgroundDownload() {
  if (m_state.engaged) setState({.engaged = false});
}

void UpdateCenter::confirmMeteredDownload() {
  if (!m_state.needsMeteredConsent) return;
  setState({.needsMeteredConsent = false});
  runDownload(true);
}

void UpdateCenter::cancelMeteredDownload() {
  if (m_state.needsMeteredConsent) setState({.needsMeteredConsent = false});
}

QCoro::Task<void> UpdateCenter::runDownload(bool engaged) {
  const LifetimeToken life = m_lifetime.token();
  if (!m_state.offer) co_return;
  if (m_state.phase == UpdatePhase::downloading) {
    if (engaged) setState({.engaged = true});
    co_return;
  }
  if (m_state.phase != UpdatePhase::available) co_return;
  const UpdateOffer offer = *m_state.offer;
  const CancelToken token;
  const quint64 id = ++m_nextTicket;
  m_downloadToken = token;
  // The token stops the transfer, while the id tells whether this coroutine still owns the state.
  // Both are needed, because a cancelled download may end after a newer one has begun.
  m_downloadId = id;
  const bool legacy = legacyInUse(offer.release);
  m_busy.emplace(id, offer.release);
  UpdateStateChange start{.phase = UpdatePhase::downloading, .received = 0, .engaged = engaged};
  if (engaged) start.error = std::optional<QString>();
  setState(start);

  std::optional<VerifiedPackage> package;
  std::optional<std::pair<QString, QString>> failure;  // kind name, detail
  try {
    UpdatePackageSource::Progress progress = [this, life, id](qint64 bytes) {
      // Late progress from a disowned download must not overwrite the byte count of its successor.
      if (!life.expired() && m_downloadId == id) setState({.received = bytes});
    };
    QCoro::Task<VerifiedPackage> download = m_downloader.download(
        offer.release, token, m_target.workDirectory, m_target.packageExtension, legacy, std::move(progress));
    package = co_await std::move(download);
  } catch (const UpdateDownloadException& e) {
    failure = std::make_pair(enumName(e.kind()), e.detail());
  } catch (...) {
    failure = std::make_pair(QStringLiteral("network"), QStringLiteral("unexpected ") + currentFailureKind());
  }
  if (life.expired()) co_return;
  m_busy.erase(id);
  // cancelDownload has disowned this download. Its leftovers are wiped here, after its m_busy
  // entry is gone, with the release of the current offer passed along if there is one. After
  // ignore the id still matches and this is skipped.
  if (token.isCancelled() && m_downloadId != id) {
    wipeDownloads(true, m_state.offer ? std::optional(m_state.offer->release) : std::nullopt);
  }
  if (failure) {
    downloadFailed(id, failure->first, failure->second, failure->first == u"cancelled");
    co_return;
  }
  // The file arrived complete, but the offer has changed since, so the result is dropped.
  if (m_downloadId != id) co_return;
  m_downloadToken.reset();
  m_downloadId = 0;
  m_readyPackage = package;
  // The offer must exist here: withdraw and adopt call cancelDownload before they replace the
  // state, so a matching id means that neither has done so.
  const UpdateOffer& current = *m_state.offer;
  // No prompt when the install follows at once, when the user ignored this build, or when it was
  // prompted or failed before; a forced offer overrides the last three.
  const bool keepPrompt =
      m_state.engaged || (ignored(current) && !current.forced) ||
      (!current.forced && (m_promptedBuilds.contains(current.release.build) || failedBefore(current.release)));
  UpdateStateChange done{.phase = UpdatePhase::ready, .received = package->size};
  if (!keepPrompt) done.prompt = UpdatePrompt::ready;
  setState(done);
  // Read at the end and not taken from the parameter, so that startUpdate or backgroundDownload
  // called during the transfer decides.
  if (m_state.engaged) co_await install(*package);
}

void UpdateCenter::downloadFailed(quint64 downloadId, const QString& kind, const QString& detail, bool cancelled) {
  // An id of 0 or an outdated one belongs to no current download, and its failure must not reset
  // the phase of a newer one.
  if (downloadId == 0 || downloadId != m_downloadId) return;
  m_downloadToken.reset();
  m_downloadId = 0;
  m_log.warn(kUpdateCenterTag, QStringLiteral("download ") + kind + QStringLiteral(": ") + detail);
  UpdateStateChange change{.phase = UpdatePhase::available, .received = 0, .engaged = false};
  // The user sees an error only for a download they were waiting for; quiet failures and
  // cancellations go to the log alone.
  if (m_state.engaged && !cancelled) change.error = UpdateTexts::downloadFailed(kind);
  setState(change);
}

// ---- install hand-off ----

QCoro::Task<void> UpdateCenter::install(VerifiedPackage package) {
  const LifetimeToken life = m_lifetime.token();
  if (!m_state.offer || !owned(package) || m_state.phase == UpdatePhase::installing) co_return;
  // Set before the first wait, so that a second call meanwhile stops at the phase test above.
  setState({.phase = UpdatePhase::installing,
            .engaged = true,
            .needsPermission = false,
            .error = std::optional<QString>()});
  InstallPermission permission = InstallPermission::granted;
  try {
    permission = co_await m_installer.installPermission();
  } catch (...) {
    // If the query itself fails, the install is attempted and the installer's answer decides.
    // resumePermission does the opposite, since it acts without the user.
    permission = InstallPermission::granted;
  }
  if (life.expired()) co_return;
  if (permission == InstallPermission::needsUserApproval) {
    if (owned(package)) setState({.phase = UpdatePhase::ready, .needsPermission = true});
    co_return;
  }
  if (!owned(package)) co_return;
  const UpdateRelease release = m_state.offer->release;
  // From here until the outcome is in, legacyInUse counts this file as taken.
  m_handedOff.append(package);

  std::function<void()> releaseHold;
  InstallOutcome outcome = InstallCancelled{};
  try {
    // Taken before handOff verifies the file and released only after the installer has answered,
    // so the hold spans both the check and the install.
    if (m_packageHold) releaseHold = co_await m_packageHold(package.path);
    if (life.expired()) co_return;
    outcome = co_await handOff(package, release);
  } catch (...) {
    // This reason is not among the bad-package ones below, so after an exception the package stays
    // ready for another try.
    outcome = InstallFailed{QStringLiteral("systemRejected"), currentFailureKind()};
  }
  if (releaseHold) {
    try {
      releaseHold();
    } catch (...) {
      if (!life.expired()) {
        m_log.warn(kUpdateCenterTag, QStringLiteral("update read handle release: ") + currentFailureKind());
      }
    }
  }
  if (life.expired()) co_return;
  m_handedOff.removeOne(package);
  if (!owned(package)) {
    wipeDownloads(true, m_state.offer ? std::optional(m_state.offer->release) : std::nullopt);
    co_return;
  }
  // The phase stays installing and m_handingOff stays true, so differing check results remain
  // parked until the app quits. The markers stay as well.
  if (std::holds_alternative<InstallHandedOff>(outcome)) {
    m_log.info(kUpdateCenterTag, QStringLiteral("handed off to installer; app will quit"));
    co_return;
  }
  // The install did not go ahead, so the markers written for this package are taken back before
  // the phase changes.
  if (m_markersPackage == package) {
    QCoro::Task<void> step = chained([this] { return rollBackMarkers(); });
    co_await std::move(step);
    if (life.expired()) co_return;
  }
  if (!owned(package)) co_return;
  m_handingOff = false;
  if (std::holds_alternative<InstallCancelled>(outcome)) {
    m_log.info(kUpdateCenterTag, QStringLiteral("install cancelled by user"));
    setState({.phase = UpdatePhase::ready, .error = UpdateTexts::installCancelled()});
  } else {
    const auto& failed = std::get<InstallFailed>(outcome);
    m_log.warn(kUpdateCenterTag, QStringLiteral("install failed: ") + failed.reason + u' ' + failed.detail);
    // These reasons blame the file itself: it is dropped and the phase returns to available, so
    // the next try downloads again. With any other reason, such as systemRejected, the phase
    // returns to ready and the same file can be retried.
    static const QStringList badPackage{QStringLiteral("signatureMismatch"), QStringLiteral("packageMismatch"),
                                        QStringLiteral("notNewer"), QStringLiteral("invalidPackage")};
    if (badPackage.contains(failed.reason)) {
      m_readyPackage.reset();
      // With a parked result waiting, the cleanup is left to applyOffer below.
      if (!m_deferred) wipeDownloads(true, std::nullopt);
      setState({.phase = UpdatePhase::available,
                .received = 0,
                .error = UpdateTexts::forInstallFailure(failed.reason, failed.folder)});
    } else {
      setState({.phase = UpdatePhase::ready, .error = UpdateTexts::forInstallFailure(failed.reason, failed.folder)});
    }
  }
  if (m_deferred) {
    const auto deferred = *std::exchange(m_deferred, std::nullopt);
    co_await applyOffer(deferred.second, deferred.first);
  }
}

QCoro::Task<InstallOutcome> UpdateCenter::handOff(VerifiedPackage package, UpdateRelease release) {
  const LifetimeToken life = m_lifetime.token();
  if (!owned(package)) co_return InstallCancelled{};
  // The file may have lain on disk since it was downloaded or found, so it is compared with the
  // signed release again right before the hand-off.
  const bool intact = co_await m_downloader.verifyPackage(package.path, release);
  if (life.expired()) co_return InstallCancelled{};
  if (!intact) {
    co_return InstallFailed{QStringLiteral("invalidPackage"),
                            QStringLiteral("size/SHA-256 no longer matches the signed manifest")};
  }
  if (!owned(package)) co_return InstallCancelled{};
  // Sampled once, so that the markers and the log line agree even if the connection changes while
  // the markers are written.
  const bool connected = m_engine.isConnected();
  QCoro::Task<void> step = chained([this, package, connected] { return writeMarkers(package, connected); });
  co_await std::move(step);
  if (life.expired() || !owned(package)) co_return InstallCancelled{};
  QString line = QStringLiteral("installing ") + package.key + u' ' + package.version + u'+' +
                 QString::number(package.build);
  if (connected) line += QStringLiteral(" (was connected: will reconnect)");
  m_log.info(kUpdateCenterTag, line);
  // Set after the last wait before the installer is called. Until here a check may still replace
  // the offer, which owned() catches; from here on, differing results are parked.
  m_handingOff = true;
  co_return co_await m_installer.install(package);
}

// ---- install permission ----

QCoro::Task<void> UpdateCenter::requestInstallPermission() {
  const LifetimeToken life = m_lifetime.token();
  if (!m_readyPackage || !owned(*m_readyPackage) || m_permissionInFlight) co_return;
  const VerifiedPackage package = *m_readyPackage;
  m_permissionInFlight = package;
  bool granted = false;
  try {
    const QString key = permissionKeyOf(package);
    // Stored before asking, because the app may be closed while the user is deciding. A later
    // adopt then finds the key through resumePermission and goes on with the install.
    QCoro::Task<void> step = chained([this, key] { return m_store.setString(kAwaitingPermissionKey, key); });
    co_await std::move(step);
    if (life.expired()) co_return;
    InstallPermission answer = InstallPermission::needsUserApproval;
    try {
      answer = co_await m_installer.requestInstallPermission();
    } catch (...) {
      // A request that fails counts as refused, so the user gets the refusal text and the package
      // stays ready.
      answer = InstallPermission::needsUserApproval;
    }
    if (life.expired()) co_return;
    QCoro::Task<void> removal = chained([this] { return m_store.remove(kAwaitingPermissionKey); });
    co_await std::move(removal);
    if (life.expired()) co_return;
    if (owned(package)) {
      if (answer == InstallPermission::granted) {
        setState({.needsPermission = false});
        granted = true;
      } else {
        setState({.error = UpdateTexts::permissionRefused()});
      }
    }
  } catch (...) {
    if (life.expired()) co_return;
  }
  // Reached after a storage error too, with granted still false, so that a later request is not
  // blocked by this one.
  m_permissionInFlight.reset();
  if (granted) co_await install(package);
}

QCoro::Task<bool> UpdateCenter::resumePermission() {
  const LifetimeToken life = m_lifetime.token();
  const std::optional<QString> stored = m_store.getString(kAwaitingPermissionKey);
  // An integer under this key names no package: it is removed below but never resumes an install.
  if (!stored && !m_store.getInt(kAwaitingPermissionKey)) co_return false;
  // Removed before it is judged, so that a stored request resumes an install at most once.
  QCoro::Task<void> step = chained([this] { return m_store.remove(kAwaitingPermissionKey); });
  co_await std::move(step);
  if (life.expired() || !stored || !m_readyPackage || m_state.phase != UpdatePhase::ready) co_return false;
  const VerifiedPackage package = *m_readyPackage;
  // The permission was asked for one exact package; a newer build found since has another key and
  // waits for the user.
  if (*stored != permissionKeyOf(package)) co_return false;
  InstallPermission permission = InstallPermission::needsUserApproval;
  try {
    permission = co_await m_installer.installPermission();
  } catch (...) {
    co_return false;
  }
  if (life.expired() || permission != InstallPermission::granted || !owned(package)) co_return false;
  m_log.info(kUpdateCenterTag, QStringLiteral("install permission granted while away; resuming install"));
  m_promptedBuilds.insert(package.build);
  setState({.prompt = UpdatePrompt::ready, .engaged = true});
  // Not awaited: the install runs on by itself, and the true result tells adopt to raise no
  // further prompt and start no download.
  install(package);
  co_return true;
}

void UpdateCenter::setInstallerTexts(InstallerTexts texts) { m_installer.setTexts(std::move(texts)); }

}  // namespace vantor
