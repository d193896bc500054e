#include <QQuickItem>

#include <gtest/gtest.h>

#include "core/model/vantor_failure.h"
#include "l10n/generated/app_localizations.h"
#include "state/vantor_controller.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_update_center.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/qt_printers.h"
#include "support/ui/ui_harness.h"
#include "ui/generated/vantor_texts.h"
#include "ui/sheet_manager.h"
#include "ui/shell_state.h"

namespace vantor {
namespace {

using test::UiHarness;

UserRule ruleOf(const QString& id, const QString& value, UserRuleAction action, UserRuleType type) {
  return UserRule{id, value, action, type};
}

class RulesSheet : public testing::Test {
 protected:
  void build() {
    shell = std::make_unique<ShellState>(ui.session(), controller, &window, QList<UiLocale>{});
    shell->install(ui.engine());
    ui.setLanguage(AppLanguage::english);
    ui.loadScene("import Vantor.Ui\nVantorApp {}");
    ui.settle();
  }
  void publish(UserRuleSource source, RoutingMode mode, QList<UserRule> rules) {
    EngineState state;
    state.prefs.ruleSource = source;
    state.prefs.routingMode = mode;
    state.rules = std::move(rules);
    current = state;
    engine.publishState(state);
    ui.settle();
  }
  void openRules() {
    shell->openTool(QStringLiteral("rules"));
    ui.settle();
  }
  // Searched in the visual tree: names repeat in stacked sheets.
  static QQuickItem* findIn(QQuickItem* root, const QString& name) {
    if (root == nullptr) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
      if (QQuickItem* found = findIn(child, name)) return found;
    }
    return nullptr;
  }
  QQuickItem* inTop(const char* name) {
    QObject* top = ui.sheets().top();
    if (top == nullptr) return nullptr;
    return findIn(top->property("contentItem").value<QQuickItem*>(), QString::fromUtf8(name));
  }
  QString topText(const char* name) {
    QQuickItem* item = inTop(name);
    return item != nullptr ? item->property("text").toString() : QString();
  }
  bool topShows(const char* name) {
    QQuickItem* item = inTop(name);
    return item != nullptr && item->isVisible();
  }
  void clickTop(const char* name) {
    QQuickItem* item = inTop(name);
    ASSERT_NE(item, nullptr) << name;
    ui.click(item);
  }
  void typeValue(const QString& value) {
    QQuickItem* field = inTop("rule-value");
    field->setProperty("text", QString());
    field->forceActiveFocus();
    ui.type(value);
  }
  const AppLocalizations& en() { return ui.texts().l10n(); }

  test::FakeClock clock;
  test::FakeVantorEngine engine{&clock};
  test::FakeUpdateCenter updates;
  test::FakeWindowPlugin window;
  VantorController controller{engine, &updates, clock};
  UiHarness ui{{1040, 840}};
  std::unique_ptr<ShellState> shell;
  EngineState current;
  const QList<UserRule> twoRules{
      ruleOf("r1", "example.com", UserRuleAction::direct, UserRuleType::domainSuffix),
      ruleOf("r2", "google", UserRuleAction::reject, UserRuleType::domainKeyword)};
};

TEST_F(RulesSheet, GlobalModeWithOwnRulesShowsTheSegmentTheHintAndTheList) {
  build();
  publish(UserRuleSource::custom, RoutingMode::global, twoRules);
  openRules();
  EXPECT_EQ(topText("sheet-title"), en().rulesTitle());
  EXPECT_TRUE(topShows("rules-source"));
  EXPECT_TRUE(topShows("rules-global-hint"));
  EXPECT_TRUE(topShows("rules-list"));
  EXPECT_EQ(topText("rule-row-0-title"), "example.com");
  EXPECT_EQ(topText("rule-row-0-value"), en().ruleDirect());
  EXPECT_EQ(topText("rule-row-1-value"), en().ruleTypeKeyword() + " · " + en().ruleReject());
  EXPECT_FALSE(topShows("rules-system"));
}

TEST_F(RulesSheet, SwitchingTheSourceHidesTheListAndKeepsTheRules) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, twoRules);
  openRules();
  EXPECT_FALSE(topShows("rules-global-hint"));
  clickTop("rules-source-option-0");
  EXPECT_EQ(engine.ruleSources, QList<UserRuleSource>{UserRuleSource::system});
  publish(UserRuleSource::system, RoutingMode::rule, twoRules);
  EXPECT_FALSE(topShows("rules-list"));
  EXPECT_TRUE(topShows("rules-system"));
  EXPECT_TRUE(engine.removedRules.isEmpty());
  publish(UserRuleSource::custom, RoutingMode::rule, twoRules);
  EXPECT_EQ(topText("rule-row-1-title"), "google");
}

