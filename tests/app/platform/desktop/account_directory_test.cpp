#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include "platform/desktop/account_directory.h"
#include "account_fixture.h"

using namespace vantor;

using vantor::test::FileAccounts;

// Every entry of the group's number and every account are judged by number:
// a database may list a number or a name twice, and the first entry alone
// does not tell who can write through the group.
TEST(PrivateGroup, IsTheUsersOnlyWhenEveryEntryAndEveryAccountIsTheUsersNumber) {
  using namespace vantor::test;
  for (const PrivateGroupCase& c : privateGroupCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(privateGroupOf(FileAccounts(c.passwd, c.group), kMyGroup, kMe), c.user);
  }
  FileAccounts unlisted(kUsers, "me:x:1000:\n");
  unlisted.listable = false;
  EXPECT_FALSE(privateGroupOf(unlisted, kMyGroup, kMe));
}

TEST(PrivateGroup, TheSystemsDatabasesListThisProcesssAccountAndGroup) {
  const AccountDirectory& system = AccountDirectory::system();
  const std::optional<AccountDirectory::Account> me = system.account(::geteuid());
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->uid, ::geteuid());
  const auto accounts = system.accounts();
  ASSERT_TRUE(accounts.has_value());
  EXPECT_TRUE(accounts->contains(*me));
  const auto groups = system.groups(me->group);
  ASSERT_TRUE(groups.has_value());
  EXPECT_FALSE(groups->isEmpty());
}

// Who may write a folder is read from its mode and from its ACL: a named
// entry of another account, or of a group not the user's own, within the
// ACL's mask, opens it to others.
TEST(FolderWriters, TheModeAndEveryEntryOfTheAclWithinItsMaskAreJudgedByNumber) {
  using namespace vantor::test;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath(QStringLiteral("app"));
  ASSERT_TRUE(QDir().mkpath(folder));
  struct stat entry {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &entry), 0);
  const uid_t me = ::geteuid();
  const uid_t other = me + 1;
  const gid_t mine = entry.st_gid;
  const gid_t shared = mine + 1;
  const FileAccounts accounts(
      QStringLiteral("me:x:%1:%2::/home/me:/bin/sh\nother:x:%3:%4::/home/other:/bin/sh\n")
          .arg(me).arg(mine).arg(other).arg(shared).toUtf8(),
      QStringLiteral("me:x:%1:\nstaff:x:%2:other\n").arg(mine).arg(shared).toUtf8());
  using E = AclEntry;
  struct Case {
    const char* what;
    mode_t mode;
    QList<AclEntry> acl;
    FolderWriters writers;
  };
  const QList<Case> cases{
      {"closed to others", 0755, {}, FolderWriters::onlyTheUser},
      {"writable by the user's private group", 0775, {}, FolderWriters::onlyTheUser},
      {"writable by anyone", 0757, {}, FolderWriters::others},
      {"an entry for another account", 0755, {{E::owner, 7}, {E::user, 7, other}, {E::owningGroup, 5}, {E::mask, 7}, {E::others, 5}},
       FolderWriters::others},
      {"an entry for another account, masked", 0755,
       {{E::owner, 7}, {E::user, 7, other}, {E::owningGroup, 5}, {E::mask, 5}, {E::others, 5}}, FolderWriters::onlyTheUser},
      {"an entry for a shared group", 0755, {{E::owner, 7}, {E::owningGroup, 5}, {E::group, 7, shared}, {E::mask, 7}, {E::others, 5}},
       FolderWriters::others},
      {"an entry for the user's private group", 0755,
       {{E::owner, 7}, {E::owningGroup, 5}, {E::group, 7, mine}, {E::mask, 7}, {E::others, 5}}, FolderWriters::onlyTheUser},
      {"the owning group's entry, the group the user's", 0755, {{E::owner, 7}, {E::owningGroup, 7}, {E::mask, 7}, {E::others, 5}},
       FolderWriters::onlyTheUser},
      {"an entry for root", 0755, {{E::owner, 7}, {E::user, 7, 0}, {E::owningGroup, 5}, {E::mask, 7}, {E::others, 5}},
       FolderWriters::onlyTheUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(setAccessAcl(folder, {}));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.mode), 0);
    ASSERT_TRUE(setAccessAcl(folder, c.acl)) << std::strerror(errno);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &entry), 0);
    EXPECT_EQ(folderWriters(QFile::encodeName(folder), entry, accounts, me), c.writers);
  }
  // A group that is the user's by its mode alone is judged the same way.
  ASSERT_TRUE(setAccessAcl(folder, {}));
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0775), 0);
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &entry), 0);
  const FileAccounts sharing(QStringLiteral("me:x:%1:%2::/home/me:/bin/sh\nother:x:%3:%2::/x:/bin/sh\n")
                                 .arg(me).arg(mine).arg(other).toUtf8(),
                             QStringLiteral("me:x:%1:\n").arg(mine).toUtf8());
  EXPECT_EQ(folderWriters(QFile::encodeName(folder), entry, sharing, me), FolderWriters::others);
}
