#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "core/model/normalized_rule_domain.h"
#include "core/model/sanitized_user_rule.h"
#include "core/model/user_rule.h"

namespace vantor {

// What a valid user rule is: normalising, problem texts, precedence,
// duplicates, edits and the rule signature. Stateless: every operation is a
// pure function of its arguments and may run on any thread. The lists
// passed in are never changed.
class UserRuleBook {
 public:
  using IdGenerator = std::function<QString()>;

  virtual ~UserRuleBook() = default;

  // The normalised value, or none when `text` is no valid value of `type`.
  virtual std::optional<QString> tryNormalizeAs(UserRuleType type, const QString& text) const = 0;
  // Fails with VantorFailure(invalidRuleDomain, problemWith text).
  virtual NormalizedRuleDomain normalizeAs(UserRuleType type, const QString& text) const = 0;
  // None for a valid value, else the user text saying what is wrong.
  virtual std::optional<QString> problemWith(UserRuleType type, const QString& text) const = 0;
  // A user text when a normalised domain-like value is a program name, else none.
  virtual std::optional<QString> editorProblem(UserRuleType type, const QString& normalizedValue,
                                               bool processRulesSupported) const = 0;
  virtual bool isReadable(const UserRule& rule) const = 0;
  // Precedence order; unreadable rules stay (last within their type).
  virtual QList<UserRule> ordered(const QList<UserRule>& rules) const = 0;
  // Ordered, unreadable and duplicate rules dropped, values normalised.
  virtual QList<UserRule> sanitize(const QList<UserRule>& rules) const = 0;
  // The same selection in the kernel's form.
  virtual QList<SanitizedUserRule> sanitizedForConfig(const QList<UserRule>& rules) const = 0;
  // The ordered list with the rule added (id none) or replaced (id given).
  // Fails with VantorFailure invalidRuleDomain, duplicateRule or ruleRemoved.
  virtual QList<UserRule> upsert(const QList<UserRule>& rules, UserRuleAction action, const QString& text,
                                 const std::optional<QString>& id, const IdGenerator& newId,
                                 UserRuleType type) const = 0;
  // Without every rule of that id, order kept.
  virtual QList<UserRule> remove(const QList<UserRule>& rules, const QString& id) const = 0;
  // Canonical text of the rules that reach the kernel ("[]" for none).
  virtual QString signature(UserRuleSource source, const QList<UserRule>& rules) const = 0;
  // Cut to at most 31 UTF-8 bytes when the cut form is still a valid process name.
  virtual QString truncateMacProcessName(const QString& text) const = 0;
};

}  // namespace vantor
