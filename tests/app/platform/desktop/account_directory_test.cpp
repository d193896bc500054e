#include <gtest/gtest.h>

#include <unistd.h>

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
