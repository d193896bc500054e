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
    return Account{QByteArray(found->pw_name), found->pw_gid, QByteArray(found->pw_dir ? found->pw_dir : "")};
  }

  std::optional<Group> group(gid_t gid) const override {
    std::vector<char> buffer = lookupBuffer(_SC_GETGR_R_SIZE_MAX);
    struct group entry {};
    struct group* found = nullptr;
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) return std::nullopt;
    Group out{QByteArray(found->gr_name), {}};
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) out.members.append(*member);
    return out;
  }

  std::optional<QList<QByteArray>> primaryMembers(gid_t gid) const override {
    // The listing walks one process-wide cursor.
    static std::mutex cursor;
    const std::lock_guard<std::mutex> hold(cursor);
    QList<QByteArray> names;
    ::setpwent();
    errno = 0;
    while (const passwd* entry = ::getpwent()) {
      if (entry->pw_gid == gid) names.append(entry->pw_name);
      errno = 0;
    }
    const int failure = errno;
    ::endpwent();
    if (failure != 0 && failure != ENOENT) return std::nullopt;
    return names;
  }
};

}  // namespace

const AccountDirectory& AccountDirectory::system() {
  static const SystemAccounts accounts;
  return accounts;
}

bool privateGroupOf(const AccountDirectory& accounts, gid_t gid, uid_t user) {
  const std::optional<AccountDirectory::Account> me = accounts.account(user);
  const std::optional<AccountDirectory::Group> group = accounts.group(gid);
  if (!me || !group || me->name.isEmpty() || group->name != me->name) return false;
  for (const QByteArray& member : group->members) {
    if (member != me->name) return false;
  }
  if (me->group != gid && !group->members.contains(me->name)) return false;
  const std::optional<QList<QByteArray>> primary = accounts.primaryMembers(gid);
  if (!primary) return false;
  for (const QByteArray& name : *primary) {
    if (name != me->name) return false;
  }
  return true;
}

}  // namespace vantor
