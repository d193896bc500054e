/*
 * Finds the data folders, the program's own path and user, and the system's version, using
 * environment variables, the password database, small text files and kernel calls. XdgKnownFolders
 * tries its sources in order of preference through the Environment it was given, and LinuxSelfInfo
 * asks the system directly. An empty variable counts as unset when a fallback is chosen. Nothing
 * is cached, so each call reads its sources again.
 */
#include "host/os/linux/linux_system_info.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace vantor::os {
namespace {

bool usable(const std::optional<std::string>& v) { return v && !v->empty(); }

std::string unquote(std::string value) {
  // The size check keeps a lone quote mark from serving as both ends. A value with mismatched
  // quotes is returned as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::optional<std::string> ProcessEnvironment::Get(std::string_view name) {
  // The name is copied because a string_view need not end in NUL, which getenv requires. An unset
  // variable gives nullopt, a set but empty one an empty string.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

XdgKnownFolders::XdgKnownFolders(std::shared_ptr<Environment> env) : m_env(std::move(env)) {}

std::optional<std::string> XdgKnownFolders::home() {
  std::optional<std::string> h = m_env->Get("HOME");
  if (usable(h)) return h;
  return std::nullopt;
}

std::optional<std::string> XdgKnownFolders::LocalAppData() {
  if (std::optional<std::string> v = m_env->Get("LOCALAPPDATA"); usable(v)) return v;
  // The XDG rules allow only absolute paths here, so a relative value is passed over.
  if (std::optional<std::string> v = m_env->Get("XDG_DATA_HOME"); usable(v) && v->front() == '/') return v;
  if (std::optional<std::string> h = home()) return *h + "/.local/share";
  return std::nullopt;
}

std::optional<std::string> XdgKnownFolders::ProgramData() {
  if (std::optional<std::string> v = m_env->Get("PROGRAMDATA"); usable(v)) return v;
  return std::string("/var/lib");
}

std::optional<std::string> XdgKnownFolders::Downloads() {
  if (std::optional<std::string> v = m_env->Get("XDG_DOWNLOAD_DIR"); usable(v)) return v;
  const std::optional<std::string> h = home();
  // Tried even without a home folder: an absolute XDG_CONFIG_HOME and an absolute entry in the
  // file are enough.
  if (std::optional<std::string> v = userDirsDownload(h)) return v;
  if (h) return *h + "/Downloads";
  return std::nullopt;
}

// XDG_DOWNLOAD_DIR="$HOME/…" or an absolute path in the desktop's
// user-dirs.dirs; "$HOME/" alone means the folder is switched off.
std::optional<std::string> XdgKnownFolders::userDirsDownload(const std::optional<std::string>& h) {
  std::string configHome;
  if (std::optional<std::string> v = m_env->Get("XDG_CONFIG_HOME"); usable(v) && v->front() == '/') {
    configHome = *v;
  } else if (h) {
    configHome = *h + "/.config";
  } else {
    return std::nullopt;
  }
  std::ifstream in(configHome + "/user-dirs.dirs");
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    // 18 is the length of the key with its "=" and opening quote, which puts that quote at start +
    // 17. A line commented out with "#" does not match.
    if (start == std::string::npos || line.compare(start, 18, "XDG_DOWNLOAD_DIR=\"") != 0) continue;
    const std::size_t open = start + 17;
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string::npos) continue;
    const std::string value = line.substr(open + 1, close - open - 1);
    if (value.starts_with("$HOME/") && h) {
      // With home /home/a, "$HOME/Dl" leaves "/Dl" from position 5 and gives /home/a/Dl. "$HOME/"
      // has just 6 characters and sets nothing. A later usable line replaces an earlier one.
      if (value.size() > 6) found = *h + value.substr(5);
    } else if (!value.empty() && value.front() == '/') {
      found = value;
    }
  }
  return found;
}

LinuxSelfInfo::LinuxSelfInfo(std::string osReleasePath) : m_osReleasePath(std::move(osReleasePath)) {}

std::optional<std::string> LinuxSelfInfo::ExecutablePath() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink neither adds a NUL nor reports a cut, so a full buffer counts as failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::optional<std::string> LinuxSelfInfo::UserName() {
  std::vector<char> buffer(16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, hence the test of found. pw_name points
  // into buffer, so it is copied before the buffer goes.
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
    return std::string(found->pw_name);
  }
  if (const char* user = std::getenv("USER"); user && *user) return std::string(user);
  return std::nullopt;
}

bool LinuxSelfInfo::IsElevated() { return ::geteuid() == 0; }

OsVersion LinuxSelfInfo::SystemVersion() {
  OsVersion v;
  std::ifstream in(m_osReleasePath);
  std::string line;
  while (std::getline(in, line)) {
    // Splitting at the first "=" lets the value hold more of them. Keys are compared whole, so
    // PRETTY_NAME is not taken for NAME.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = unquote(line.substr(eq + 1));
    if (key == "NAME") v.product = value;
    if (key == "VERSION_ID") v.version = value;
    if (key == "BUILD_ID") v.build = value;
  }
  struct utsname u{};
  if (::uname(&u) == 0) {
    v.family = u.sysname;
    if (v.build.empty()) v.build = u.release;
  }
  return v;
}

}  // namespace vantor::os
