/*
 * Keeps the user's rule list in memory and sends each edit down one path: the rule book computes a
 * new list, apply swaps it in and publishes, then persist and reload are started without being
 * awaited. Since no caller waits for these two coroutines, they catch and log their own failures.
 * A lifetime token tells them after a wait whether the object still exists.
 */
#include "core/engine/engine_rule_commands.h"

#include <QByteArray>

#include <exception>
#include <stdexcept>
#include <utility>

#include "base/crypto/secure_bytes.h"
#include "core/contracts/connection_service.h"
#include "core/contracts/user_rule_book.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/storage/state_store.h"

namespace vantor {

namespace {

const QString kRuleCommandsTag = QStringLiteral("engine");

}  // namespace

EngineRuleCommands::EngineRuleCommands(const UserRuleBook& book, StateStore& store, ConnectionService& connection,
                                       DiagnosticLog& log, std::function<void()> publish, IdGenerator newId)
    : m_book(book),
      m_store(store),
      m_connection(connection),
      m_log(log),
      m_publish(std::move(publish)),
      m_newId(std::move(newId)) {}

QString EngineRuleCommands::newRuleId() {
  QByteArray bytes(8, '\0');
  // The buffer starts as zeros, so carrying on after a failure could give several rules the same
  // id, rule-0000000000000000.
  if (!crypto::FillSecureRandom(bytes.data(), static_cast<std::size_t>(bytes.size()))) {
    throw std::runtime_error("secure random source failed");
  }
  return QStringLiteral("rule-") + QString::fromLatin1(bytes.toHex());
}

void EngineRuleCommands::upsertRule(UserRuleAction action, QString value, std::optional<QString> id,
                                    UserRuleType type) {
  apply(m_book.upsert(m_rules, action, value, id, m_newId, type));
}

void EngineRuleCommands::removeRule(QString id) {
  QList<UserRule> next = m_book.remove(m_rules, id);
  // A list that did not get shorter means no rule had this id, so nothing is published, written or
  // reloaded.
  if (next.size() >= m_rules.size()) return;
  apply(std::move(next));
}

void EngineRuleCommands::apply(QList<UserRule> rules) {
  // The swap has to come before persist, which takes the rules from m_rules and not from an
  // argument.
  m_rules = std::move(rules);
  m_publish();
  persist();
  reload();
}

QCoro::Task<void> EngineRuleCommands::persist() {
  const LifetimeToken life = m_lifetime.token();
  // The list as it stands when the write runs: a later change is never undone by an older write.
  StateStore::Transform withRules = [this, life](const PersistedState& state) {
    if (life.expired()) return state;
    PersistedStateChanges changes;
    changes.userRules = m_rules;
    return state.copyWith(changes);
  };
  try {
    co_await m_store.update(std::move(withRules));
  } catch (...) {
    // The token lives in the coroutine frame and can be asked at any time; m_log is reached
    // through this, so it is used only while the object exists.
    if (life.expired()) co_return;
    m_log.error(kRuleCommandsTag, QStringLiteral("persist rules failed: ") + failureKindName(std::current_exception()));
  }
}

QCoro::Task<void> EngineRuleCommands::reload() {
  const LifetimeToken life = m_lifetime.token();
  try {
    co_await m_connection.reload(ReloadTrigger::rulesChanged);
  } catch (...) {
    if (life.expired()) co_return;
    m_log.warn(kRuleCommandsTag, QStringLiteral("reload failed: ") + failureText(std::current_exception()));
  }
}

}  // namespace vantor
