/*
 * Checks how the desktop folders are derived from a process environment and how they are made on
 * disk. The first test compares path strings only; the second sends a temporary HOME through the
 * same derivation, then creates the folders and inspects them.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/desktop/xdg_app_directories.h"

using namespace vantor;

namespace {

QProcessEnvironment env(std::initializer_list<std::pair<const char*, const char*>> vars) {
  // Starts empty instead of copying the process environment, so a HOME or XDG value of the machine
  // cannot leak into a result.
  QProcessEnvironment e;
  for (const auto& [k, v] : vars) e.insert(QString::fromLatin1(k), QString::fromLatin1(v));
  return e;
}

}  // namespace

TEST(XdgAppDirectories, FollowsTheVariablesAndFallsBackUnderHome) {
  EXPECT_EQ(xdgAppDirectories(env({{"HOME", "/home/u"},
                                   {"XDG_DATA_HOME", "/d/"},
                                   {"XDG_STATE_HOME", "/s"},
                                   {"XDG_CACHE_HOME", "/c"}})),
            (AppDirectories{QStringLiteral("/d/Vantor"), QStringLiteral("/s/Vantor/logs"), QStringLiteral("/c/Vantor")}));
  // Unset, empty and relative values are ignored.
  EXPECT_EQ(xdgAppDirectories(env({{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", "rel/cache"}})),
            (AppDirectories{QStringLiteral("/home/u/.local/share/Vantor"),
                            QStringLiteral("/home/u/.local/state/Vantor/logs"),
                            QStringLiteral("/home/u/.cache/Vantor")}));
}

TEST(XdgAppDirectories, CreatesUserOnlyFolders) {
  QTemporaryDir dir;
  // Only HOME is set, so the fallbacks keep the three folders inside the temporary folder.
  const AppDirectories dirs = xdgAppDirectories(env({{"HOME", qPrintable(dir.path())}}));
  ASSERT_TRUE(createAppDirectories(dirs));
  for (const QString& folder : {dirs.support, dirs.logs, dirs.cache}) {
    const QFileInfo info(folder);
    EXPECT_TRUE(info.isDir()) << folder.toStdString();
    // The mask is non-zero if either bit is set, so mode 0750 fails through its group bit.
    EXPECT_FALSE(info.permissions() & (QFile::ReadOther | QFile::ReadGroup)) << folder.toStdString();
  }
}
