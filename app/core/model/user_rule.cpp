/*
 * Gives a rule type its kernel word and a rule its readable text form.
 */
#include "core/model/user_rule.h"

namespace vantor {

QString kernelWord(UserRuleType type) {
  switch (type) {
    case UserRuleType::domainSuffix: return QStringLiteral("DOMAIN-SUFFIX");
    case UserRuleType::domain: return QStringLiteral("DOMAIN");
    case UserRuleType::domainKeyword: return QStringLiteral("DOMAIN-KEYWORD");
    case UserRuleType::ipCidr: return QStringLiteral("IP-CIDR");
    case UserRuleType::dstPort: return QStringLiteral("DST-PORT");
    case UserRuleType::processName: return QStringLiteral("PROCESS-NAME");
  }
  // Reached only with a value outside the enum. Without a default label, a compiler can warn when
  // a new type has no case.
  return {};
}

QString UserRule::toString() const {
  const QString value = type == UserRuleType::domainSuffix ? domain : enumName(type) + u':' + domain;
  return QStringLiteral("UserRule(") + value + QStringLiteral(", ") + enumName(action) + u')';
}

}  // namespace vantor
