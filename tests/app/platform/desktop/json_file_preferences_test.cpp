#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/desktop/json_file_preferences.h"
#include "support/run_task.h"

using namespace vantor;
using vantor::test::runTask;
using Value = PlatformPreferences::Value;

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

}  // namespace

TEST(JsonFilePreferences, ValuesSurviveReopeningWithTheirKinds) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("support/preferences.json"));
  {
    auto store = JsonFilePreferences::open(path);
    EXPECT_EQ(store->value(QStringLiteral("vantor.mode")), std::nullopt);
    auto a = vantor::test::watch(store->setValue(QStringLiteral("vantor.mode"), QStringLiteral("global")));
    auto b = vantor::test::watch(store->setValue(QStringLiteral("vantor.clock.offsetMs"), qint64(-9'000'000'000)));
    auto c = vantor::test::watch(store->setValue(QStringLiteral("vantor.autoConnect"), true));
    // Reads see the writes at once, before the save has happened.
    EXPECT_EQ(store->value(QStringLiteral("vantor.autoConnect")), Value(true));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(runTask(store->remove(QStringLiteral("gone"))));
    EXPECT_TRUE(a.value() && b.value() && c.value());
  }
  EXPECT_EQ(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));

  auto reopened = JsonFilePreferences::open(path);
  EXPECT_EQ(reopened->value(QStringLiteral("vantor.mode")), Value(QStringLiteral("global")));
  EXPECT_EQ(reopened->value(QStringLiteral("vantor.clock.offsetMs")), Value(qint64(-9'000'000'000)));
  EXPECT_EQ(reopened->value(QStringLiteral("vantor.autoConnect")), Value(true));
}

TEST(JsonFilePreferences, UnknownKindsReadAsNoneAndUnreadableFilesAreKept) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  writeBytes(path, R"({"d":1.5,"l":[1],"big":18446744073709551615,"ok":"x"})");
  auto store = JsonFilePreferences::open(path);
  EXPECT_EQ(store->value(QStringLiteral("d")), std::nullopt);
  EXPECT_EQ(store->value(QStringLiteral("l")), std::nullopt);
  EXPECT_EQ(store->value(QStringLiteral("big")), std::nullopt);
  EXPECT_EQ(store->value(QStringLiteral("ok")), Value(QStringLiteral("x")));

  writeBytes(path, "not json");
  auto fresh = JsonFilePreferences::open(path);
  EXPECT_EQ(fresh->value(QStringLiteral("ok")), std::nullopt);
  EXPECT_EQ(readAll(path + QStringLiteral(".unreadable")), QByteArray("not json"));
  EXPECT_TRUE(runTask(fresh->setValue(QStringLiteral("k"), true)));
}

TEST(JsonFilePreferences, ASaveThatCannotHappenAnswersFalse) {
  QTemporaryDir dir;
  // The folder the file should go in is a file.
  writeBytes(dir.filePath(QStringLiteral("blocked")), "x");
  auto store = JsonFilePreferences::open(dir.filePath(QStringLiteral("blocked/preferences.json")));
  EXPECT_FALSE(runTask(store->setValue(QStringLiteral("k"), true)));
  EXPECT_EQ(store->value(QStringLiteral("k")), Value(true));
}
