/*
 * Turns the text typed for a subscription link or a routing rule into its accepted form, or throws
 * with a message fit for the user.
 */
#include "models/input_validation.h"

#include "core/config/default_user_rule_book.h"
#include "core/subscription/subscription_url.h"
#include "models/vantor_validation_exception.h"

namespace vantor {

QString validateSubscriptionUrl(const QString& text) {
  if (auto valid = SubscriptionUrl::tryValidate(text)) return *valid;
  throw VantorValidationException(QStringLiteral("请输入有效的 HTTP 或 HTTPS 订阅链接"));
}

QString validateRuleValue(UserRuleType type, const QString& text, bool processRulesAllowed) {
  const DefaultUserRuleBook book;
  if (auto normalized = book.tryNormalizeAs(type, text)) {
    // The objection is sought on the normalised value, so a text that normalises can still be
    // refused here.
    if (auto problem = book.editorProblem(type, *normalized, processRulesAllowed)) {
      throw VantorValidationException(*problem);
    }
    return *normalized;
  }
  throw VantorValidationException(book.problemWith(type, text).value_or(DefaultUserRuleBook::inputHint(type)));
}

}  // namespace vantor
