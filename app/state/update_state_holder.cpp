/*
 * Mirrors the update center's state for QML and forwards the user's commands to it. States arrive
 * through a subscription made in the constructor and pass through setValue, which drops equal
 * ones; commands go straight to the center, and their effect comes back as a later state. A null
 * center is accepted throughout.
 */
#include "state/update_state_holder.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace vantor {

namespace {

// A center command started and not awaited; the center logs its own failures.
QCoro::Task<void> runUpdateCommand(QCoro::Task<void> task, const char* what) {
  // Nobody awaits this coroutine, so an exception has to be caught here or it would go unnoticed.
  // `what` is kept as a bare pointer across the suspension, hence the string literals at the
  // calls.
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    qWarning("%s failed: %s", what, e.what());
  } catch (...) {
    qWarning("%s failed", what);
  }
}

}  // namespace

UpdateStateHolder::UpdateStateHolder(UpdateControl* center, QObject* parent)
    : QObject(parent), m_center(center), m_state(center ? center->current() : UpdateState{}) {
  if (!m_center) return;
  // The listener holds its own copy of the token, so it can tell that the holder has ended without
  // touching `this`.
  const LifetimeToken life = m_lifetime.token();
  m_listener = m_center->stream().subscribe([this, life](const UpdateState& state) {
    if (!life.expired()) setValue(state);
  });
}

UpdateStateHolder::~UpdateStateHolder() {
  // Ended before the listener is dropped, so that a delivery still under way finds the token
  // expired.
  m_lifetime.end();
  m_listener = Subscription();
}

QString UpdateStateHolder::offerVersion() const { return m_state.offer ? m_state.offer->release.version : QString(); }

qint64 UpdateStateHolder::offerSize() const { return m_state.offer ? m_state.offer->release.size : 0; }

// Without an offer the map is empty, just as the version is empty and the size 0.
QVariantMap UpdateStateHolder::offerNotes() const {
  QVariantMap out;
  if (!m_state.offer) return out;
  for (const auto& [language, text] : m_state.offer->release.notes) out.insert(language, text);
  return out;
}

void UpdateStateHolder::checkForUpdates() {
  if (m_center) runUpdateCommand(m_center->checkNow(true), "checkNow");
}
void UpdateStateHolder::startUpdate() {
  if (m_center) runUpdateCommand(m_center->startUpdate(), "startUpdate");
}
void UpdateStateHolder::ignoreUpdate() {
  if (m_center) m_center->ignore();
}
void UpdateStateHolder::postponeUpdate() {
  if (m_center) m_center->postpone();
}
void UpdateStateHolder::backgroundUpdateDownload() {
  if (m_center) m_center->backgroundDownload();
}
void UpdateStateHolder::confirmMeteredUpdateDownload() {
  if (m_center) m_center->confirmMeteredDownload();
}
void UpdateStateHolder::cancelMeteredUpdateDownload() {
  if (m_center) m_center->cancelMeteredDownload();
}
void UpdateStateHolder::requestUpdateInstallPermission() {
  if (m_center) runUpdateCommand(m_center->requestInstallPermission(), "requestInstallPermission");
}
void UpdateStateHolder::updatePromptShown() {
  if (m_center) m_center->promptShown();
}
void UpdateStateHolder::clearUpdateCheckResult() {
  if (m_center) m_center->clearManualResult();
}
void UpdateStateHolder::setInstallerTexts(InstallerTexts texts) {
  if (m_center) m_center->setInstallerTexts(std::move(texts));
}

}  // namespace vantor
