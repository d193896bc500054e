#pragma once

#include <QString>

#include "core/model/user_rule.h"

namespace vantor {

// A user rule as it reaches the kernel document: its value is the kernel's
// form (a suffix without its leading "*.").
struct SanitizedUserRule {
  UserRuleType type = UserRuleType::domainSuffix;
  QString value{};
  UserRuleAction action = UserRuleAction::proxy;

  bool operator==(const SanitizedUserRule&) const = default;
  // "SanitizedUserRule(<type>:<value>, <action>)".
  QString toString() const {
    return QStringLiteral("SanitizedUserRule(") + enumName(type) + u':' + value + QStringLiteral(", ") +
           enumName(action) + u')';
  }
};

}  // namespace vantor
