#pragma once

#include <QList>
#include <QString>

#include "core/model/user_rule.h"
#include "models/interface_enums.h"
#include "models/site_rule.h"
#include "ui/layout_profile.h"

namespace vantor {

class AppLocalizations;

// The rule types the editor offers: the basic list (with process names on desktops)
// and the advanced one.
struct RuleTypeChoices {
  QList<UserRuleType> basic;
  QList<UserRuleType> advanced;

  bool processRulesAllowed() const { return basic.contains(UserRuleType::processName); }
};
RuleTypeChoices availableRuleTypes(VantorPlatform platform);
// The type picker's first card: the basic types, and the current type at the end
// when neither list holds it.
QList<UserRuleType> pickerBasicTypes(const RuleTypeChoices& choices, UserRuleType current);

QString ruleTypeLabel(const AppLocalizations& l10n, UserRuleType type);
// The value field's label: the type's name, `ruleDomain` for a website rule.
QString ruleFieldLabel(const AppLocalizations& l10n, UserRuleType type);
// The value field's example.
QString ruleFieldHint(UserRuleType type, VantorPlatform platform);
QString ruleActionLabel(const AppLocalizations& l10n, ui::RuleAction action);
// A rule row's value: the action alone for a website rule, else "type · action".
QString ruleRowValue(const AppLocalizations& l10n, const ui::SiteRule& rule);

}  // namespace vantor
