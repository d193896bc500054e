/*
 * Answers service queries from record files, filling a ServiceRecord in stages. Query checks the
 * folder, opens the record, checks who owns both and who may write them, and only then parses the
 * text and probes the process. Each stage sets its own flag, so a caller can see from an early
 * return how far the query got.
 */
#include "host/os/linux/file_service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vantor::os {
namespace {

constexpr std::uint32_t kServiceDoesNotExist = 1060;

// The owner must match and neither group nor others may have write permission: mode 0644 passes,
// 0664 doesn't.
bool trusted(const struct stat& st, std::uint32_t uid) {
  return st.st_uid == uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool parseNumber(std::string_view text, std::uint64_t* out) {
  // Ten digits reach at most 9,999,999,999, which fits 64 bits, so the loop can't overflow.
  // Callers check the range.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

FileServiceManager::FileServiceManager(std::string serviceDir, std::uint32_t systemUid)
    : m_dir(std::move(serviceDir)), m_systemUid(systemUid) {}

std::string FileServiceManager::RecordPath(std::u16string_view serviceName) const {
  std::string out = m_dir + "/";
  for (char16_t c : serviceName) {
    const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                    c == u'_';
    // Any other character gives an empty path, which Query reports as an unknown service. Slashes
    // and dots are thus refused, and a name can't leave the folder.
    if (!ok) return {};
    out.push_back(static_cast<char>(c));
  }
  return out + ".service";
}

ServiceRecord FileServiceManager::Query(std::u16string_view serviceName) {
  ServiceRecord r;
  struct stat dirStat{};
  if (::stat(m_dir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) {
    r.openError = 5;
    return r;
  }
  r.managerOpened = true;
  const std::string path = RecordPath(serviceName);
  if (path.empty()) {
    r.openError = kServiceDoesNotExist;
    return r;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    r.openError = errno == ENOENT ? kServiceDoesNotExist : 5;
    return r;
  }
  r.serviceOpened = true;
  struct stat st{};
  const bool statOk = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string text;
  char buffer[1024];
  ssize_t n;
  while (statOk && text.size() < 8192 && (n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(fd);
  // Only what the service's own user wrote may vouch for the service.
  if (!statOk || !trusted(st, m_systemUid) || !trusted(dirStat, m_systemUid)) return r;

  std::uint64_t state = 0;
  std::uint64_t pid = 0;
  bool hasState = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    // Of repeated state lines the last one decides, even when it is invalid.
    if (key == "state") hasState = parseNumber(value, &state) && state >= 1 && state <= 7;
    if (key == "pid" && !parseNumber(value, &pid)) pid = 0;
    if (key == "account") {
      r.configKnown = true;
      r.startAccount = std::string(value);
    }
  }
  // An account read above stays in the result even without a usable state.
  if (!hasState) return r;
  r.statusKnown = true;
  r.state = static_cast<std::int32_t>(state);
  // Signal 0 delivers nothing and only tests whether the process exists; EPERM means that it does
  // but belongs to another user. The range check keeps out 0, which would address the caller's own
  // process group, and values too large for pid_t.
  const bool alive = pid > 0 && pid <= 0x7FFFFFFF && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
  if (!alive) {
    r.state = 1;
    pid = 0;
  }
  // The process id is passed on only in state 4.
  r.processId = r.state == 4 ? static_cast<std::uint32_t>(pid) : 0;
  return r;
}

}  // namespace vantor::os
