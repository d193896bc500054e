/*
 * Builds the text report a user can hand over when something fails: environment facts, the last
 * start's warnings and the ends of the log files. DiagnosticsBundle gathers the inputs from the
 * host services, and DiagnosticsText lays them out without touching the system. Log text travels
 * as a FileTail, whose lead holds the bytes before the shown part; they are never shown as such
 * but let the masker see a key that stands before the cut. Each file is read and trimmed before
 * the next is opened.
 */
#include "host/channel/diagnostics_bundle.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/text/log_secret_masker.h"
#include "host/channel/channel_module.h"
#include "host/channel/method_runners.h"
#include "host/fastmode/fast_mode_files.h"
#include "host/os/file_system.h"

namespace vantor::host {

namespace {

constexpr std::string_view kKernelLogName = "orvo-core.log";
constexpr std::string_view kHelperLogName = "helper.log";

// The last kLineLeadBytes of `before`, from a line's start when one is in reach.
std::string contextOf(std::string before) {
  if (before.size() <= kLineLeadBytes) return before;
  // With a limit of 5, the 7 bytes "ab\ncdef" are cut at 2, the line feed is found there and
  // "cdef" stays. If the only line feed in reach is the last byte, starting after it would leave
  // nothing, so the cut itself is used.
  const std::size_t cut = before.size() - kLineLeadBytes;
  const std::size_t lf = before.find('\n', cut);
  return before.substr(lf == std::string::npos || lf + 1 == before.size() ? cut : lf + 1);
}

// Keeps only the raw bytes of the last `n` lines, so that at most one file's
// read stays in memory while the bundle is built; the lines before them stay
// as context.
void keepLastLines(FileTail& tail, std::size_t n) {
  std::string& text = tail.text;
  std::size_t end = text.size();
  // A final line feed ends the last line and does not begin another, so it is left out of the
  // count.
  if (end > 0 && text[end - 1] == '\n') --end;
  std::size_t start = end;
  for (std::size_t found = 0; found < n; ++found) {
    // Steps back one line feed per wanted line. For n = 2 and "a\nb\nc\n" it finds 3, then 1, so
    // "a\n" joins the lead and "b\nc\n" stays. With n lines or fewer it runs out first and returns
    // with the tail unchanged, so a second call does no harm.
    const std::size_t lf = start == 0 ? std::string::npos : text.rfind('\n', start - 1);
    if (lf == std::string::npos) return;
    start = lf;
  }
  // The cut lines are appended to the old lead before they are erased, which keeps lead and text
  // adjoining as they do in the file.
  tail.lead = contextOf(tail.lead + text.substr(0, start + 1));
  text.erase(0, start + 1);
}

// Only an empty file is called empty: one holding a bare line feed shows
// that empty line. The shown lines are masked together with what comes
// before them (the lines past the limit, the bytes before the cut), so a key
// there still hides its value here, and then cut out again: masking keeps
// every line feed. A first line cut at a byte offset is cut again at its
// masked form.
std::string shownTail(const FileTail& tail) {
  if (tail.text.empty()) return "(文件是空的)";
  // Works on a copy because the caller's tail is const. Trimming again covers callers that pass an
  // untrimmed tail.
  FileTail kept = tail;
  keepLastLines(kept, kLogTailLines);
  const std::string lines = LastLines(kept.text, kLogTailLines);
  const std::string& context = kept.lead;
  if (context.empty()) return LogSecretMasker::mask(lines);
  const std::string masked = LogSecretMasker::mask(context + lines);
  std::size_t start = 0;
  // Byte offsets shift when masking changes lengths, but line numbers do not. Passing as many line
  // feeds as the context holds puts start at the line where the shown part begins.
  for (std::size_t lfs = std::count(context.begin(), context.end(), '\n'); lfs > 0; --lfs) {
    const std::size_t lf = masked.find('\n', start);
    // Should the masked text have fewer line feeds than the context, the place is lost; the shown
    // lines are then masked alone.
    if (lf == std::string::npos) return LogSecretMasker::mask(lines);
    start = lf + 1;
  }
  // The context ended with a whole line, so start is exactly the first shown line.
  if (context.back() == '\n') return masked.substr(start);
  const std::size_t firstEnd = std::min(lines.find('\n'), lines.size());
  const std::size_t maskedFirstEnd = std::min(masked.find('\n', start), masked.size());
  // The first shown line began inside a line, so only that many bytes from the end of its masked
  // form are kept. If the piece had 8 bytes and the masked line has 20, start moves on by 12. The
  // loop after this passes UTF-8 continuation bytes, so the text does not begin in the middle of a
  // character.
  if (maskedFirstEnd - start > firstEnd) start = maskedFirstEnd - firstEnd;
  while (start < maskedFirstEnd && (static_cast<unsigned char>(masked[start]) & 0xC0) == 0x80) ++start;
  return masked.substr(start);
}

std::string joinPath(std::string_view folder, char separator, std::string_view name) {
  return std::string(folder) + separator + std::string(name);
}

}  // namespace

FileTail ReadFileTail(os::FileSystem& files, const std::string& path, std::size_t maxBytes) {
  FileTail tail;
  std::unique_ptr<os::File> file;
  if (const std::uint32_t error = files.OpenSharedRead(path, &file); error != 0 || !file) {
    // An open that reports no error but gives no file is recorded as 2, which the report sections
    // treat as a missing file.
    tail.error = error != 0 ? error : 2;
    return tail;
  }
  std::uint64_t size = 0;
  if (const std::uint32_t error = file->Size(&size); error != 0) {
    tail.error = error;
    return tail;
  }
  // A file of 10 bytes with maxBytes 4 is read from offset 6; one that fits is read from 0 and
  // needs no lead.
  const std::uint64_t offset = size > maxBytes ? size - maxBytes : 0;
  std::string bytes(static_cast<std::size_t>(size - offset), '\0');
  std::size_t got = 0;
  if (!bytes.empty()) {
    if (const std::uint32_t error = file->ReadAt(offset, bytes.data(), bytes.size(), &got); error != 0) {
      tail.error = error;
      return tail;
    }
  }
  // The read may return fewer bytes than asked, for instance when the log shrank after Size; the
  // zero filling must not reach the report.
  bytes.resize(got);
  if (offset > 0 && !bytes.empty()) {
    const std::uint64_t leadStart = offset > kLineLeadBytes ? offset - kLineLeadBytes : 0;
    std::string lead(static_cast<std::size_t>(offset - leadStart), '\0');
    std::size_t leadGot = 0;
    // The lead is used only when read in full, because a short one would not adjoin the text that
    // follows it.
    if (file->ReadAt(leadStart, lead.data(), lead.size(), &leadGot) == 0 && leadGot == lead.size()) {
      // A lead from offset 0 begins with a whole line and is kept entire. Otherwise its first line
      // is probably cut, so it is dropped up to the first line feed; without one the whole lead
      // stays.
      const std::size_t lf = leadStart == 0 ? std::string::npos : lead.find('\n');
      tail.lead = lf == std::string::npos ? std::move(lead) : lead.substr(lf + 1);
    } else {
      // Without its beginning a cut line could show a value without its key.
      const std::size_t lf = bytes.find('\n');
      bytes.erase(0, lf == std::string::npos ? bytes.size() : lf + 1);
    }
  }
  tail.ok = true;
  tail.text = std::move(bytes);
  return tail;
}

// Returns the last n lines joined by single line feeds, without CRs before them and without a
// final line feed. "a\r\nb\n" gives "a\nb" for n = 5 and "b" for n = 1.
std::string LastLines(std::string_view text, std::size_t n) {
  if (n == 0 || text.empty()) return {};
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Past a final line feed this equals the size and ends the loop, so no empty extra line is
    // added.
    at = lf + 1;
  }
  const std::size_t first = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string ProgramDataFolder(const std::optional<std::string>& variable, std::string_view fallback) {
  // A variable that is set but empty counts as unset; otherwise the path would start at the root.
  return variable && !variable->empty() ? *variable : std::string(fallback);
}

std::string HelperLogFolder(std::string_view programData, char separator) {
  std::string folder(programData);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  // With trailing separators gone, "/var/lib/" and "/var/lib" both give "/var/lib/Vantor/logs".
  return folder + separator + "Vantor" + separator + "logs";
}

std::string AppDataFolder(const std::optional<std::string>& localAppData, const std::optional<std::string>& temp,
                          std::string_view fallback, char separator) {
  std::string base;
  // The first value that is set and not empty wins: the local data folder, then the temporary
  // folder, then the fallback.
  if (localAppData && !localAppData->empty()) {
    base = *localAppData;
  } else if (temp && !temp->empty()) {
    base = *temp;
  } else {
    base = std::string(fallback);
  }
  return base + separator + "Vantor";
}

// A failed query becomes a line with its error code, so one missing file does not stop the report.
std::string FilePresenceLine(os::FileSystem& files, const std::string& path) {
  os::FileAttributes attributes;
  if (const std::uint32_t error = files.Attributes(path, &attributes); error != 0) {
    return "  ✗ " + path + "  取不到(错误码 " + std::to_string(error) + ")\n";
  }
  return "  ✓ " + path + "  " + std::to_string(attributes.size) + " 字节\n";
}

std::string LogTailSection(std::string_view title, std::string_view folder, const FileTail& tail) {
  std::string out = "==== " + std::string(title) + " ====\n";
  const std::string dir(folder);
  // Tells the failures apart because the user must act differently on them: 5 is refused access
  // and comes with the commands to lift it, 2 and 3 mean the log does not exist yet, and other
  // codes are printed as they are.
  if (tail.ok) {
    out += shownTail(tail) + "\n";
  } else if (tail.error == 5) {
    out += "读不到(系统拒绝访问)。\n";
    out += "这台机器上的日志目录只放行了管理员和系统账号,而本程序是普通权限运行的。\n";
    out += "修法二选一:\n";
    out += "  1) 用【管理员】身份的 PowerShell 跑一句:\n";
    out += "     icacls \"" + dir + "\" /grant \"*S-1-5-4:(OI)(CI)(RX)\"\n";
    out += "  2) 或者用管理员身份重新运行一次安装程序(它会把权限设对)。\n";
    out += "在那之前,可以用管理员身份的资源管理器直接打开这个目录查看:\n";
    out += "  " + dir + "\n";
  } else if (tail.error == 2 || tail.error == 3) {
    out += "还没有这个文件(多半是后台小助手/内核从来没跑起来过)。\n目录:" + dir + "\n";
  } else {
    out += "读不到(系统错误码 " + std::to_string(tail.error) + ")。\n目录:" + dir + "\n";
  }
  return out;
}

std::string QuickCoreLogSection(std::string_view path, const FileTail& tail) {
  // Unlike LogTailSection, a missing file leaves the section out altogether. Other errors are
  // still reported, since then the log may well exist.
  if (path.empty() || (!tail.ok && (tail.error == 2 || tail.error == 3))) return {};
  std::string out = "\n==== 快速模式的内核 core.log ====\n文件:" + std::string(path) + "\n";
  if (tail.ok) {
    out += shownTail(tail) + "\n";
  } else {
    out += "读不到(系统错误码 " + std::to_string(tail.error) + ")。\n";
  }
  return out;
}

std::string EnvironmentReport(const EnvironmentFacts& facts) {
  std::string out;
  out += "系统        : " + facts.system.product + " " + facts.system.version + " (内部版本 " + facts.system.build + ")\n";
  out += "App 版本    : " + facts.version.name + " (" + std::to_string(facts.version.code) + ")\n";
  out += "程序位置    : " + facts.programPath + "\n";
  out += std::string("运行权限    : ") + (facts.elevated ? "管理员(已提权)" : "普通用户(没有提权,这是正常的)") + "\n";
  out += "日志目录    : " + facts.logFolder + "\n";
  out += "App 数据目录: " + facts.appDataFolder + "\n";
  out += "\n[日志文件在不在]\n";
  out += facts.kernelLogPresence;
  out += facts.helperLogPresence;
  return out;
}

std::string DiagnosticsText(const DiagnosticsInputs& inputs) {
  const std::string report = EnvironmentReport(inputs.environment);
  const std::string& folder = inputs.environment.logFolder;
  const std::string& family = inputs.environment.system.family;
  std::string out = "==== 装机环境体检(" + (family.empty() ? std::string("未知") : family) + ")====\n";
  out += report;
  if (!report.empty() && report.back() != '\n') out += '\n';
  out += '\n';
  if (!inputs.warnings.empty()) {
    // The warnings do not pass through shownTail, so they are masked here before they enter the
    // report.
    out += "==== 最近一次连接的配置告警 ====\n" + LogSecretMasker::mask(inputs.warnings) + "\n\n";
  }
  out += LogTailSection("内核 orvo-core.log", folder, inputs.kernelTail);
  out += '\n';
  out += LogTailSection("后台小助手 helper.log", folder, inputs.helperTail);
  out += QuickCoreLogSection(inputs.quickLogPath, inputs.quickTail);
  return out;
}

std::string DiagnosticsBundle(ChannelModule& module) {
  const os::HostServices& services = module.deps().services;
  // Nothing can be read without a file system, so the result is empty. The other services are
  // optional and leave their facts at the defaults or fallbacks.
  if (!services.fileSystem) return {};
  os::FileSystem& files = *services.fileSystem;
  constexpr char kSeparator = '/';

  DiagnosticsInputs inputs;
  EnvironmentFacts& env = inputs.environment;
  const std::optional<std::string> programData =
      services.knownFolders ? services.knownFolders->ProgramData() : std::nullopt;
  env.logFolder = HelperLogFolder(ProgramDataFolder(programData, "/var/lib"), kSeparator);
  const std::string kernelLog = joinPath(env.logFolder, kSeparator, kKernelLogName);
  const std::string helperLog = joinPath(env.logFolder, kSeparator, kHelperLogName);
  inputs.kernelTail = ReadFileTail(files, kernelLog, kLogTailBytes);
  // Trimmed before the next read, so the full bytes of two logs are not held together.
  keepLastLines(inputs.kernelTail, kLogTailLines);
  inputs.helperTail = ReadFileTail(files, helperLog, kLogTailBytes);
  keepLastLines(inputs.helperTail, kLogTailLines);
  inputs.warnings = module.LastStartWarnings();

  if (services.selfInfo) {
    env.system = services.selfInfo->SystemVersion();
    env.programPath = services.selfInfo->ExecutablePath().value_or("");
    env.elevated = services.selfInfo->IsElevated();
  }
  env.version = AppVersionRecord();
  std::optional<std::string> temp;
  if (services.environment) {
    temp = services.environment->Get("TEMP");
    // TMPDIR is asked only when TEMP is missing or empty; AppDataFolder in turn uses either only
    // without a local data folder.
    if (!temp || temp->empty()) temp = services.environment->Get("TMPDIR");
  }
  env.appDataFolder = AppDataFolder(services.knownFolders ? services.knownFolders->LocalAppData() : std::nullopt,
                                    temp, "/tmp", kSeparator);
  env.kernelLogPresence = FilePresenceLine(files, kernelLog);
  env.helperLogPresence = FilePresenceLine(files, helperLog);

  // Without an environment service the path stays empty, which skips the read below and makes
  // QuickCoreLogSection return nothing.
  inputs.quickLogPath = services.environment ? fastmode::FastModePaths::CoreLogFile(*services.environment) : "";
  if (!inputs.quickLogPath.empty()) {
    inputs.quickTail = ReadFileTail(files, inputs.quickLogPath, kLogTailBytes);
    keepLastLines(inputs.quickTail, kLogTailLines);
  }
  return DiagnosticsText(inputs);
}

}  // namespace vantor::host
