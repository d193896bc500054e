/*
 * Supplies the texts of the about page and decides what pressing its version line does. Everything
 * is read through the shell's controller, so changes in the shell, the kernel version or the
 * update state are passed on as one changed signal. Presses go to a LongPress, which calls back
 * into tap or longPress; a tap may start a check, and a later update state may then open the
 * sheet.
 */
#include "about_model.h"

#include "core/model/app_info.h"
#include "l10n/app_language_locale.h"
#include "l10n/l10n.h"
#include "pages/about/long_press.h"
#include "pages/about/update_texts.h"
#include "state/update_state_holder.h"
#include "state/vantor_controller.h"

namespace vantor {

AboutModel::AboutModel(QObject* parent) : QObject(parent) {}

AboutModel::~AboutModel() { close(); }

void AboutModel::close() {
  // The destructor calls this again after an explicit close, so a second run must do nothing. The
  // flag also makes setShell ignore later shells.
  if (m_closed) return;
  m_closed = true;
  m_press.reset();
  if (VantorController* c = controller()) {
    disconnect(c->update(), nullptr, this, nullptr);
    // The check result is cleared only if this model asked for a check.
    if (m_afterManualCheck) c->update()->clearUpdateCheckResult();
  }
}

// Null without a shell or when its object is not a VantorController; callers handle both alike.
VantorController* AboutModel::controller() const {
  return m_shell != nullptr ? qobject_cast<VantorController*>(m_shell->controllerObject()) : nullptr;
}

void AboutModel::setShell(ShellState* shell) {
  if (m_shell == shell || m_closed) return;
  if (m_shell != nullptr) disconnect(m_shell, nullptr, this, nullptr);
  // The old controller is found through m_shell, so its signals must be disconnected before the
  // new shell is stored.
  if (VantorController* old = controller()) {
    disconnect(old, nullptr, this, nullptr);
    disconnect(old->update(), nullptr, this, nullptr);
  }
  m_shell = shell;
  // The press uses the old controller's clock, so it goes too. Without a new controller it stays
  // empty and press, release and cancel do nothing.
  m_press.reset();
  if (VantorController* c = controller()) {
    connect(shell, &ShellState::changed, this, &AboutModel::changed);
    connect(c, &VantorController::kernelVersionChanged, this, &AboutModel::changed);
    connect(c->update(), &UpdateStateHolder::changed, this, &AboutModel::onUpdate);
    m_press = std::make_unique<LongPress>(c->clock(), [this] { tap(); }, [this] { longPress(); });
  }
  emit changed();
}

namespace {

const AppLocalizations& aboutL10n(const ShellState* shell) {
  return VantorL10n::l10n(appLocale(shell != nullptr ? shell->language() : AppLanguage::simplifiedChinese));
}

}  // namespace

QString AboutModel::versionText() const {
  const VantorController* c = controller();
  const QString name = thisBuildAppInfo(QString()).version;
  if (c == nullptr) return name;
  return aboutVersionLineText(aboutL10n(m_shell), name, c->update()->value(), m_afterManualCheck);
}

bool AboutModel::accented() const {
  return controller() != nullptr && aboutVersionLineAccented(controller()->update()->value());
}

QString AboutModel::kernelLine() const {
  return aboutKernelLine(aboutL10n(m_shell), controller() != nullptr ? controller()->kernelVersion() : QString());
}

QString AboutModel::updateRefusal() const {
  const VantorController* c = controller();
  if (c == nullptr) return QString();
  return withPathBreaks(vantor::updateRefusal(aboutL10n(m_shell), c->update()->value()).value_or(QString()));
}

void AboutModel::setSheetOpen(bool open) {
  if (m_sheetOpen == open) return;
  m_sheetOpen = open;
  emit changed();
}

void AboutModel::press() {
  if (m_press) m_press->press();
}

void AboutModel::release() {
  if (m_press) m_press->release();
}

void AboutModel::cancel() {
  if (m_press) m_press->cancel();
}

void AboutModel::tap() {
  VantorController* c = controller();
  if (c == nullptr) return;
  switch (versionLinePress(c->updateSupported(), c->update()->value())) {
    case VersionLinePress::nothing:
      return;
    case VersionLinePress::check:
      // Set before the check starts, so an update signal raised during the call already counts as
      // following a manual check.
      m_afterManualCheck = true;
      c->update()->checkForUpdates();
      emit changed();
      return;
    case VersionLinePress::openSheet:
      openSheet();
      return;
  }
}

void AboutModel::longPress() { emit longPressed(); }

void AboutModel::onUpdate() {
  emit changed();
  VantorController* c = controller();
  // Opening by itself depends on a manual check having been made, on the sheet's state and on the
  // update state.
  if (c == nullptr || !versionLineOpensOnPrompt(m_afterManualCheck, m_sheetOpen, c->update()->value())) return;
  c->update()->updatePromptShown();
  openSheet();
}

void AboutModel::openSheet() {
  if (m_sheetOpen) return;
  // Recorded before the signals, so a handler that calls setSheetOpen(true) in response finds
  // nothing to change.
  m_sheetOpen = true;
  emit changed();
  emit openSheetRequested();
}

}  // namespace vantor
