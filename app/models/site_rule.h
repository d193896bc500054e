#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include "core/model/user_rule.h"
#include "models/interface_enums.h"

namespace vantor::ui {

// One user routing rule as the rules sheet shows it; immutable.
struct SiteRule {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id CONSTANT)
  Q_PROPERTY(QString value MEMBER value CONSTANT)
  Q_PROPERTY(vantor::ui::RuleAction action MEMBER action CONSTANT)
  // The name of the rule type ("domainSuffix", "processName", …).
  Q_PROPERTY(QString type READ typeName CONSTANT)

 public:
  QString id{};
  QString value{};  // domain, keyword, address range, port list or program name
  RuleAction action = RuleAction::proxy;
  UserRuleType type = UserRuleType::domainSuffix;

  bool operator==(const SiteRule&) const = default;
  QString typeName() const { return enumName(type); }

  // {"id", "domain", "action"[, "type"]} in that order; "type" only when the
  // type is not domainSuffix, and "domain" holds the value whatever the type.
  nlohmann::ordered_json toJson() const;
};

}  // namespace vantor::ui

Q_DECLARE_METATYPE(vantor::ui::SiteRule)
