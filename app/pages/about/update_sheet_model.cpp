/*
 * Turns the controller's update state into the texts and flags of the update sheet and passes the
 * user's choices back to the update holder. It keeps no copy of the state: the getters read it
 * afresh, and change signals from the holder and the shell are both passed on as changed(), so the
 * view reads them again. Wording and button rules come from the pure functions in update_texts,
 * with the shell giving the language.
 */
#include "update_sheet_model.h"

#include "core/update/update_policy.h"
#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "l10n/update_figures.h"
#include "pages/about/update_texts.h"
#include "state/update_state_holder.h"
#include "state/vantor_controller.h"

namespace vantor {

namespace {

std::optional<UiLocale> updateScope(const ShellState* shell) {
  return shell != nullptr ? std::optional<UiLocale>(appLocale(shell->language())) : std::nullopt;
}

// The fallback is static because a reference is returned; without a controller the getters then
// see a default state.
const UpdateState& stateOf(const VantorController* c) {
  static const UpdateState none;
  return c != nullptr ? c->update()->value() : none;
}

}  // namespace

UpdateSheetModel::UpdateSheetModel(QObject* parent) : QObject(parent) {}

VantorController* UpdateSheetModel::controller() const {
  return m_shell != nullptr ? qobject_cast<VantorController*>(m_shell->controllerObject()) : nullptr;
}

void UpdateSheetModel::setShell(ShellState* shell) {
  if (m_shell == shell) return;
  if (m_shell != nullptr) disconnect(m_shell, nullptr, this, nullptr);
  // The old controller is found through m_shell, so its holder is disconnected before the pointer
  // is replaced.
  if (VantorController* old = controller()) disconnect(old->update(), nullptr, this, nullptr);
  m_shell = shell;
  if (VantorController* c = controller()) {
    connect(shell, &ShellState::changed, this, &UpdateSheetModel::changed);
    connect(c->update(), &UpdateStateHolder::changed, this, &UpdateSheetModel::changed);
  }
  emit changed();
}

QString UpdateSheetModel::title() const {
  return updateSheetTitle(VantorL10n::l10n(updateScope(m_shell)), stateOf(controller()));
}

// The order is the rule: a missing offer hides both questions, and permission goes before metered
// consent when both flags are set.
QString UpdateSheetModel::kind() const {
  const UpdateState& s = stateOf(controller());
  if (!s.offer) return QStringLiteral("failed");
  if (s.needsPermission) return QStringLiteral("permission");
  if (s.needsMeteredConsent) return QStringLiteral("metered");
  return QStringLiteral("offer");
}

bool UpdateSheetModel::forced() const {
  const UpdateState& s = stateOf(controller());
  return s.offer && s.offer->forced;
}

QString UpdateSheetModel::versionLine() const {
  const UpdateState& s = stateOf(controller());
  // The offer is tested too, since the phase alone does not prove that there is a version to read.
  if (!s.offer || (s.phase != UpdatePhase::ready && s.phase != UpdatePhase::installing)) return {};
  return VantorL10n::l10n(updateScope(m_shell)).updateVersionLine(s.offer->release.version);
}

QString UpdateSheetModel::notes() const {
  const UpdateState& s = stateOf(controller());
  if (!s.offer || m_shell == nullptr) return {};
  return UpdatePolicy::notesFor(s.offer->release.notes, appLanguageCode(m_shell->language())).value_or(QString());
}

QString UpdateSheetModel::error() const {
  const UpdateState& s = stateOf(controller());
  if (s.error) return withPathBreaks(VantorL10n::coreText(updateScope(m_shell), *s.error));
  if (s.offer) return QString();
  return withPathBreaks(updateRefusal(VantorL10n::l10n(updateScope(m_shell)), s).value_or(QString()));
}

QString UpdateSheetModel::mainLabel() const {
  return updateMainButtonLabel(VantorL10n::l10n(updateScope(m_shell)), stateOf(controller()));
}

bool UpdateSheetModel::mainEnabled() const { return updateMainButtonEnabled(stateOf(controller())); }

bool UpdateSheetModel::showsBackground() const {
  return stateOf(controller()).phase == UpdatePhase::downloading && !forced();
}

// Never true together with showsBackground: a download offers only the background, installing
// offers neither, and a forced update offers neither in any phase.
bool UpdateSheetModel::showsLaterAndIgnore() const {
  const UpdatePhase phase = stateOf(controller()).phase;
  return phase != UpdatePhase::downloading && phase != UpdatePhase::installing && !forced();
}

QString UpdateSheetModel::meteredBody() const {
  const UpdateState& s = stateOf(controller());
  const qint64 size = s.offer ? s.offer->release.size : 0;
  return VantorL10n::l10n(updateScope(m_shell)).updateMeteredBody(packageSizeMb(size));
}

// The state may have moved on since the button was drawn, so the enabled rule is asked again: a
// second tap during a download does not start it anew.
void UpdateSheetModel::start() {
  if (controller() != nullptr && mainEnabled()) controller()->update()->startUpdate();
}
void UpdateSheetModel::background() {
  if (controller() != nullptr) controller()->update()->backgroundUpdateDownload();
}
void UpdateSheetModel::later() {
  if (controller() != nullptr) controller()->update()->postponeUpdate();
}
void UpdateSheetModel::ignore() {
  if (controller() != nullptr) controller()->update()->ignoreUpdate();
}
void UpdateSheetModel::requestPermission() {
  if (controller() != nullptr) controller()->update()->requestUpdateInstallPermission();
}
void UpdateSheetModel::confirmMetered() {
  if (controller() != nullptr) controller()->update()->confirmMeteredUpdateDownload();
}
void UpdateSheetModel::cancelMetered() {
  if (controller() != nullptr) controller()->update()->cancelMeteredUpdateDownload();
}

void UpdateSheetModel::closed() {
  VantorController* c = controller();
  if (c == nullptr) return;
  // The state at closing decides: an unforced download goes on in the background, while an
  // unforced ready package with no prompt is postponed.
  switch (updateSheetClosing(c->update()->value())) {
    case UpdateSheetClosing::background:
      c->update()->backgroundUpdateDownload();
      break;
    case UpdateSheetClosing::postpone:
      c->update()->postponeUpdate();
      break;
    case UpdateSheetClosing::nothing:
      break;
  }
}

}  // namespace vantor
