/*
 * Reads accounts and groups from the system databases and decides from them, and from a folder's
 * mode and access ACL, who may write that folder. folderWriters collects the groups with write
 * permission and asks privateGroupOf about each; that in turn needs the user's account, the
 * entries of the group and the full account list. Whatever cannot be read or listed ends in
 * "unreadable" or in a group that does not count as private, never in onlyTheUser. The only shared
 * state is the lock around the process-wide listing cursors.
 */
#include "platform/desktop/account_directory.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace vantor {
namespace {

// sysconf gives -1 when the system names no size; 16384 bytes are then a first guess that the
// callers double on ERANGE.
std::vector<char> lookupBuffer(int name) {
  const long size = ::sysconf(name);
  return std::vector<char>(size > 0 ? static_cast<size_t>(size) : 16384);
}

// Copies names and members out, because the entry points into storage that the next lookup reuses.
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
    // From 16384 bytes six doublings reach 1 MiB, where one last try is made. An unknown number
    // and a failed lookup both leave `found` null.
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) return std::nullopt;
    return accountOf(*found);
  }

  std::optional<QList<Group>> groups(gid_t gid) const override {
    QList<Group> out;
    {
      // Held from rewinding to closing the cursor, so no other listing of this class moves it
      // midway.
      const std::lock_guard<std::mutex> hold(cursors());
      ::setgrent();
      // getgrent returns null both at the end and on failure; only errno tells them apart, so it
      // is cleared before each call.
      errno = 0;
      while (const struct group* entry = ::getgrent()) {
        if (entry->gr_gid == gid) out.append(groupOf(*entry));
        errno = 0;
      }
      // Saved before endgrent, which may change errno.
      const int failure = errno;
      ::endgrent();
      // ENOENT is taken as the end of the list, not as a failure.
      if (failure != 0 && failure != ENOENT) return std::nullopt;
    }
    // A source that cannot be listed still answers for its number.
    std::vector<char> buffer = lookupBuffer(_SC_GETGR_R_SIZE_MAX);
    struct group entry {};
    struct group* found = nullptr;
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
    }
    // The lookup usually finds an entry the listing already gave; it is added only if its name or
    // members differ.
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
    // The same reading of errno as in groups(): saved before the cursor is closed, with ENOENT
    // counting as the end.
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

// Any doubt gives false. Example: user 1000 named "dev" has primary group 1000, whose one entry is
// "dev" without members; the first loop sets belongs and the result is true. A second account 1001
// with primary group 1000 makes it false.
bool privateGroupOf(const AccountDirectory& directory, gid_t gid, uid_t user) {
  const std::optional<AccountDirectory::Account> me = directory.account(user);
  const std::optional<QList<AccountDirectory::Group>> entries = directory.groups(gid);
  std::optional<QList<AccountDirectory::Account>> accounts = directory.accounts();
  if (!me || me->name.isEmpty() || !entries || entries->isEmpty() || !accounts) return false;
  // The lookup by number may know an account the listing leaves out; added here, its name and
  // primary group count below.
  if (!accounts->contains(*me)) accounts->append(*me);
  bool belongs = false;
  for (const AccountDirectory::Account& account : *accounts) {
    if (account.group != gid) continue;
    // Compared by number, so a second account name with the user's own number does no harm.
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
        // A name may stand for several numbers, so the loop goes through all accounts instead of
        // stopping at the first match.
        if (account.uid != user) return false;
        named = true;
      }
      if (!named) return false;
      belongs = true;
    }
  }
  // Still false when the group bears the user's name but the user is neither listed in it nor has
  // it as primary group.
  return belongs;
}

