#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QList>

#include <optional>

namespace vantor {

// The system's accounts and groups, as far as the update's folder check asks:
// who an account is and who belongs to a group. Any thread.
class AccountDirectory {
 public:
  struct Account {
    QByteArray name;
    gid_t group = 0;  // the primary group
    QByteArray home;
  };
  struct Group {
    QByteArray name;
    QList<QByteArray> members;  // listed members, not those whose primary group it is
  };

  virtual ~AccountDirectory() = default;

  virtual std::optional<Account> account(uid_t uid) const = 0;
  virtual std::optional<Group> group(gid_t gid) const = 0;
  // The names of every account whose primary group is `gid`; none when the
  // accounts cannot be listed.
  virtual std::optional<QList<QByteArray>> primaryMembers(gid_t gid) const = 0;

  // Through the system's account databases.
  static const AccountDirectory& system();
};

// Whether `gid` is the private group of `user`: it bears the user's name, the
// user belongs to it, and no other account is a member or has it as its
// primary group. Writing through such a group is writing as the user.
bool privateGroupOf(const AccountDirectory& accounts, gid_t gid, uid_t user);

}  // namespace vantor
