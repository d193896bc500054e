#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "base/async/lifetime.h"
#include "core/model/user_rule.h"

namespace vantor {

class ConnectionService;
class DiagnosticLog;
class StateStore;
class UserRuleBook;

// The user's routing rules: every change is shown at once, stored in the
// state file in the background and applied to the running tunnel. A change
// whose write fails stays shown and applied; the next write carries it.
// Every argument must outlive it. Event-loop thread only.
class EngineRuleCommands final {
 public:
  using IdGenerator = std::function<QString()>;

  EngineRuleCommands(const UserRuleBook& book, StateStore& store, ConnectionService& connection, DiagnosticLog& log,
                     std::function<void()> publish, IdGenerator newId = &EngineRuleCommands::newRuleId);

  // In configuration order.
  const QList<UserRule>& rules() const { return m_rules; }
  // The rules read at start-up; nothing is published, stored or reloaded.
  void restore(QList<UserRule> rules) { m_rules = std::move(rules); }

  // `id` none adds a rule. Throws the rule book's VantorFailure (invalid value,
  // duplicate, unknown id) and changes nothing then.
  void upsertRule(UserRuleAction action, QString value, std::optional<QString> id, UserRuleType type);
  // An unknown id changes nothing.
  void removeRule(QString id);

  // "rule-" + 16 lower-case hex digits from 8 bytes of a secure random source.
  static QString newRuleId();

 private:
  void apply(QList<UserRule> rules);
  QCoro::Task<void> persist();
  QCoro::Task<void> reload();

  const UserRuleBook& m_book;
  StateStore& m_store;
  ConnectionService& m_connection;
  DiagnosticLog& m_log;
  std::function<void()> m_publish;
  IdGenerator m_newId;
  QList<UserRule> m_rules;
  Lifetime m_lifetime;
};

}  // namespace vantor
