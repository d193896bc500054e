/*
 * Reads the process list and executable paths out of /proc and reports failures as Win32 codes.
 * Snapshot first collects the numeric folder names, then reads stat for each pid and picks a name
 * from exe, cmdline or comm; ImagePath shares readExeLink with it. Nothing is cached between
 * calls. A process can end between any two reads, so each read has its own way to fail.
 */
#include "host/os/linux/linux_process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "host/os/win_error.h"

namespace vantor::os {
namespace {

// At most `limit` bytes of a small /proc file; empty when it cannot be read.
std::string readProcFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(limit, '\0');
  std::size_t got = 0;
  // A read may return less than was asked for, so this goes on until end of file, an error or the
  // limit; what arrived before an error is kept.
  while (got < limit) {
    const ssize_t n = ::read(fd, text.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

// The link's target; a replaced or removed executable keeps its old path.
std::uint32_t readExeLink(const std::string& path, std::string* out) {
  out->clear();
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0) return Win32FromErrno(n < 0 ? errno : ENOENT);
  // readlink does not say when it cut the target, so a result filling all 4096 bytes is refused;
  // 4095 is the longest accepted.
  if (static_cast<std::size_t>(n) >= buffer.size()) return kErrorBufferTooSmall;
  buffer.resize(static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (buffer.ends_with(kDeleted)) buffer.resize(buffer.size() - kDeleted.size());
  *out = std::move(buffer);
  return 0;
}

std::string_view baseNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool parsePid(std::string_view text, std::uint32_t* pid) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *pid);
  // The end check refuses names such as "12a", where from_chars stops early; a number above 32
  // bits fails through ec. Use *pid only after true.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<LinuxProcessList::StatFields> LinuxProcessList::ParseStat(std::string_view text) {
  // "pid (comm) state ppid …": comm may hold blanks and parentheses, so the
  // last ")" ends it.
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  // For "7 (a) b) S 1 4" comm is "a) b", and the fields that follow are S, the state, and 1, the
  // parent.
  std::string_view rest = text.substr(close + 1);
  const auto nextField = [&rest]() -> std::string_view {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
  };
  // Each call consumes a field, so the state must be taken before the parent. The kernel writes it
  // as one letter; another length means the line is malformed.
  if (nextField().size() != 1) return std::nullopt;
  StatFields fields;
  std::string_view ppid = nextField();
  if (!ppid.empty() && ppid.back() == '\n') ppid.remove_suffix(1);
  if (!parsePid(ppid, &fields.parentPid)) return std::nullopt;
  fields.comm = std::string(text.substr(open + 1, close - open - 1));
  return fields;
}

std::string LinuxProcessList::FirstArgumentName(std::string_view cmdline) {
  return std::string(baseNameOf(cmdline.substr(0, std::min(cmdline.find('\0'), cmdline.size()))));
}

std::uint32_t LinuxProcessList::Snapshot(std::vector<ProcessEntry>* out) {
  out->clear();
  DIR* dir = ::opendir(procDir().c_str());
  if (dir == nullptr) return Win32FromErrno(errno);
  std::vector<std::uint32_t> pids;
  while (const dirent* entry = ::readdir(dir)) {
    std::uint32_t pid = 0;
    // Entries such as "self" or "net" fail parsePid and are passed over.
    if (parsePid(entry->d_name, &pid) && pid != 0) pids.push_back(pid);
  }
  ::closedir(dir);
  // The result is in ascending pid order, whatever order readdir gave.
  std::sort(pids.begin(), pids.end());
  out->reserve(pids.size());
  std::string exe;
  for (const std::uint32_t pid : pids) {
    const std::string base = procDir() + "/" + std::to_string(pid);
    // A process that ended since the listing has no stat any more.
    const std::optional<StatFields> stat = ParseStat(readProcFile(base + "/stat", 1024));
    if (!stat) continue;
    ProcessEntry e{pid, stat->parentPid, {}};
    // The exe link of another user's process may be unreadable, and a kernel thread has none. A
    // kernel thread's cmdline is empty too, so its name comes from comm.
    if (readExeLink(base + "/exe", &exe) == 0) e.name = std::string(baseNameOf(exe));
    if (e.name.empty()) e.name = FirstArgumentName(readProcFile(base + "/cmdline", 8192));
    if (e.name.empty()) e.name = stat->comm;
    if (!e.name.empty()) out->push_back(std::move(e));
  }
  return 0;
}

std::uint32_t LinuxProcessList::ImagePath(std::uint32_t pid, std::string* out) {
  return readExeLink(procDir() + "/" + std::to_string(pid) + "/exe", out);
}

}  // namespace vantor::os
