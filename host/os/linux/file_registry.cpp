/*
 * Turns registry calls into file operations and errno values into Windows error codes. KeyDir and
 * ValueFile map names to paths, and the other methods build on them. SetValue runs Prepare, which
 * makes the folder and lays out the bytes, and then Commit, which does the file work. A second
 * route serves replay: PrepareReplay and ReplayRef copy paths and bytes into fixed-size structs,
 * from which the free functions later work without a FileRegistry. Both routes share one layout
 * (4-byte magic, 4-byte little-endian type, data), so a change to it must reach readers and
 * writers alike.
 */
#include "host/os/linux/file_registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/files/plain_file.h"
#include "base/files/unique_fd.h"
#include "host/os/registry_replay.h"
#include "host/os/system_info.h"
#include "host/os/win_error.h"

namespace vantor::os {
namespace {

constexpr char kMagic[4] = {'V', 'R', 'E', 'G'};
// A registry value holds at most about 1 MiB; the file adds its header.
constexpr std::uint64_t kMaxValueFileBytes = 1048576 + 8;
// Shared by all threads of the process; together with the process id it keeps the temporary names
// of simultaneous writes apart.
std::atomic<unsigned> g_tempCounter{0};

char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// A key or value name as a file name: ASCII case folded, everything but
// [a-z0-9_-] spelled %XXXX, so no name can reach outside its folder.
std::string encodeName(std::u16string_view name) {
  // "Run Key" becomes "run%0020key". The percent sign is itself escaped, as %0025, so two names
  // that differ after folding never get the same file name. Letters outside ASCII keep their case
  // and so stay distinct.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char16_t raw : name) {
    const char16_t c = foldAscii(raw);
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Takes the four hex digits from the top down: a space, 0x0020, gives 0, 0, 2, 0.
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    }
  }
  return out;
}

std::uint32_t registryError() { return Win32FromErrno(errno); }

bool isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates each prefix of the path in turn: "/a/b" tries "/a", then "/a/b", and the empty piece
// before the first slash is skipped.
std::uint32_t makeDirs(const std::string& path) {
  std::string partial;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t next = path.find('/', pos);
    partial = path.substr(0, next == std::string::npos ? path.size() : next);
    // EEXIST is no failure here, since a parent usually exists and another process may make the
    // same folder at the same moment.
    if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return registryError();
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  // EEXIST is also what a plain file at that path gives, so the result has to be checked for being
  // a folder.
  return isDirectory(path) ? kErrorSuccess : kErrorPathNotFound;
}

bool writeAll(int fd, const char* data, std::size_t length) { return files::WriteAll(fd, data, length) == 0; }

bool copyPath(const std::string& from, char* to) {
  // Refuses at equality too, because the terminating zero needs the last byte.
  if (from.size() >= kReplayPathBytes) return false;
  std::memcpy(to, from.c_str(), from.size() + 1);
  return true;
}

}  // namespace

