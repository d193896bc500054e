/*
 * Shows a file by running desktop command-line tools. Reveal first sends the file's URI to the
 * file manager with dbus-send; if that tool can't be started or exits with an error, it opens the
 * containing folder with xdg-open. Both runs block until the tool exits.
 */
#include "host/os/linux/desktop_file_reveal.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

#include <string>
#include <vector>

#include "base/process/child_environment.h"
#include "base/process/own_scheduling.h"

namespace vantor::os {

namespace {

// Bytes outside the unreserved set and '/' are percent-encoded: a space becomes %20. A comma
// becomes %2C, which matters because dbus-send splits array items at commas.
std::string fileUriOf(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127.
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(hex[c >> 4]);
      uri.push_back(hex[c & 15]);
    }
  }
  return uri;
}

// Runs the program with the arguments (never through a shell) and waits.
bool runRevealTool(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  // These pointers borrow from `arguments`, which must stay unchanged until the spawn.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = process::childEnvironment();
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int spawned = 0;
  process::AtOwnScheduling([&] { spawned = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()); });
  if (spawned != 0) return false;
  int status = 0;
  // Waiting also reaps the child, so no zombie is left.
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool DesktopFileReveal::Reveal(const std::string& path) {
  // Only an absolute path makes a valid file URI here.
  if (path.empty() || path.front() != '/') return false;
  if (runRevealTool({"dbus-send", "--session", "--dest=org.freedesktop.FileManager1", "--type=method_call",
                     "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                     "array:string:" + fileUriOf(path), "string:"})) {
    return true;
  }
  // "/home/a.txt" gives "/home"; for "/a.txt" the slash is at 0, and the minimum of 1 keeps "/".
  const std::string folder = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
  // xdg-open returns once the opener has started.
  return runRevealTool({"xdg-open", folder});
}

}  // namespace vantor::os