namespace {

// The access ACL as the kernel stores it in its extended attribute: a 4-byte
// version (2), then 8-byte entries of tag, permissions and id, little-endian.
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kAclUser = 0x02;
constexpr uint16_t kAclGroupObj = 0x04;
constexpr uint16_t kAclGroup = 0x08;
constexpr uint16_t kAclMask = 0x10;
constexpr uint16_t kAclOther = 0x20;
constexpr uint16_t kAclWrite = 0x02;

struct AclEntry {
  uint16_t tag = 0;
  uint16_t permissions = 0;
  uint32_t id = 0;
};

// Starts at the highest byte, so the result does not depend on the machine's byte order: 02 00 00
// 00 gives 2.
uint32_t littleEndian(const unsigned char* bytes, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The entries of the folder's access ACL: an empty list without one (the mode
// tells all), none when it cannot be read or makes no sense.
std::optional<std::vector<AclEntry>> accessAcl(const QByteArray& path) {
  static const char kName[] = "system.posix_acl_access";
  // Room for the version and 32 entries, 260 bytes; longer lists go through the ERANGE loop.
  std::vector<unsigned char> bytes(4 + 8 * 32);
  ssize_t size = 0;
  // A list that grew since the last try is asked for again, larger.
  while ((size = ::getxattr(path.constData(), kName, bytes.data(), bytes.size())) < 0 && errno == ERANGE &&
         bytes.size() < (1u << 20)) {
    bytes.resize(bytes.size() * 4);
  }
  if (size < 0) {
    // No ACL on this folder, or a file system without ACLs: the mode alone decides.
    if (errno == ENODATA || errno == ENOTSUP) return std::vector<AclEntry>{};
    return std::nullopt;
  }
  // The length is checked before the version is read. A list of three entries has 4 + 3 * 8 = 28
  // bytes.
  if (size < 4 || (size - 4) % 8 != 0 || littleEndian(bytes.data(), 4) != kAclVersion) return std::nullopt;
  std::vector<AclEntry> entries;
  for (ssize_t at = 4; at < size; at += 8) {
    entries.push_back(AclEntry{static_cast<uint16_t>(littleEndian(bytes.data() + at, 2)),
                               static_cast<uint16_t>(littleEndian(bytes.data() + at + 2, 2)),
                               littleEndian(bytes.data() + at + 4, 4)});
  }
  return entries;
}

}  // namespace

FolderWriters folderWriters(const QByteArray& path, const struct stat& entry, const AccountDirectory& accounts,
                            uid_t user) {
  // Answers before the ACL or any account is read.
  if ((entry.st_mode & S_IWOTH) != 0) return FolderWriters::others;
  const std::optional<std::vector<AclEntry>> acl = accessAcl(path);
  if (!acl) return FolderWriters::unreadable;
  // Groups that may write, each to be the user's private one.
  std::vector<gid_t> groups;
  if (acl->empty()) {
    if ((entry.st_mode & S_IWGRP) != 0) groups.push_back(entry.st_gid);
  } else {
    // Without a mask entry all three permission bits stay in force.
    uint16_t mask = 0x7;
    // A pass of its own, since the mask must be known before any entry is judged, wherever it
    // stands in the list.
    for (const AclEntry& e : *acl) {
      if (e.tag == kAclMask) mask = e.permissions;
    }
    for (const AclEntry& e : *acl) {
      // The mask does not limit the entry for others, so it is judged before the mask is applied.
      if (e.tag == kAclOther) {
        if ((e.permissions & kAclWrite) != 0) return FolderWriters::others;
        continue;
      }
      // Example: a group entry with permissions 6 under a mask of 4 gives 6 & 4 & 2 = 0 and cannot
      // write.
      if ((e.permissions & mask & kAclWrite) == 0) continue;
      if (e.tag == kAclUser && e.id != user && e.id != 0) return FolderWriters::others;
      // With an ACL present the mode's group bits show the mask, so the owning group is judged by
      // its own entry.
      if (e.tag == kAclGroupObj) groups.push_back(entry.st_gid);
      if (e.tag == kAclGroup) groups.push_back(e.id);
    }
  }
  for (const gid_t gid : groups) {
    if (!privateGroupOf(accounts, gid, user)) return FolderWriters::others;
  }
  return FolderWriters::onlyTheUser;
}

}  // namespace vantor
