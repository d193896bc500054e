#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/contracts/user_rule_book.h"

namespace vantor {

// The LAN and special address ranges that user rules may not target and the
// kernel document sends direct, in this order.
const QStringList& localNetworkRanges();

// The one rule book of the client. Stateless and constant; safe on any thread.
class DefaultUserRuleBook final : public UserRuleBook {
 public:
  std::optional<QString> tryNormalizeAs(UserRuleType type, const QString& text) const override;
  NormalizedRuleDomain normalizeAs(UserRuleType type, const QString& text) const override;
  std::optional<QString> problemWith(UserRuleType type, const QString& text) const override;
  std::optional<QString> editorProblem(UserRuleType type, const QString& normalizedValue,
                                       bool processRulesSupported) const override;
  bool isReadable(const UserRule& rule) const override;
  QList<UserRule> ordered(const QList<UserRule>& rules) const override;
  QList<UserRule> sanitize(const QList<UserRule>& rules) const override;
  QList<SanitizedUserRule> sanitizedForConfig(const QList<UserRule>& rules) const override;
  QList<UserRule> upsert(const QList<UserRule>& rules, UserRuleAction action, const QString& text,
                         const std::optional<QString>& id, const IdGenerator& newId,
                         UserRuleType type) const override;
  QList<UserRule> remove(const QList<UserRule>& rules, const QString& id) const override;
  QString signature(UserRuleSource source, const QList<UserRule>& rules) const override;
  QString truncateMacProcessName(const QString& text) const override;

  // The value a rule matches with: normalised, a suffix without its "*.".
  static std::optional<QString> ruleValueOf(UserRuleType type, const QString& text);
  // "<type name>:<match value>", the value lower-cased for process names.
  static QString dedupKey(UserRuleType type, const QString& matchValue);
  // A normalised range lies inside one of localNetworkRanges().
  static bool isLocalNetworkCidr(const QString& cidr);
  // What an editor asks for when a value of the type does not read.
  static QString inputHint(UserRuleType type);
  // Ports in a normalised port list ("a" counts 1, "a-b" b - a + 1).
  static qint64 portCount(const QString& portList);
};

// DefaultUserRuleBook().isReadable as a plain function, for callers that
// take a function (the state codec).
bool isReadableUserRule(const UserRule& rule);

}  // namespace vantor
