/*
 * Saves the proxy settings found before a change to a small text file and reads them back. Format
 * writes a header, one key=value line per present setting and a closing "end"; Parse reverses this
 * and refuses a record that is cut short or contradicts itself. Write goes through a temporary
 * file and a rename, so an earlier backup stays in place until the new one is complete. Read tells
 * a missing file from an unusable one, and SetAside moves a file out of the way under a new name.
 */
#include "host/sysproxy/proxy_backup_file.h"

#include <memory>
#include <vector>

#include "base/files/plain_file.h"
#include "host/common/text_convert.h"
#include "host/os/file_system.h"
#include "host/os/system_info.h"
#include "host/os/win_error.h"
#include "host/sysproxy/proxy_text.h"

namespace vantor::sysproxy {
namespace {

// Parse compares the whole line, so a record with another number at the end is refused.
constexpr std::string_view kHeader = "vantor-sysproxy-backup 1";
constexpr std::uint64_t kMaxBackupBytes = 262144;

void item(std::string* detail, std::string_view text) {
  if (detail) AppendDetailItem(*detail, text);
}

bool parseNumber(std::string_view text, std::uint32_t* out) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; 4294967296 also has
  // ten and is refused at its last digit.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 4294967295u) return false;
  }
  *out = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

std::string LocalAppDataDir(os::Environment& env) {
  if (const auto v = env.Get("LOCALAPPDATA")) {
    // Measured in UTF-16 units, not bytes. An empty value or one over 519 units is passed over and
    // the next variable is tried.
    const std::size_t units = host::ToUtf16(*v).size();
    if (units >= 1 && units <= 519) return *v;
  }
  // A relative path is passed over, since it would depend on the current directory.
  if (const auto v = env.Get("XDG_DATA_HOME"); v && !v->empty() && v->front() == '/') return *v;
  if (const auto home = env.Get("HOME"); home && !home->empty()) return *home + "/.local/share";
  return {};
}

ProxyBackupFile::ProxyBackupFile(os::FileSystem& fs, os::Environment& env) : m_fs(fs), m_env(env) {}

std::string ProxyBackupFile::Path() const {
  const std::string folder = LocalAppDataDir(m_env);
  if (folder.empty()) return {};
  return folder + "/Vantor/sysproxy-backup.txt";
}

std::string ProxyBackupFile::Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The backslash is doubled so that a real backslash followed by 'n' is stored as two
    // backslashes and 'n', and does not come back as a line break.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool ProxyBackupFile::Unescape(std::string_view text, std::string* out) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      result.push_back(text[i]);
      continue;
    }
    // A backslash at the very end has nothing to escape and fails the text. `out` is assigned
    // after the loop, so failures leave it alone.
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '\\': result.push_back('\\'); break;
      case 'n': result.push_back('\n'); break;
      case 'r': result.push_back('\r'); break;
      default: return false;
    }
  }
  *out = std::move(result);
  return true;
}

std::string ProxyBackupFile::Format(const ProxySnapshot& s, std::int64_t port, bool pending) {
  std::string text(kHeader);
  text += "\nport=" + DecimalText(IsValidPort(port) ? static_cast<std::uint32_t>(port) : 0) + "\n";
  if (s.hasEnable) text += "enable=" + DecimalText(s.enable) + "\n";
  // A setting that is present but empty is written as "server=", while an absent one has no line,
  // so Parse can tell the two apart.
  if (s.hasServer) text += "server=" + Escape(s.server) + "\n";
  if (s.hasOverride) text += "override=" + Escape(s.override) + "\n";
  if (s.hasPac) text += "pac=" + Escape(s.pac) + "\n";
  if (s.hasConnflags) text += "connflags=" + DecimalText(s.connflags) + "\n";
  if (pending) text += "pending=1\n";
  text += "end\n";
  return text;
}

BackupParse ProxyBackupFile::Parse(std::string_view text) {
  BackupParse fail;
  std::vector<std::string> lines;
  for (std::string& line : SplitOnChar(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A write cut short by a crash can leave NUL bytes where a line begins.
    line.erase(0, line.find_first_not_of('\0'));
    // A line of NUL bytes alone was emptied by the erase, as find_first_not_of returns npos, and
    // is dropped here like a blank line.
    if (!line.empty()) lines.push_back(std::move(line));
  }
  // Header, port and "end" make the shortest record. Requiring "end" as the last line catches a
  // file whose tail was lost.
  if (lines.size() < 3 || lines.front() != kHeader || lines.back() != "end") return fail;
  BackupParse r;
  bool hasPort = false;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Split at the first '=', so a value may hold more of them: "pac=a?b=c" gives the key "pac"
    // and the value "a?b=c". Lines with an unknown key are skipped, but a line without '=' fails
    // the record.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return fail;
    const std::string_view key = std::string_view(line).substr(0, eq);
    const std::string_view value = std::string_view(line).substr(eq + 1);
    std::uint32_t number = 0;
    if (key == "port") {
      // A second port line fails the record instead of replacing the first; the settings below
      // follow the same rule.
      if (hasPort || !parseNumber(value, &number) || !IsValidPort(number)) return fail;
      hasPort = true;
      r.port = static_cast<std::int32_t>(number);
    } else if (key == "enable" || key == "connflags") {
      bool& has = key == "enable" ? r.snapshot.hasEnable : r.snapshot.hasConnflags;
      if (has || !parseNumber(value, &number)) return fail;
      has = true;
      (key == "enable" ? r.snapshot.enable : r.snapshot.connflags) = number;
    } else if (key == "server" || key == "override" || key == "pac") {
      bool& has = key == "server" ? r.snapshot.hasServer : key == "override" ? r.snapshot.hasOverride : r.snapshot.hasPac;
      std::string& field = key == "server" ? r.snapshot.server : key == "override" ? r.snapshot.override : r.snapshot.pac;
      if (has || !Unescape(value, &field)) return fail;
      has = true;
    } else if (key == "pending") {
      // Only our own mark counts; anything else says nothing about the record.
      if (value == "1") r.pending = true;
    }
  }
  if (!hasPort) return fail;
  r.ok = true;
  return r;
}

