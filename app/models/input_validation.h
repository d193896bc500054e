#pragma once

#include <QString>

#include "core/model/user_rule.h"

namespace vantor {

// The subscription link of the editor's field, trimmed. Throws
// VantorValidationException with "请输入有效的 HTTP 或 HTTPS 订阅链接" for anything
// that is not an HTTP or HTTPS address with a host (the empty text included).
QString validateSubscriptionUrl(const QString& text);

// The rule editor's value, normalised for the type. Throws
// VantorValidationException with the rule book's problem text, the editor's
// objection to a normalised value, or the type's input hint.
QString validateRuleValue(UserRuleType type, const QString& text, bool processRulesAllowed);

}  // namespace vantor
