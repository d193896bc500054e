#include <gtest/gtest.h>

#include <memory>

#include "core/storage/default_preferences_store.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/run_task.h"

using namespace vantor;
using vantor::test::FakeDiagnosticLog;
using vantor::test::FakePlatformPreferences;
using vantor::test::runTask;

namespace {

class PreferencesStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakePlatformPreferences> platform = std::make_shared<FakePlatformPreferences>();
  FakeDiagnosticLog log;
  SharedPreferencesKeyValueStore keyValues{platform, log};
  DefaultPreferencesStore store{keyValues};
};

}  // namespace

TEST_F(PreferencesStoreTest, EmptyStoreGivesTheDefaults) {
  const AppPreferences p = store.read();
  EXPECT_EQ(p.appearance, Appearance::system);
  EXPECT_EQ(p.routingMode, RoutingMode::rule);
  EXPECT_EQ(p.ruleSource, UserRuleSource::system);
  EXPECT_TRUE(p.automaticSelection);
  EXPECT_FALSE(p.autoConnect);
  EXPECT_FALSE(p.launchAtLogin);
  EXPECT_TRUE(p.keepRunningOnClose);
  EXPECT_EQ(p.tunnelMethod, TunnelMethod::quick);
  EXPECT_TRUE(p.autoSelectFastestOnLaunch);
  EXPECT_TRUE(p.allowLocalNetwork);
  EXPECT_TRUE(p.autoReconnect);
  EXPECT_EQ(p.language, AppLanguage::system);
  EXPECT_FALSE(p.notificationsEnabled);
  EXPECT_EQ(p, AppPreferences{});
}

TEST_F(PreferencesStoreTest, ReadsStoredNamesExactlyAndMistypedValuesAsDefaults) {
  struct Case {
    const char* key;
    PlatformPreferences::Value stored;
    AppPreferences expected;
  };
  const AppPreferences d;
  const Case cases[] = {
      {"vantor.mode", QStringLiteral("global"), d.withRoutingMode(RoutingMode::global)},
      {"vantor.mode", QStringLiteral("smart"), d},
      {"vantor.mode", QStringLiteral("rule"), d},
      {"vantor.mode", QStringLiteral("Global"), d},
      {"vantor.connectionMethod", QStringLiteral("TUN"), d},
      {"vantor.connectionMethod", QStringLiteral("tun"), d.withTunnelMethod(TunnelMethod::tun)},
      {"vantor.theme", true, d},
      {"vantor.theme", QStringLiteral("dark"), d.withAppearance(Appearance::dark)},
      {"vantor.ruleSource", QStringLiteral("custom"), d.withRuleSource(UserRuleSource::custom)},
      {"vantor.language", QStringLiteral("pt-BR"), d.withLanguage(AppLanguage::brazilianPortuguese)},
      {"vantor.language", QStringLiteral("pt"), d},
      {"vantor.language", QStringLiteral("system"), d},
      {"vantor.autoConnect", qint64(1), d},
      {"vantor.autoConnect", true, d.withAutoConnect(true)},
      {"vantor.keepRunningOnClose", QStringLiteral("false"), d},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto fresh = std::make_shared<FakePlatformPreferences>();
    fresh->put(QString::fromLatin1(c.key), c.stored);
    SharedPreferencesKeyValueStore kv(fresh, log);
    EXPECT_EQ(DefaultPreferencesStore(kv).read(), c.expected);
  }

  platform->put(QStringLiteral("vantor.network.autoReconnect"), false);
  platform->put(QStringLiteral("vantor.network.allowLocalNetwork"), false);
  platform->put(QStringLiteral("vantor.autoSelectFastestOnLaunch"), false);
  const AppPreferences p = store.read();
  EXPECT_FALSE(p.autoReconnect);
  EXPECT_FALSE(p.allowLocalNetwork);
  EXPECT_FALSE(p.autoSelectFastestOnLaunch);
}

TEST_F(PreferencesStoreTest, WritesOnlyWhatChanged) {
  runTask(store.write(store.read()));
  EXPECT_TRUE(platform->calls().isEmpty());

  runTask(store.write(store.read().withRoutingMode(RoutingMode::rule).withLanguage(AppLanguage::english)));
  EXPECT_EQ(platform->calls(), QStringList{QStringLiteral("set vantor.language")});
  EXPECT_EQ(keyValues.getString(QStringLiteral("vantor.language")), QStringLiteral("en"));

  platform->clearCalls();
  AppPreferences changed = store.read().withRoutingMode(RoutingMode::global).withAppearance(Appearance::light);
  changed.autoReconnect = false;
  runTask(store.write(changed));
  EXPECT_EQ(platform->calls(), (QStringList{QStringLiteral("set vantor.theme"), QStringLiteral("set vantor.mode"),
                                            QStringLiteral("set vantor.network.autoReconnect")}));
  EXPECT_EQ(keyValues.getString(QStringLiteral("vantor.mode")), QStringLiteral("global"));
  EXPECT_EQ(keyValues.getString(QStringLiteral("vantor.theme")), QStringLiteral("light"));
  EXPECT_EQ(store.read(), changed);

  platform->clearCalls();
  runTask(store.write(store.read().withRoutingMode(RoutingMode::rule)));
  EXPECT_EQ(keyValues.getString(QStringLiteral("vantor.mode")), QStringLiteral("smart"));

  // Back to following the system: the key goes, nothing else is touched.
  platform->clearCalls();
  runTask(store.write(store.read().withLanguage(AppLanguage::system)));
  EXPECT_EQ(platform->calls(), QStringList{QStringLiteral("remove vantor.language")});
  EXPECT_EQ(platform->value(QStringLiteral("vantor.language")), std::nullopt);
}

TEST_F(PreferencesStoreTest, FailedWritesAreLoggedOnceAndNeverThrown) {
  platform->setWriteMode(FakePlatformPreferences::WriteMode::refuse);
  EXPECT_NO_THROW(runTask(keyValues.setInt(QStringLiteral("vantor.clock.offsetMs"), 5)));
  EXPECT_NO_THROW(runTask(keyValues.remove(QStringLiteral("vantor.clock.offsetMs"))));
  EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[WARN] storage: 偏好写入未成功：vantor.clock.offsetMs"),
                                      QStringLiteral("[WARN] storage: 偏好写入未成功：vantor.clock.offsetMs")}));

  log.clear();
  platform->setWriteMode(FakePlatformPreferences::WriteMode::fail);
  EXPECT_NO_THROW(runTask(store.write(store.read().withAutoConnect(true).withLanguage(AppLanguage::german))));
  EXPECT_EQ(log.lines(),
            (QStringList{QStringLiteral("[WARN] storage: 偏好写入失败：vantor.autoConnect（runtime_error）"),
                         QStringLiteral("[WARN] storage: 偏好写入失败：vantor.language（runtime_error）")}));
}

TEST_F(PreferencesStoreTest, KeyValueReadsAreTyped) {
  platform->put(QStringLiteral("n"), qint64(42));
  platform->put(QStringLiteral("s"), QStringLiteral("text"));
  EXPECT_EQ(keyValues.getInt(QStringLiteral("n")), 42);
  EXPECT_EQ(keyValues.getString(QStringLiteral("n")), std::nullopt);
  EXPECT_EQ(keyValues.getBool(QStringLiteral("s")), std::nullopt);
  EXPECT_EQ(keyValues.getString(QStringLiteral("missing")), std::nullopt);
  runTask(keyValues.setBool(QStringLiteral("b"), false));
  EXPECT_EQ(keyValues.getBool(QStringLiteral("b")), false);
}
