#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "core/model/user_rule.h"
#include "models/interface_enums.h"

namespace vantor {

class VantorController;

// The rules sheet's list: one row per rule in the controller's order, each
// {id, value, detail}, in the language of `texts`.
class RulesSheetView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY changed)
  Q_PROPERTY(QObject* texts READ texts WRITE setTexts NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  // The user's own rules are in use (else the built-in ones).
  Q_PROPERTY(bool custom READ custom NOTIFY changed)
  Q_PROPERTY(bool globalMode READ globalMode NOTIFY changed)

 public:
  explicit RulesSheetView(QObject* parent = nullptr) : QObject(parent) {}

  bool custom() const;
  bool globalMode() const;
  Q_INVOKABLE void chooseSource(bool custom);

  QObject* controller() const;
  void setController(QObject* controller);
  QObject* texts() const { return m_texts; }
  void setTexts(QObject* texts);
  QVariantList rows() const;

 signals:
  void changed();

 private:
  QPointer<VantorController> m_controller;
  QPointer<QObject> m_texts;
};

// The rule editor: a new rule, or the rule `ruleId` of the controller. The value is
// validated on save and after a type change, never while typing.
class RuleEditorForm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY changed)
  Q_PROPERTY(QObject* texts READ texts WRITE setTexts NOTIFY changed)
  Q_PROPERTY(bool isNew READ isNew NOTIFY changed)
  Q_PROPERTY(QString value READ value WRITE setValue NOTIFY changed)
  // The type's name ("domainSuffix", …).
  Q_PROPERTY(QString type READ typeName NOTIFY changed)
  Q_PROPERTY(QString typeLabel READ typeLabel NOTIFY changed)
  Q_PROPERTY(QString fieldLabel READ fieldLabel NOTIFY changed)
  Q_PROPERTY(QString fieldHint READ fieldHint NOTIFY changed)
  Q_PROPERTY(vantor::ui::RuleAction action READ action WRITE setAction NOTIFY changed)
  // The value field's message; empty when the last validation passed.
  Q_PROPERTY(QString fieldError READ fieldError NOTIFY changed)
  // The last rejected save's message; empty when none.
  Q_PROPERTY(QString saveError READ saveError NOTIFY changed)
  // The type picker's cards: lists of {type, label, checked}.
  Q_PROPERTY(QVariantList basicTypes READ basicTypes NOTIFY changed)
  Q_PROPERTY(QVariantList advancedTypes READ advancedTypes NOTIFY changed)

 public:
  explicit RuleEditorForm(QObject* parent = nullptr) : QObject(parent) {}

  QObject* controller() const;
  void setController(QObject* controller);
  QObject* texts() const { return m_texts; }
  void setTexts(QObject* texts);
  bool isNew() const { return m_id.isEmpty(); }
  const QString& value() const { return m_value; }
  void setValue(const QString& value);
  UserRuleType type() const { return m_type; }
  QString typeName() const;
  QString typeLabel() const;
  QString fieldLabel() const;
  QString fieldHint() const;
  ui::RuleAction action() const { return m_action; }
  void setAction(ui::RuleAction action);
  QString fieldError() const;
  QString saveError() const;
  QVariantList basicTypes() const;
  QVariantList advancedTypes() const;

  // Starts with the rule of this id, or a new website rule to proxy when empty.
  Q_INVOKABLE void begin(const QString& ruleId);
  // The type picker's answer: a different type clears the save error and validates.
  Q_INVOKABLE void chooseType(const QString& type);
  // True when the rule was saved and the editor may close.
  Q_INVOKABLE bool save();
  // Deletes the edited rule (no confirmation).
  Q_INVOKABLE void remove();

 signals:
  void changed();

 private:
  bool validate();
  QVariantList typeRows(const QList<UserRuleType>& types) const;

  QPointer<VantorController> m_controller;
  QPointer<QObject> m_texts;
  QString m_id;
  QString m_value;
  UserRuleType m_type = UserRuleType::domainSuffix;
  ui::RuleAction m_action = ui::RuleAction::proxy;
  QString m_fieldError;  // core text
  QString m_saveError;   // core text
};

}  // namespace vantor
