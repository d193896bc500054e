/*
 * Decides which rule types the editor offers on a platform and turns types, actions and whole
 * rules into display text. availableRuleTypes supplies the lists that pickerBasicTypes then
 * extends for the rule being edited. The row and field texts build on ruleTypeLabel and
 * ruleActionLabel, so their wording comes from AppLocalizations, while the field hints are fixed
 * strings.
 */
#include "rule_texts.h"

#include "l10n/generated/app_localizations.h"

namespace vantor {

RuleTypeChoices availableRuleTypes(VantorPlatform platform) {
  RuleTypeChoices choices;
  choices.basic = {UserRuleType::domainSuffix, UserRuleType::domain, UserRuleType::domainKeyword,
                   UserRuleType::ipCidr};
  if (platform == VantorPlatform::windows || platform == VantorPlatform::macos) {
    choices.basic.append(UserRuleType::processName);
  }
  choices.advanced = {UserRuleType::dstPort};
  return choices;
}

QList<UserRuleType> pickerBasicTypes(const RuleTypeChoices& choices, UserRuleType current) {
  // Works on a copy, so choices stays as it was. A processName rule on a platform other than
  // Windows or macOS is in neither list and becomes the fifth entry; a dstPort rule adds nothing,
  // since the advanced list has it.
  QList<UserRuleType> types = choices.basic;
  if (!types.contains(current) && !choices.advanced.contains(current)) types.append(current);
  return types;
}

QString ruleTypeLabel(const AppLocalizations& l10n, UserRuleType type) {
  switch (type) {
    case UserRuleType::domainSuffix: return l10n.ruleTypeDomainSuffix();
    case UserRuleType::domain: return l10n.ruleTypeDomain();
    case UserRuleType::domainKeyword: return l10n.ruleTypeKeyword();
    case UserRuleType::ipCidr: return l10n.ruleTypeIpCidr();
    case UserRuleType::dstPort: return l10n.ruleTypePort();
    case UserRuleType::processName: return l10n.ruleTypeProcess();
  }
  // Reached only by a value outside the cases above. With no default in the switch, a compiler
  // that checks enum switches can point out a type added without a label.
  return {};
}

QString ruleFieldLabel(const AppLocalizations& l10n, UserRuleType type) {
  return type == UserRuleType::domainSuffix ? l10n.ruleDomain() : ruleTypeLabel(l10n, type);
}

QString ruleFieldHint(UserRuleType type, VantorPlatform platform) {
  switch (type) {
    case UserRuleType::domainSuffix: return QStringLiteral("example.com");
    case UserRuleType::domain: return QStringLiteral("www.example.com");
    case UserRuleType::domainKeyword: return QStringLiteral("google");
    case UserRuleType::ipCidr: return QStringLiteral("203.0.113.0/24");
    case UserRuleType::dstPort: return QStringLiteral("80/443");
    case UserRuleType::processName:
      return platform == VantorPlatform::macos ? QStringLiteral("Telegram") : QStringLiteral("chrome.exe");
  }
  return {};
}

QString ruleActionLabel(const AppLocalizations& l10n, ui::RuleAction action) {
  switch (action) {
    case ui::RuleAction::proxy: return l10n.ruleProxy();
    case ui::RuleAction::direct: return l10n.ruleDirect();
    case ui::RuleAction::reject: return l10n.ruleReject();
  }
  return {};
}

QString ruleRowValue(const AppLocalizations& l10n, const ui::SiteRule& rule) {
  if (rule.type == UserRuleType::domainSuffix) return ruleActionLabel(l10n, rule.action);
  return ruleTypeLabel(l10n, rule.type) + QStringLiteral(" · ") + ruleActionLabel(l10n, rule.action);
}

}  // namespace vantor