// Carries out a step filled in by PrepareReplay. Nothing is reported: on failure the old value
// stays in place and the temporary file is removed.
void RunReplayStep(const ReplayStep& step) {
  if (step.remove) {
    ::unlink(step.finalPath);
    return;
  }
  // Never through a link or file planted at the temporary name.
  int fd = ::open(step.tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // O_EXCL fails on anything already at the temporary name, so a leftover is unlinked and the open
  // is tried once more. Unlinking a link removes the link, not its target.
  if (fd < 0 && errno == EEXIST && ::unlink(step.tempPath) == 0) {
    fd = ::open(step.tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return;
  const bool written = writeAll(fd, reinterpret_cast<const char*>(step.bytes), step.length);
  ::close(fd);
  if (!written || ::rename(step.tempPath, step.finalPath) != 0) ::unlink(step.tempPath);
}

bool ReplayKeyExists(const ReplayValueRef& ref) {
  const int fd = ::open(ref.keyDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Reads a string value into a caller's array using only a stack buffer. Missing means that the
// file isn't there, which a missing key folder also gives; ReplayKeyExists tells the two apart.
ReplayRead ReadReplayText(const ReplayValueRef& ref, char16_t* units, std::size_t capacity) {
  const int fd = ::open(ref.valueFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReplayRead::Missing : ReplayRead::Other;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReplayRead::Other;
  }
  unsigned char buffer[kReplayValueBytes];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < 8 || std::memcmp(buffer, kMagic, 4) != 0) return ReplayRead::Other;
  // The top byte is widened to unsigned before the shift, since as an int it could reach the sign
  // bit.
  const std::uint32_t type = buffer[4] | (buffer[5] << 8) | (buffer[6] << 16) | (static_cast<std::uint32_t>(buffer[7]) << 24);
  if (type != kRegSz && type != kRegExpandSz) return ReplayRead::Other;
  std::size_t count = 0;
  // Joins little-endian byte pairs, so 41 00 gives 'A', and stops at the first zero unit. An odd
  // last byte is ignored: with 13 bytes read, only the pairs at 8 and 10 count.
  for (std::size_t i = 8; i + 1 < got; i += 2) {
    const auto c = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
    if (c == 0) break;
    // One unit stays free for the terminator: a capacity of 4 takes three characters and refuses a
    // fourth rather than cutting the text.
    if (count + 1 >= capacity) return ReplayRead::Other;
    units[count++] = c;
  }
  units[count] = 0;
  return ReplayRead::Text;
}

FileRegistry::FileRegistry(std::string rootDir) : m_root(std::move(rootDir)) {}

std::optional<std::string> FileRegistry::DefaultRoot(Environment& env) {
  std::optional<std::string> base = env.Get("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an unset one, so the registry doesn't move with the
  // working directory.
  if (!base || base->empty() || base->front() != '/') {
    std::optional<std::string> home = env.Get("HOME");
    if (!home || home->empty()) {
      std::vector<char> buffer(16384);
      struct passwd pw{};
      struct passwd* found = nullptr;
      // getpwuid_r returns 0 with a null result when the user has no entry, so both have to be
      // tested.
      if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
        return std::nullopt;
      }
      home = std::string(found->pw_dir);
    }
    base = *home + "/.config";
  }
  return *base + "/vantor/registry";
}

std::string FileRegistry::KeyDir(RegRoot root, std::u16string_view path) const {
  std::string dir = m_root + (root == RegRoot::CurrentUser ? "/HKCU" : "/HKLM");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    // Empty segments are skipped, so leading, doubled and trailing backslashes don't change the
    // folder. An empty path gives the root's own folder.
    if (end > start) dir += "/" + encodeName(path.substr(start, end - start));
    start = end + 1;
  }
  return dir;
}

std::string FileRegistry::ValueFile(RegRoot root, std::u16string_view path, std::u16string_view name) const {
  // The unnamed value is stored as "@.val". No named value can collide with it, because encodeName
  // spells '@' as %0040; nor can a subkey folder end in ".val", as its dot would be escaped.
  return KeyDir(root, path) + "/" + (name.empty() ? std::string("@") : encodeName(name)) + ".val";
}

std::uint32_t FileRegistry::OpenKey(RegRoot root, std::u16string_view path, RegAccess access, bool create) {
  const std::string dir = KeyDir(root, path);
  if (isDirectory(dir)) {
    // Writing a value creates and renames files in the folder, so Set needs write permission on
    // the folder itself.
    if (::access(dir.c_str(), access == RegAccess::Set ? (R_OK | W_OK | X_OK) : (R_OK | X_OK)) != 0) {
      return registryError();
    }
    return kErrorSuccess;
  }
  if (!create) return kErrorFileNotFound;
  return makeDirs(dir);
}

std::uint32_t FileRegistry::QueryValue(RegRoot root, std::u16string_view path, std::u16string_view name,
                                       RegValue* out) {
  // A missing key and a missing value give the same error code.
  if (!isDirectory(KeyDir(root, path))) return kErrorFileNotFound;
  // A value file is a regular file of bounded size: a FIFO, device or link
  // put among them is refused, never waited on or read without end.
  const files::PlainRead read = files::ReadPlainFile(ValueFile(root, path, name), kMaxValueFileBytes);
  switch (read.refusal) {
    case files::FileRefusal::None: break;
    case files::FileRefusal::Missing: return kErrorFileNotFound;
    case files::FileRefusal::TooLarge: return kErrorMoreData;
    case files::FileRefusal::Io: return Win32FromErrno(read.error);
    default: return kErrorCantAccessFile;
  }
  const std::string& content = read.bytes;
  RegValue value;
  if (content.size() >= 8 && std::memcmp(content.data(), kMagic, 4) == 0) {
    const auto* p = reinterpret_cast<const unsigned char*>(content.data()) + 4;
    value.type = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    value.bytes.assign(content.begin() + 8, content.end());
  } else {
    value.type = kRegBinary;
    value.bytes.assign(content.begin(), content.end());
  }
  // A null out still runs every check, so a caller can ask only whether the value can be read.
  if (out) *out = std::move(value);
  return kErrorSuccess;
}

// Leaves the key folder in place but writes no value file; that waits for Commit.
std::uint32_t FileRegistry::Prepare(RegRoot root, std::u16string_view path, std::u16string_view name,
                                    const RegValue& value, PreparedValueWrite* out) {
  if (const std::uint32_t error = OpenKey(root, path, RegAccess::Set, true)) return error;
  PreparedValueWrite write;
  write.finalPath = ValueFile(root, path, name);
  // The temporary file sits in the same folder as the final one because rename can't cross file
  // systems.
  write.tempPath = write.finalPath + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(g_tempCounter++);
  write.bytes.assign(kMagic, 4);
  // Lowest byte first, as the readers expect: type 1 is stored as 01 00 00 00.
  for (int i = 0; i < 4; ++i) write.bytes.push_back(static_cast<char>((value.type >> (8 * i)) & 0xFF));
  write.bytes.append(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size());
  *out = std::move(write);
  return kErrorSuccess;
}

bool FileRegistry::PrepareReplay(RegRoot root, std::u16string_view path, std::u16string_view name,
                                 const RegValue* value, ReplayStep* out) {
  ReplayStep step;
  // A null value means deletion; that step needs only the final path and doesn't create the key.
  step.remove = value == nullptr;
  if (!copyPath(ValueFile(root, path, name), step.finalPath)) return false;
  if (value) {
    PreparedValueWrite write;
    // The limit covers the 8 header bytes as well as the data.
    if (Prepare(root, path, name, *value, &write) != 0 || write.bytes.size() > kReplayValueBytes ||
        !copyPath(write.tempPath, step.tempPath)) {
      return false;
    }
    std::memcpy(step.bytes, write.bytes.data(), write.bytes.size());
    step.length = write.bytes.size();
  }
  *out = step;
  return true;
}

bool FileRegistry::ReplayRef(RegRoot root, std::u16string_view path, std::u16string_view name, ReplayValueRef* out) {
  ReplayValueRef ref;
  if (!copyPath(KeyDir(root, path), ref.keyDir) || !copyPath(ValueFile(root, path, name), ref.valueFile)) return false;
  *out = ref;
  return true;
}

std::uint32_t FileRegistry::Commit(const PreparedValueWrite& write) {
  const int fd = ::open(write.tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Win32FromErrno(errno);
  const bool written = writeAll(fd, write.bytes.data(), write.bytes.size());
  // Saved before close, which may change errno.
  const int writeErrno = errno;
  ::close(fd);
  if (!written || ::rename(write.tempPath.c_str(), write.finalPath.c_str()) != 0) {
    const std::uint32_t error = Win32FromErrno(written ? errno : writeErrno);
    ::unlink(write.tempPath.c_str());
    // The caller takes 0 for success, so a failure that maps to 0 is replaced by a general error.
    return error ? error : kErrorGenFailure;
  }
  return kErrorSuccess;
}

std::uint32_t FileRegistry::SetValue(RegRoot root, std::u16string_view path, std::u16string_view name,
                                     const RegValue& value) {
  // Checked here because Prepare would otherwise create the missing key.
  if (!isDirectory(KeyDir(root, path))) return kErrorFileNotFound;
  PreparedValueWrite write;
  if (const std::uint32_t error = Prepare(root, path, name, value, &write)) return error;
  return Commit(write);
}

std::uint32_t FileRegistry::DeleteValue(RegRoot root, std::u16string_view path, std::u16string_view name) {
  if (!isDirectory(KeyDir(root, path))) return kErrorFileNotFound;
  if (::unlink(ValueFile(root, path, name).c_str()) != 0) return registryError();
  return kErrorSuccess;
}

}  // namespace vantor::os
