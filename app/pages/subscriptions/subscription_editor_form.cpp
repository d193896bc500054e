/*
 * Holds the editor's draft and sends it as an add or an edit. begin() loads the draft and clears
 * both messages, the setters and paste() change it, and save() validates the link before calling
 * the controller. Messages are kept as core text and translated when read, so changed() from the
 * texts object is enough to show them in a new language.
 */
#include "subscription_editor_form.h"

#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "models/input_validation.h"
#include "models/vantor_validation_exception.h"
#include "services/clipboard_reader.h"
#include "state/vantor_controller.h"
#include "subscription_devices.h"
#include "ui/texts_scope.h"

namespace vantor {

QObject* SubscriptionEditorForm::controller() const { return m_controller; }

void SubscriptionEditorForm::setController(QObject* controller) {
  // An object of another type becomes null, and save() then returns false.
  m_controller = qobject_cast<VantorController*>(controller);
  emit changed();
}

void SubscriptionEditorForm::setTexts(QObject* texts) {
  if (m_texts == texts) return;
  if (m_texts) disconnect(m_texts, nullptr, this, nullptr);
  m_texts = texts;
  if (texts != nullptr) connect(texts, SIGNAL(changed()), this, SIGNAL(changed()));
  emit changed();
}

void SubscriptionEditorForm::setDevices(SubscriptionDevices* devices) {
  m_devices = devices;
  emit changed();
}

void SubscriptionEditorForm::setLink(const QString& link) {
  // Stops a two-way binding from echoing the same text back as another change.
  if (m_link == link) return;
  m_link = link;
  emit changed();
}

void SubscriptionEditorForm::setName(const QString& name) {
  if (m_name == name) return;
  m_name = name;
  emit changed();
}

QString SubscriptionEditorForm::linkError() const {
  return m_linkError.isEmpty() ? QString() : VantorL10n::coreText(textsScope(m_texts), m_linkError);
}

QString SubscriptionEditorForm::error() const {
  return m_error.isEmpty() ? QString() : VantorL10n::coreText(textsScope(m_texts), m_error);
}

QString SubscriptionEditorForm::buttonText() const {
  const AppLocalizations& l10n = textsL10n(m_texts);
  // Depends on the copied id, as save() does, so the two agree even after the edited object is
  // deleted.
  return m_editingId.isEmpty() ? l10n.importSubscription() : l10n.commonSave();
}

void SubscriptionEditorForm::begin(ui::Subscription* editing, const QString& initialUrl) {
  m_editing = editing;
  m_editingId = editing != nullptr ? editing->id() : QString();
  m_link = editing != nullptr ? editing->link() : initialUrl;
  m_name = editing != nullptr ? editing->name() : QString();
  m_linkError.clear();
  m_error.clear();
  emit changed();
}

void SubscriptionEditorForm::paste() {
  if (!m_devices) return;
  if (const std::optional<QString> text = m_devices->clipboard().text()) setLink(*text);
}

// Only validation exceptions become messages; others pass on to the caller. The link is checked
// first, so one that fails is not sent to the controller.
bool SubscriptionEditorForm::save() {
  try {
    validateSubscriptionUrl(m_link);
    m_linkError.clear();
  } catch (const VantorValidationException& e) {
    m_linkError = e.message();
    emit changed();
    return false;
  }
  if (!m_controller) return false;
  try {
    if (m_editingId.isEmpty()) {
      m_controller->addSubscription(m_name, m_link);
    } else {
      m_controller->editSubscription(m_editingId, m_name, m_link);
    }
  } catch (const VantorValidationException& e) {
    m_error = e.message();
    emit changed();
    return false;
  }
  // Reached only when the command did not throw, so an old failure message does not outlive a
  // success.
  m_error.clear();
  emit changed();
  return true;
}

}  // namespace vantor
