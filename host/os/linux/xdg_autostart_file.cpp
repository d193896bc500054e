/*
 * Keeps the autostart command in a desktop entry file: writes it, reads it back and deletes it.
 * Writing escapes in two layers, first EncodeExec for the command line, then escapeDesktopString
 * for the file's string rules. Read finds the raw value with findExecLine and undoes the layers in
 * reverse order, so both directions have to change together. A "$" in the program becomes "\$"
 * after the first layer and "\\$" in the file.
 */
#include "host/os/linux/xdg_autostart_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files/plain_file.h"
#include "host/os/win_error.h"

namespace vantor::os {

namespace {

constexpr std::size_t kAutostartFileLimit = 65536;

// A space needs escaping only in first place, where findExecLine would strip it as padding after
// the equals sign.
std::string escapeDesktopString(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == ' ' && i == 0) out += "\\s";
    else out.push_back(c);
  }
  return out;
}

bool unescapeDesktopString(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out->push_back(text[i]);
      continue;
    }
    // A backslash at the very end escapes nothing, so the whole value is refused, as it is for an
    // unknown escape below.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 's': out->push_back(' '); break;
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case 'r': out->push_back('\r'); break;
      case '\\': out->push_back('\\'); break;
      default: return false;
    }
  }
  return true;
}

std::string_view trimDesktopBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The Exec value of the [Desktop Entry] group, still escaped.
bool findExecLine(std::string_view content, std::string_view* exec) {
  // The first group must be [Desktop Entry] and a second header ends the search, so an Exec of a
  // later group is never taken. The result points into `content`, which must outlive it.
  bool inEntry = false;
  bool sawEntry = false;
  std::size_t pos = 0;
  while (pos <= content.size()) {
    std::size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = trimDesktopBlanks(content.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (sawEntry) return false;
      inEntry = line == "[Desktop Entry]";
      if (!inEntry) return false;
      sawEntry = true;
      continue;
    }
    if (!inEntry) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (trimDesktopBlanks(line.substr(0, eq)) == "Exec") {
      std::string_view value = line.substr(eq + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      *exec = value;
      return true;
    }
  }
  return false;
}

}  // namespace

XdgAutostartFile::XdgAutostartFile(std::string folder)
    : m_folder(std::move(folder)), m_path(m_folder + "/vantor.desktop") {}

// Only the program is quoted here; the arguments are appended as given, so any quoting they need
// must already be in them.
std::string XdgAutostartFile::EncodeExec(std::string_view program, std::string_view arguments) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  if (!arguments.empty()) {
    quoted.push_back(' ');
    quoted.append(arguments);
  }
  // Percent signs are doubled in the arguments too, because a single one starts a field code in
  // Exec: "50%" becomes "50%%".
  std::string exec;
  for (char c : quoted) {
    if (c == '%') exec.push_back('%');
    exec.push_back(c);
  }
  return exec;
}

// Halves doubled percent signs first, then drops the backslashes inside the quoted program but
// keeps its quotes. A command that does not start with a quote is returned after the first step.
bool XdgAutostartFile::DecodeExec(std::string_view exec, std::string* command) {
  std::string plain;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    plain.push_back(exec[i]);
    if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
  }
  if (plain.empty() || plain.front() != '"') {
    *command = std::move(plain);
    return true;
  }
  std::string out = "\"";
  std::size_t i = 1;
  for (; i < plain.size() && plain[i] != '"'; ++i) {
    if (plain[i] == '\\') {
      if (i + 1 == plain.size()) return false;
      ++i;
    }
    out.push_back(plain[i]);
  }
  if (i == plain.size()) return false;
  out.append(plain, i, std::string::npos);
  *command = std::move(out);
  return true;
}

bool XdgAutostartFile::Read(std::string* command) {
  // A link, a FIFO or a device at the name is not this program's entry.
  const files::PlainRead read = files::ReadPlainFile(m_path, kAutostartFileLimit);
  if (!read.ok()) return false;
  const std::string& content = read.bytes;
  std::string_view exec;
  if (!findExecLine(content, &exec)) return false;
  std::string unescaped;
  if (!unescapeDesktopString(exec, &unescaped)) return false;
  return DecodeExec(unescaped, command);
}

std::uint32_t XdgAutostartFile::Write(std::string_view program, std::string_view arguments) {
  // mkdir makes one level at a time, so parents come first: for "/a/b" the loop tries "/" and
  // "/a", and the call after it makes "/a/b". A folder that exists already is no error.
  for (std::size_t slash = 1; slash != std::string::npos; slash = m_folder.find('/', slash + 1)) {
    const std::string part = m_folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Win32FromErrno(errno);
  }
  if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) return Win32FromErrno(errno);
  const std::string content = "[Desktop Entry]\nType=Application\nName=Vantor\nExec=" +
                              escapeDesktopString(EncodeExec(program, arguments)) +
                              "\nX-GNOME-Autostart-enabled=true\n";
  const files::PlainWrite written = files::ReplacePlainFile(m_path, content, 0644);
  return written.ok() ? 0 : Win32FromErrno(written.error);
}

// A file that is already gone is not counted as success; its errno is translated like any other.
std::uint32_t XdgAutostartFile::Remove() {
  if (::unlink(m_path.c_str()) == 0) return 0;
  return Win32FromErrno(errno);
}

}  // namespace vantor::os
