#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QList>

#include <optional>

namespace vantor {

// The system's accounts and groups, as far as the update's folder check asks:
// who an account is and who belongs to a group. A database may list a name or
// a number more than once; the listings give every entry. Any thread.
class AccountDirectory {
 public:
  struct Account {
    QByteArray name;
    uid_t uid = 0;
    gid_t group = 0;  // the primary group
    QByteArray home;
    bool operator==(const Account&) const = default;
  };
  struct Group {
    QByteArray name;
    QList<QByteArray> members;  // listed members, not those whose primary group it is
    bool operator==(const Group&) const = default;
  };

  virtual ~AccountDirectory() = default;

  virtual std::optional<Account> account(uid_t uid) const = 0;
  // Every group entry numbered `gid`; none when the groups cannot be listed.
  virtual std::optional<QList<Group>> groups(gid_t gid) const = 0;
  // Every account entry; none when the accounts cannot be listed.
  virtual std::optional<QList<Account>> accounts() const = 0;

  // Through the system's account databases.
  static const AccountDirectory& system();
};

// Whether `gid` is the private group of `user`: every entry of that number
// bears the user's name, the user belongs to it, and every account that is a
// member (by any name it is listed under) or has it as its primary group is
// the user's number. Writing through such a group is writing as the user.
bool privateGroupOf(const AccountDirectory& accounts, gid_t gid, uid_t user);

}  // namespace vantor
