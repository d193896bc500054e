#pragma once

#include <sys/stat.h>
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

// Who may write a folder besides `user` and root, judged by number: anyone
// through its mode's "others" bits; a group through its mode's group bits, or
// through an entry of its access ACL (the owning group's or a named one's,
// within the ACL's mask), unless it is the user's private group; another
// account through a named entry. The one rule for a folder the update writes
// in; the swap script goes by this verdict.
enum class FolderWriters { onlyTheUser, others, unreadable };
// `entry` is the folder's own status; its ACL is read at `path`. Lists
// accounts and groups when a group may write: keep it off the event loop.
FolderWriters folderWriters(const QByteArray& path, const struct stat& entry, const AccountDirectory& accounts,
                            uid_t user);

}  // namespace vantor
