/*
 * Writes a rule as JSON; ordered_json keeps insertion order, so the order of the assignments
 * decides the order of the keys.
 */
#include "models/site_rule.h"

#include <nlohmann/json.hpp>

namespace vantor::ui {

nlohmann::ordered_json SiteRule::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id.toStdString();
  out["domain"] = value.toStdString();
  out["action"] = enumName(action).toStdString();
  if (type != UserRuleType::domainSuffix) out["type"] = enumName(type).toStdString();
  return out;
}

}  // namespace vantor::ui
