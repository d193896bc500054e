/*
 * Checks how user rules are added and removed, and how each accepted change is published, written
 * to the store and applied by a tunnel reload. Publication and the rule list change within the
 * call, while the write finishes later on the event loop, so tests spin until the store has
 * recorded it. The list in memory leads: a write takes the rules as they stand when it runs, and a
 * failed write does not take a rule back. Refused changes must leave all three outputs untouched.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "core/config/default_user_rule_book.h"
#include "core/engine/engine_rule_commands.h"
#include "core/model/vantor_failure.h"
#include "support/event_loop.h"
#include "support/failure_of.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_state_store.h"

using namespace vantor;
using namespace vantor::test;

namespace {

struct RuleRig {
  DefaultUserRuleBook book;
  FakeStateStore store;
  FakeConnectionService connection;
  FakeDiagnosticLog log;
  QList<QList<UserRule>> shown;  // the rules at every publication
  // Counter behind the generated ids. They are padded with zeros to 16 decimal digits, so the
  // first rule added is rule-0000000000000001 and a test can name it in advance.
  int ids = 0;
  // The publish callback reads `commands` itself, which is set only after the constructor returns,
  // so publishing from within the constructor would fail here.
  std::unique_ptr<EngineRuleCommands> commands = std::make_unique<EngineRuleCommands>(
      book, store, connection, log, [this] { shown.append(commands->rules()); },
      [this] { return QStringLiteral("rule-%1").arg(++ids, 16, 10, QChar(u'0')); });

  void add(const QString& value) {
    commands->upsertRule(UserRuleAction::direct, value, std::nullopt, UserRuleType::domainSuffix);
  }
};

}  // namespace

TEST(EngineRuleCommands, ARuleIsShownStoredAndAppliedToTheTunnel) {
  RuleRig rig;
  rig.add(QStringLiteral("Example.COM"));
  ASSERT_EQ(rig.shown.size(), 1);
  ASSERT_EQ(rig.shown[0].size(), 1);
  EXPECT_EQ(rig.shown[0][0].domain, QStringLiteral("example.com"));
  EXPECT_EQ(rig.shown[0][0].id, QStringLiteral("rule-0000000000000001"));
  ASSERT_TRUE(spinUntil([&] { return rig.store.writes.size() == 1; }));
  EXPECT_EQ(rig.store.stored.userRules, rig.commands->rules());
  EXPECT_EQ(rig.connection.script.reload.args(), QList<ReloadTrigger>{ReloadTrigger::rulesChanged});
}

TEST(EngineRuleCommands, ABadOrDuplicateRuleFailsAndChangesNothing) {
  RuleRig rig;
  rig.add(QStringLiteral("example.com"));
  ASSERT_TRUE(spinUntil([&] { return rig.store.writes.size() == 1; }));
  const QList<UserRule> before = rig.commands->rules();
  struct Case {
    const char* what;
    QString value;
    std::optional<QString> id;
    FailureCode code;
  };
  // The stored rule is direct and the attempts are proxy, yet the first is a duplicate: the domain
  // decides, compared without regard to case. An id that matches no rule is an error and does not
  // fall back to adding a new rule.
  const Case cases[] = {
      {"duplicate", QStringLiteral("EXAMPLE.com"), std::nullopt, FailureCode::duplicateRule},
      {"invalid", QStringLiteral("not a domain"), std::nullopt, FailureCode::invalidRuleDomain},
      {"unknown id", QStringLiteral("other.com"), QStringLiteral("rule-ffffffffffffffff"), FailureCode::ruleRemoved},
  };
  for (const Case& c : cases) {
    const auto failure = failureOf<VantorFailure>(
        [&] { rig.commands->upsertRule(UserRuleAction::proxy, c.value, c.id, UserRuleType::domainSuffix); });
    ASSERT_TRUE(failure) << c.what;
    EXPECT_EQ(failure->code(), c.code) << c.what;
  }
  // Gives a write or reload posted by a refused call the chance to run, so that the counts of 1
  // below, all from the first add, mean something.
  drainPostedWork();
  EXPECT_EQ(rig.commands->rules(), before);
  EXPECT_EQ(rig.shown.size(), 1);
  EXPECT_EQ(rig.store.transformsRun, 1);
  EXPECT_EQ(rig.connection.script.reload.calls(), 1);
}

TEST(EngineRuleCommands, RemovingAnUnknownIdPublishesWritesAndReloadsNothing) {
  RuleRig rig;
  rig.add(QStringLiteral("example.com"));
  ASSERT_TRUE(spinUntil([&] { return rig.store.writes.size() == 1; }));
  rig.commands->removeRule(QStringLiteral("rule-ffffffffffffffff"));
  drainPostedWork();
  EXPECT_EQ(rig.shown.size(), 1);
  EXPECT_EQ(rig.store.transformsRun, 1);
  EXPECT_EQ(rig.connection.script.reload.calls(), 1);

  // The same call with a known id does publish, write and reload, which shows that the unknown id
  // was the reason for the silence above.
  rig.commands->removeRule(rig.commands->rules()[0].id);
  ASSERT_TRUE(spinUntil([&] { return rig.store.writes.size() == 2; }));
  EXPECT_TRUE(rig.store.stored.userRules.isEmpty());
  EXPECT_EQ(rig.connection.script.reload.calls(), 2);
}

TEST(EngineRuleCommands, ALostWriteLogsTheTypeNameAndTheRuleStaysShownAndApplied) {
  RuleRig rig;
  // The message holds a path from the user's machine. The log may name the exception type but must
  // not repeat the message.
  rig.store.beforeTransform.pushFailure(std::runtime_error("disk full at /home/user"));
  rig.add(QStringLiteral("example.com"));
  ASSERT_TRUE(spinUntil([&] { return rig.log.contains("persist rules failed"); }));
  EXPECT_TRUE(rig.log.contains("[ERROR] engine: persist rules failed: runtime_error"));
  EXPECT_FALSE(rig.log.contains("disk full"));
  EXPECT_EQ(rig.commands->rules().size(), 1);
  EXPECT_EQ(rig.connection.script.reload.calls(), 1);

  // The next write carries every rule shown.
  rig.add(QStringLiteral("other.com"));
  ASSERT_TRUE(spinUntil([&] { return rig.store.writes.size() == 1; }));
  EXPECT_EQ(rig.store.stored.userRules.size(), 2);
}

TEST(EngineRuleCommands, AnOlderWriteStoresTheRulesAsTheyAreWhenItRuns) {
  RuleRig rig;
  // Holds the first write back until both rules exist. Its transform then stores two rules, not
  // the one that was there when it was requested, so a late write cannot bring back an older list.
  auto gate = rig.store.beforeTransform.pushHeld();
  rig.add(QStringLiteral("a.com"));
  rig.add(QStringLiteral("b.com"));
  gate.complete();
  ASSERT_TRUE(spinUntil([&] { return rig.store.writes.size() == 2; }));
  EXPECT_EQ(rig.store.writes[0].userRules.size(), 2);
  EXPECT_EQ(rig.store.stored.userRules, rig.commands->rules());
}

TEST(EngineRuleCommands, NewIdsAreRandomAndWellFormed) {
  const QRegularExpression form(QStringLiteral("^rule-[0-9a-f]{16}$"));
  QSet<QString> seen;
  for (int i = 0; i < 50; ++i) {
    const QString id = EngineRuleCommands::newRuleId();
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    seen.insert(id);
  }
  // Sixteen hex digits give 64 bits, so a repeat among 50 random ids is practically impossible and
  // would point to a generator that is not random.
  EXPECT_EQ(seen.size(), 50);
}
