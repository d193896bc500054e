#include "platform/desktop/account_directory.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace vantor {
namespace {

std::vector<char> lookupBuffer(int name) {
  const long size = ::sysconf(name);
  return std::vector<char>(size > 0 ? static_cast<size_t>(size) : 16384);
}

AccountDirectory::Group groupOf(const struct group& entry) {
  AccountDirectory::Group out{QByteArray(entry.gr_name), {}};
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) out.members.append(*member);
  return out;
}

AccountDirectory::Account accountOf(const passwd& entry) {
  return AccountDirectory::Account{QByteArray(entry.pw_name), entry.pw_uid, entry.pw_gid,
                                   QByteArray(entry.pw_dir ? entry.pw_dir : "")};
}

// The listings walk process-wide cursors.
std::mutex& cursors() {
  static std::mutex lock;
  return lock;
}

class SystemAccounts final : public AccountDirectory {
 public:
  std::optional<Account> account(uid_t uid) const override {
    std::vector<char> buffer = lookupBuffer(_SC_GETPW_R_SIZE_MAX);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) return std::nullopt;
    return accountOf(*found);
  }

  std::optional<QList<Group>> groups(gid_t gid) const override {
    QList<Group> out;
    {
      const std::lock_guard<std::mutex> hold(cursors());
      ::setgrent();
      errno = 0;
      while (const struct group* entry = ::getgrent()) {
        if (entry->gr_gid == gid) out.append(groupOf(*entry));
        errno = 0;
      }
      const int failure = errno;
      ::endgrent();
      if (failure != 0 && failure != ENOENT) return std::nullopt;
    }
    // A source that cannot be listed still answers for its number.
    std::vector<char> buffer = lookupBuffer(_SC_GETGR_R_SIZE_MAX);
    struct group entry {};
    struct group* found = nullptr;
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
    }
    if (found != nullptr && !out.contains(groupOf(*found))) out.append(groupOf(*found));
    return out;
  }

  std::optional<QList<Account>> accounts() const override {
    const std::lock_guard<std::mutex> hold(cursors());
    QList<Account> out;
    ::setpwent();
    errno = 0;
    while (const passwd* entry = ::getpwent()) {
      out.append(accountOf(*entry));
      errno = 0;
    }
    const int failure = errno;
    ::endpwent();
    if (failure != 0 && failure != ENOENT) return std::nullopt;
    return out;
  }
};

}  // namespace

const AccountDirectory& AccountDirectory::system() {
  static const SystemAccounts accounts;
  return accounts;
}

bool privateGroupOf(const AccountDirectory& directory, gid_t gid, uid_t user) {
  const std::optional<AccountDirectory::Account> me = directory.account(user);
  const std::optional<QList<AccountDirectory::Group>> entries = directory.groups(gid);
  std::optional<QList<AccountDirectory::Account>> accounts = directory.accounts();
  if (!me || me->name.isEmpty() || !entries || entries->isEmpty() || !accounts) return false;
  if (!accounts->contains(*me)) accounts->append(*me);
  bool belongs = false;
  for (const AccountDirectory::Account& account : *accounts) {
    if (account.group != gid) continue;
    if (account.uid != user) return false;
    belongs = true;
  }
  for (const AccountDirectory::Group& entry : *entries) {
    if (entry.name != me->name) return false;
    for (const QByteArray& member : entry.members) {
      // A name no account bears yet may be given to someone later.
      bool named = false;
      for (const AccountDirectory::Account& account : *accounts) {
        if (account.name != member) continue;
        if (account.uid != user) return false;
        named = true;
      }
      if (!named) return false;
      belongs = true;
    }
  }
  return belongs;
}

}  // namespace vantor
