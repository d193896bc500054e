#pragma once

#include <sys/xattr.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/desktop/account_directory.h"

namespace vantor::test {

// The account and group databases as the files /etc/passwd and /etc/group
// hold them, every line kept, duplicates included.
class FileAccounts final : public AccountDirectory {
 public:
  FileAccounts(const QByteArray& passwd, const QByteArray& group) {
    for (const QByteArray& line : passwd.split('\n')) {
      const QList<QByteArray> f = line.split(':');
      if (f.size() >= 6) m_accounts.append(Account{f[0], f[2].toUInt(), f[3].toUInt(), f[5]});
    }
    for (const QByteArray& line : group.split('\n')) {
      const QList<QByteArray> f = line.split(':');
      if (f.size() < 4) continue;
      Group entry{f[0], {}};
      for (const QByteArray& member : f[3].split(',')) {
        if (!member.isEmpty()) entry.members.append(member);
      }
      m_groups.append({f[2].toUInt(), entry});
    }
  }
  std::optional<Account> account(uid_t uid) const override {
    for (const Account& account : m_accounts) {
      if (account.uid == uid) return account;
    }
    return std::nullopt;
  }
  std::optional<QList<Group>> groups(gid_t gid) const override {
    if (!listable) return std::nullopt;
    QList<Group> out;
    for (const auto& [number, entry] : m_groups) {
      if (number == gid) out.append(entry);
    }
    return out;
  }
  std::optional<QList<Account>> accounts() const override {
    if (!listable) return std::nullopt;
    return m_accounts;
  }

  bool listable = true;

 private:
  QList<Account> m_accounts;
  QList<std::pair<gid_t, Group>> m_groups;
};

// "me" (1000) with the private group 1000, "other" (1001) with 1001.
inline constexpr gid_t kMyGroup = 1000;
inline constexpr uid_t kMe = 1000;
inline constexpr uid_t kOther = 1001;
inline const QByteArray kUsers = "root:x:0:0:root:/root:/bin/sh\nme:x:1000:1000::/home/me:/bin/sh\n"
                                 "other:x:1001:1001::/home/other:/bin/sh\n";

// When group 1000 is the private group of "me": every entry of the group's
// number and every account are judged by number. The client's rule is held
// to this table; the swap script goes by the client's verdict.
struct PrivateGroupCase {
  const char* what;
  QByteArray passwd;
  QByteArray group;
  bool user;
};
inline QList<PrivateGroupCase> privateGroupCases() {
  return {
      {"the user's own group", kUsers, "me:x:1000:\n", true},
      {"the user listed in it too", kUsers, "me:x:1000:me\n", true},
      {"a second entry of the number lists another member", kUsers, "me:x:1000:\nme:x:1000:other\n", false},
      {"a second entry of the number bears another name", kUsers, "me:x:1000:\nstaff:x:1000:\n", false},
      {"a second account of the user's name with another number, listed", kUsers + "me:x:1002:1002::/x:/bin/sh\n",
       "me:x:1000:me\n", false},
      {"a second account of the user's name with another number, in it by its primary group",
       kUsers + "me:x:1002:1000::/x:/bin/sh\n", "me:x:1000:\n", false},
      {"another name of the user's number, listed", kUsers + "me2:x:1000:1000::/home/me:/bin/sh\n",
       "me:x:1000:me2\n", true},
      {"another account in it by its primary group", kUsers + "guest:x:1003:1000::/x:/bin/sh\n", "me:x:1000:\n", false},
      {"a member that no account bears", kUsers, "me:x:1000:nobody-yet\n", false},
      {"a group of another name", kUsers, "staff:x:1000:\n", false},
      {"a group named like the user with another member", kUsers, "me:x:1000:other\n", false},
      {"no entry of the number", kUsers, "other:x:1001:\n", false},
      {"the user not in it", "me:x:1000:100::/home/me:/bin/sh\n", "me:x:1000:\n", false},
  };
}

// One entry of a folder's access ACL, as the kernel keeps it.
struct AclEntry {
  enum Tag : uint16_t { owner = 0x01, user = 0x02, owningGroup = 0x04, group = 0x08, mask = 0x10, others = 0x20 };
  Tag tag;
  uint16_t permissions;  // r 4, w 2, x 1
  uint32_t id = 0xffffffff;
};

// Sets the access ACL of `path` as setfacl would (the mode's group bits
// become the mask); an empty list removes it.
inline bool setAccessAcl(const QString& path, const QList<AclEntry>& entries) {
  const QByteArray native = QFile::encodeName(path);
  if (entries.isEmpty()) return ::removexattr(native.constData(), "system.posix_acl_access") == 0 || errno == ENODATA;
  QByteArray bytes;
  const auto put = [&bytes](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.append(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.permissions, 2);
    put(e.id, 4);
  }
  return ::setxattr(native.constData(), "system.posix_acl_access", bytes.constData(), bytes.size(), 0) == 0;
}

}  // namespace vantor::test
