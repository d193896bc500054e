/*
 * Backs two QML objects for site rules: a list read from the controller each time it is asked for,
 * and an editor working on its own copy of one rule. begin() fills that copy, the setters and
 * chooseType() change it, and only save() and remove() reach the controller. Rejections are stored
 * as core text and translated in the getters, so they follow a language change. Each object
 * announces all its properties through one changed() signal, which the texts object's changed()
 * triggers too.
 */
#include "rule_editor_form.h"

#include "core/model/enum_text.h"
#include "l10n/l10n.h"
#include "models/input_validation.h"
#include "models/vantor_validation_exception.h"
#include "rule_texts.h"
#include "state/vantor_controller.h"
#include "ui/texts_scope.h"

namespace vantor {

namespace {

// The offered types, the field hint and the process rule permission in validate() all use this one
// value, so the picker and the validation agree.
constexpr VantorPlatform kRulePlatform = VantorPlatform::windows;

// Swaps the texts object a view listens to. Setting the same object again returns early, since a
// second connection would make the view signal twice per change.
void followTexts(QObject* view, QPointer<QObject>& held, QObject* texts) {
  if (held == texts) return;
  if (held) QObject::disconnect(held, nullptr, view, nullptr);
  held = texts;
  // The texts arrive as a plain QObject, so the signals are matched by name at run time: the
  // object must have a changed() without parameters, or the view misses language changes. One
  // signal is wired straight to the other, with no slot between.
  if (texts != nullptr) QObject::connect(texts, SIGNAL(changed()), view, SIGNAL(changed()));
}

}  // namespace

QObject* RulesSheetView::controller() const { return m_controller; }

void RulesSheetView::setController(QObject* controller) {
  // Done even when the same controller is set again; otherwise the connections below would double.
  if (m_controller) disconnect(m_controller, nullptr, this, nullptr);
  m_controller = qobject_cast<VantorController*>(controller);
  if (m_controller) {
    for (const auto signal :
         {&VantorController::rulesChanged, &VantorController::ruleSourceChanged, &VantorController::proxyModeChanged}) {
      connect(m_controller, signal, this, &RulesSheetView::changed);
    }
  }
  emit changed();
}

void RulesSheetView::setTexts(QObject* texts) {
  followTexts(this, m_texts, texts);
  emit changed();
}

bool RulesSheetView::custom() const { return m_controller && m_controller->ruleSource() == ui::RuleSource::custom; }

bool RulesSheetView::globalMode() const { return m_controller && m_controller->proxyMode() == ui::ProxyMode::global; }

void RulesSheetView::chooseSource(bool custom) {
  if (m_controller) m_controller->setRuleSource(custom ? ui::RuleSource::custom : ui::RuleSource::system);
}

QVariantList RulesSheetView::rows() const {
  QVariantList rows;
  if (!m_controller) return rows;
  // Rows are built afresh on each read, so the rulesChanged link above is enough to bring the list
  // up to date.
  for (const ui::SiteRule& rule : m_controller->rules()) {
    rows.append(QVariantMap{{QStringLiteral("id"), rule.id},
                            {QStringLiteral("value"), rule.value},
                            {QStringLiteral("detail"), ruleRowValue(textsL10n(m_texts), rule)}});
  }
  return rows;
}

QObject* RuleEditorForm::controller() const { return m_controller; }

void RuleEditorForm::setController(QObject* controller) {
  // No controller signal is connected, so a rule that changes elsewhere does not overwrite an edit
  // in progress. The controller must be set before begin() is given an id, since the rule is
  // looked up there once.
  m_controller = qobject_cast<VantorController*>(controller);
  emit changed();
}

void RuleEditorForm::setTexts(QObject* texts) {
  followTexts(this, m_texts, texts);
  emit changed();
}

void RuleEditorForm::setValue(const QString& value) {
  if (m_value == value) return;
  // Only stores the text; an error from an earlier validation stays in place until chooseType(),
  // save() or begin() runs.
  m_value = value;
  emit changed();
}

QString RuleEditorForm::typeName() const { return enumName(m_type); }
QString RuleEditorForm::typeLabel() const { return ruleTypeLabel(textsL10n(m_texts), m_type); }
QString RuleEditorForm::fieldLabel() const { return ruleFieldLabel(textsL10n(m_texts), m_type); }
QString RuleEditorForm::fieldHint() const { return ruleFieldHint(m_type, kRulePlatform); }

void RuleEditorForm::setAction(ui::RuleAction action) {
  if (m_action == action) return;
  m_action = action;
  emit changed();
}

QString RuleEditorForm::fieldError() const {
  return m_fieldError.isEmpty() ? QString() : VantorL10n::coreText(textsScope(m_texts), m_fieldError);
}

QString RuleEditorForm::saveError() const {
  return m_saveError.isEmpty() ? QString() : VantorL10n::coreText(textsScope(m_texts), m_saveError);
}

QVariantList RuleEditorForm::typeRows(const QList<UserRuleType>& types) const {
  QVariantList rows;
  for (UserRuleType type : types) {
    rows.append(QVariantMap{{QStringLiteral("type"), enumName(type)},
                            {QStringLiteral("label"), ruleTypeLabel(textsL10n(m_texts), type)},
                            {QStringLiteral("checked"), type == m_type}});
  }
  return rows;
}

QVariantList RuleEditorForm::basicTypes() const {
  return typeRows(pickerBasicTypes(availableRuleTypes(kRulePlatform), m_type));
}

QVariantList RuleEditorForm::advancedTypes() const { return typeRows(availableRuleTypes(kRulePlatform).advanced); }

void RuleEditorForm::begin(const QString& ruleId) {
  // The new-rule defaults are set first and replaced only by a match. An id that is not found
  // therefore leaves m_id empty, and the form acts as one for a new rule.
  m_id.clear();
  m_value.clear();
  m_type = UserRuleType::domainSuffix;
  m_action = ui::RuleAction::proxy;
  m_fieldError.clear();
  m_saveError.clear();
  if (m_controller && !ruleId.isEmpty()) {
    for (const ui::SiteRule& rule : m_controller->rules()) {
      if (rule.id != ruleId) continue;
      m_id = rule.id;
      m_value = rule.value;
      m_type = rule.type;
      m_action = rule.action;
    }
  }
  emit changed();
}

// Checks the current type and value together and turns the exception into m_fieldError. It does
// not emit, so callers must do so once their own changes are complete; other exception types pass
// through.
bool RuleEditorForm::validate() {
  try {
    validateRuleValue(m_type, m_value, availableRuleTypes(kRulePlatform).processRulesAllowed());
    m_fieldError.clear();
    return true;
  } catch (const VantorValidationException& e) {
    m_fieldError = e.message();
    return false;
  }
}

void RuleEditorForm::chooseType(const QString& type) {
  const std::optional<UserRuleType> chosen = enumFromName<UserRuleType>(type);
  // Unknown names are ignored, and picking the current type again does not validate, so no error
  // appears for a value the user has not finished.
  if (!chosen || *chosen == m_type) return;
  m_type = *chosen;
  m_saveError.clear();
  // The result is not needed: the new type stays either way, and a value that does not fit it just
  // sets the field error.
  validate();
  emit changed();
}

bool RuleEditorForm::save() {
  if (!validate()) {
    emit changed();
    return false;
  }
  if (!m_controller) return false;
  try {
    // An empty m_id is passed as no id, which marks a new rule; otherwise the id names the rule
    // being edited.
    m_controller->upsertRule(m_action, m_value, m_id.isEmpty() ? std::nullopt : std::optional<QString>(m_id), m_type);
  } catch (const VantorValidationException& e) {
    // The controller can still reject a value that passed validate(). That message is kept apart
    // from the field error, and the entered values stay for another try.
    m_saveError = e.message();
    emit changed();
    return false;
  }
  m_saveError.clear();
  emit changed();
  return true;
}

void RuleEditorForm::remove() {
  // A new rule has no id yet, so there is nothing to delete. The form keeps its contents
  // afterwards; begin() resets them for the next edit.
  if (m_controller && !m_id.isEmpty()) m_controller->removeRule(m_id);
}

}  // namespace vantor