TEST_F(RulesSheet, ANewRuleHasNoDeleteAndAnEmptyValueShowsTheTypesHint) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, {});
  openRules();
  clickTop("rule-add");
  ASSERT_EQ(ui.sheets().depth(), 2);
  EXPECT_EQ(topText("sheet-title"), en().ruleAdd());
  EXPECT_FALSE(topShows("rule-delete"));
  EXPECT_EQ(topText("rule-type-value"), en().ruleTypeDomainSuffix());
  clickTop("rule-save");
  const QString websiteHint = topText("rule-value-error");
  EXPECT_FALSE(websiteHint.isEmpty());
  EXPECT_TRUE(engine.upserted.isEmpty());

  clickTop("rule-type");
  ASSERT_EQ(ui.sheets().depth(), 3);
  EXPECT_EQ(topText("sheet-title"), en().ruleType());
  EXPECT_TRUE(topShows("type-processName"));
  EXPECT_TRUE(topShows("type-dstPort"));
  EXPECT_NE(findIn(inTop("type-domainSuffix"), "type-tick"), nullptr);
  EXPECT_EQ(findIn(inTop("type-domain"), "type-tick"), nullptr);
  clickTop("type-ipCidr");
  ASSERT_EQ(ui.sheets().depth(), 2);
  EXPECT_EQ(topText("rule-type-value"), en().ruleTypeIpCidr());
  EXPECT_FALSE(topText("rule-value-error").isEmpty());
  EXPECT_NE(topText("rule-value-error"), websiteHint);

  typeValue(QStringLiteral("203.0.113.0/24"));
  clickTop("rule-action-option-1");
  clickTop("rule-save");
  ASSERT_EQ(engine.upserted.size(), 1);
  EXPECT_EQ(engine.upserted[0], std::make_tuple(UserRuleAction::direct, QStringLiteral("203.0.113.0/24"),
                                                std::optional<QString>(), UserRuleType::ipCidr));
  EXPECT_EQ(ui.sheets().depth(), 1);
}

TEST_F(RulesSheet, ProgramNamesAreRefusedAsWebsites) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, {});
  openRules();
  clickTop("rule-add");
  typeValue(QStringLiteral("chrome.exe"));
  clickTop("rule-save");
  EXPECT_FALSE(topText("rule-value-error").isEmpty());
  EXPECT_TRUE(engine.upserted.isEmpty());
}

TEST_F(RulesSheet, EditingOnlyTheActionSavesUnderTheSameIdAndDeleteAsksNothing) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, twoRules);
  openRules();
  clickTop("rule-row-0");
  EXPECT_EQ(topText("sheet-title"), en().ruleEdit());
  EXPECT_EQ(topText("rule-value"), "example.com");
  clickTop("rule-action-option-2");
  clickTop("rule-save");
  ASSERT_EQ(engine.upserted.size(), 1);
  EXPECT_EQ(engine.upserted[0], std::make_tuple(UserRuleAction::reject, QStringLiteral("example.com"),
                                                std::optional<QString>("r1"), UserRuleType::domainSuffix));
  clickTop("rule-row-1");
  EXPECT_TRUE(topShows("rule-delete"));
  clickTop("rule-delete");
  EXPECT_EQ(engine.removedRules, QStringList{"r2"});
  EXPECT_EQ(ui.sheets().depth(), 1);
}

TEST_F(RulesSheet, ASaveErrorStaysOnActionChangesAndClearsOnATypeChange) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, twoRules);
  openRules();
  clickTop("rule-add");
  engine.failNextUpsert =
      std::make_exception_ptr(VantorFailure(FailureCode::invalidRuleDomain, QStringLiteral("这个网站已经有一条规则")));
  typeValue(QStringLiteral("example.com"));
  clickTop("rule-save");
  EXPECT_EQ(ui.sheets().depth(), 2);
  const QString shown = topText("rule-save-error");
  EXPECT_FALSE(shown.isEmpty());
  EXPECT_NE(shown, QStringLiteral("这个网站已经有一条规则"));
  clickTop("rule-action-option-1");
  EXPECT_EQ(topText("rule-save-error"), shown);
  clickTop("rule-type");
  clickTop("type-domain");
  EXPECT_FALSE(topShows("rule-save-error"));
  EXPECT_EQ(topText("rule-value"), "example.com");
}

TEST_F(RulesSheet, TabWalksTheEditorInOrder) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, twoRules);
  openRules();
  clickTop("rule-row-0");
  inTop("rule-type")->forceActiveFocus();
  QStringList walked;
  for (int i = 0; i < 6; ++i) {
    ui.key(Qt::Key_Tab);
    QQuickItem* focused = ui.window().activeFocusItem();
    walked << (focused != nullptr ? focused->objectName() : QString());
  }
  EXPECT_EQ(walked, (QStringList{"rule-value", "rule-action-option-0", "rule-action-option-1", "rule-action-option-2",
                                 "rule-save", "rule-delete"}));
}

TEST_F(RulesSheet, EscapeClosesOnlyTheTopSheet) {
  build();
  publish(UserRuleSource::custom, RoutingMode::rule, twoRules);
  openRules();
  clickTop("rule-row-0");
  ASSERT_EQ(ui.sheets().depth(), 2);
  ui.key(Qt::Key_Escape);
  EXPECT_EQ(ui.sheets().depth(), 1);
  ui.key(Qt::Key_Escape);
  EXPECT_EQ(ui.sheets().depth(), 0);
}

}  // namespace
}  // namespace vantor