bool ProxyBackupFile::Write(const ProxySnapshot& snapshot, std::int64_t port, std::string* detail, bool pending) {
  const std::string path = Path();
  if (path.empty()) {
    item(detail, "op=backup_no_path err=0");
    return false;
  }
  // Path() ends in a folder and a file name, so rfind finds a slash and the part before it is the
  // folder.
  if (const std::uint32_t e = m_fs.CreateDirectories(path.substr(0, path.rfind('/')))) {
    item(detail, OpDetail("backup_mkdir", e));
    return false;
  }
  const std::string text = Format(snapshot, port, pending);
  // A fresh name for every write: nothing planted at a fixed name is followed or reused.
  const std::string temp = files::UniqueTempPath(path);
  std::unique_ptr<os::File> file;
  if (const std::uint32_t e = m_fs.Create(temp, true, &file)) {
    item(detail, OpDetail("backup_create", e));
    return false;
  }
  std::size_t written = 0;
  const std::uint32_t writeError = file->Write(text.data(), text.size(), &written);
  if (writeError == 0 && written == text.size()) file->Flush();
  // Closed before the file is deleted or renamed below.
  file.reset();
  // A short write counts as a failure even when the call reported no error; the detail then shows
  // error 0.
  if (writeError != 0 || written != text.size()) {
    item(detail, OpDetail("backup_write", writeError));
    m_fs.Delete(temp);
    return false;
  }
  if (const std::uint32_t e = m_fs.RenameOver(temp, path)) {
    item(detail, OpDetail("backup_rename", e));
    // The old backup is still under its own name here, so only the temporary file is removed.
    m_fs.Delete(temp);
    return false;
  }
  return true;
}

BackupRead ProxyBackupFile::Read(std::string* detail) {
  BackupRead r;
  const std::string path = Path();
  if (path.empty()) {
    item(detail, "op=backup_no_path err=0");
    r.status = BackupStatus::Unusable;
    return r;
  }
  std::unique_ptr<os::File> file;
  if (const std::uint32_t e = m_fs.OpenSharedRead(path, &file)) {
    // A missing file is an ordinary case: r goes back with its initial status and no detail item.
    if (e == os::kErrorFileNotFound || e == os::kErrorPathNotFound) return r;
    item(detail, OpDetail("backup_open", e));
    r.status = BackupStatus::Unusable;
    return r;
  }
  // Assumed unusable until the size, the read and the parse have succeeded, so the early returns
  // below need not set it.
  r.status = BackupStatus::Unusable;
  std::uint64_t size = 0;
  // The limit is checked before the buffer is allocated, so an oversized file costs no memory.
  if (file->Size(&size) != 0 || size < 1 || size > kMaxBackupBytes) {
    item(detail, "op=backup_bad_size err=0");
    return r;
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  // Fewer bytes than the size reported also fail, since the rest of the buffer would be zeros.
  if (file->ReadAt(0, text.data(), text.size(), &got) != 0 || got != text.size()) {
    item(detail, "op=backup_read err=0");
    return r;
  }
  BackupParse parsed = Parse(text);
  if (!parsed.ok) {
    item(detail, "op=backup_decode err=0");
    return r;
  }
  r.status = BackupStatus::Valid;
  r.snapshot = std::move(parsed.snapshot);
  r.port = parsed.port;
  r.pending = parsed.pending;
  return r;
}

bool ProxyBackupFile::SetAside(std::string* detail) {
  const std::string path = Path();
  // Without a folder no file can be in the way.
  if (path.empty()) return true;
  for (int k = 1; k <= 100; ++k) {
    const std::string target = path + ".damaged-" + std::to_string(k);
    // Does not replace an existing target: with ".damaged-1" taken, the file becomes ".damaged-2".
    // Errors other than "already exists" end the search, as another number would not help.
    const std::uint32_t e = m_fs.RenameNoReplace(path, target);
    if (e == 0) {
      item(detail, "backup_set_aside=" + target.substr(target.rfind('/') + 1));
      return true;
    }
    if (e != os::kErrorAlreadyExists) {
      item(detail, OpDetail("backup_set_aside", e));
      return false;
    }
  }
  item(detail, "op=backup_set_aside err=183");
  return false;
}

}  // namespace vantor::sysproxy
