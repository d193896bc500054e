/*
 * Reports which other proxy programs are running and whether the system proxy points at a local
 * port that is not ours, as text lines that end with a verdict. Run gathers the proxy settings,
 * our install folders and the process list; Lines then judges them without asking the system
 * again. For each process OwnerOf first rules out our own, then settles kernel names by path and
 * parent and looks up the others in the table. Names are compared in the form NormalizeName gives,
 * so table needles must be lower case and without ".exe".
 */
#include "host/netprobe/local_proxy_owner_scan.h"

#include <algorithm>
#include <map>

#include "host/netprobe/adapter_rules.h"
#include "host/os/process_list.h"
#include "host/os/system_info.h"
#include "host/sysproxy/proxy_settings.h"
#include "host/sysproxy/proxy_text.h"

namespace vantor::netprobe {

// The first row that hits wins, so a longer name must stand before a shorter one it contains:
// "clash-verge" before "clash", "qv2ray" before "v2ray". Rows with true match the whole name only,
// which keeps short or common words from hitting inside other names.
const KnownProxyProgram kKnownProxyPrograms[53] = {
    {"pellamorhelper", "Pellamor", false},
    {"pellamor", "Pellamor", false},
    {"quillethelper", "Quillet", false},
    {"quillet", "Quillet", false},
    {"clash-verge", "Clash Verge", false},
    {"verge-mihomo", "Clash Verge", false},
    {"verge-service", "Clash Verge", false},
    {"flclash", "FlClash", false},
    {"nyanpasu", "Clash Nyanpasu", false},
    {"mihomo-party", "Mihomo Party", false},
    {"mihomo party", "Mihomo Party", false},
    {"clash party", "Clash Party", false},
    {"sparkle", "Sparkle", true},
    {"sparkle-service", "Sparkle", false},
    {"sparkle-run", "Sparkle", false},
    {"clash for windows", "Clash for Windows", false},
    {"clashn", "clashN", false},
    {"clash-meta", "Clash Meta", false},
    {"clash-core", "Clash", false},
    {"clash", "Clash", false},
    {"mihomo", "Mihomo", false},
    {"sing-box", "sing-box", false},
    {"singbox", "sing-box", false},
    {"hiddify", "Hiddify", false},
    {"nekoray", "NekoRay", false},
    {"nekobox", "NekoBox", false},
    {"throne", "Throne", true},
    {"thronecore", "Throne", false},
    {"karing", "Karing", false},
    {"v2rayn", "v2rayN", false},
    {"qv2ray", "Qv2ray", false},
    {"v2ray", "V2Ray", false},
    {"xray", "Xray", true},
    {"xray-core", "Xray", false},
    {"wireguard", "WireGuard", false},
    {"openvpn", "OpenVPN", false},
    {"ovpnagent", "OpenVPN", false},
    {"ovpnconnector", "OpenVPN", false},
    {"astrill", "Astrill", false},
    {"asproxy", "Astrill", true},
    {"letspro", "LetsVPN", true},
    {"letsvpn", "LetsVPN", false},
    {"atrustagent", "aTrust", false},
    {"atrusttray", "aTrust", false},
    {"atrustxtunnel", "aTrust", false},
    {"easyconnect", "EasyConnect", false},
    {"sangforcsclient", "EasyConnect", false},
    {"sangforpromote", "EasyConnect", false},
    {"ecagent", "EasyConnect", true},
    {"devicespace", "OPPO", true},
    {"netch", "Netch", true},
    {"shadowsocks", "Shadowsocks", false},
    {"trojan-go", "Trojan-Go", false},
};

namespace {

// The normalised forms of the fixed names of OwnProgramSet.
constexpr std::string_view kOwnProgramNorms[] = {"vantor", "vantorhelper"};
// Such a name alone does not prove the process is ours: IsOwnProcess also wants the folder or the
// parent to fit, and OwnerOf may give the kernel to another client.
constexpr std::string_view kKernelNorms[] = {"vantor-core", "orvo-core"};

// Only ListProcesses uses this, to choose whose path to fetch; ownership itself is decided from
// OwnProgramSet.
bool isOwnProgramName(std::string_view normalized) {
  return std::find(std::begin(kOwnProgramNorms), std::end(kOwnProgramNorms), normalized) != std::end(kOwnProgramNorms);
}

// The listed names are normalised here on each comparison, but `normalized` must already be in
// that form.
bool anyNormalizedEquals(const std::vector<std::string>& names, std::string_view normalized) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return LocalProxyOwnerScan::NormalizeName(n) == normalized; });
}

std::string_view afterLastSeparator(std::string_view text) {
  const std::size_t cut = text.find_last_of("\\/");
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

}  // namespace

bool SystemProxyView::PointsAtForeignLocalProxy() const {
  sysproxy::ProxySnapshot snapshot;
  snapshot.hasEnable = true;
  snapshot.enable = enabled ? 1 : 0;
  // The view has no flags for missing values, so an empty server or PAC text counts as not set.
  snapshot.hasServer = !server.empty();
  snapshot.server = server;
  snapshot.hasPac = !pac.empty();
  snapshot.pac = pac;
  return sysproxy::ProxySnapshot::PointsAtForeignLocalProxy(snapshot, ownPorts);
}

namespace LocalProxyOwnerScan {

std::string NormalizeName(std::string_view name) {
  std::string n = AsciiLower(afterLastSeparator(name));
  // "C:\Apps\Xray.EXE" becomes "xray". A name that is just ".exe" stays whole, so the cut cannot
  // leave an empty name.
  if (n.size() > 4 && n.ends_with(".exe")) n.resize(n.size() - 4);
  return n;
}

// "C:/Apps/Vantor/" and "c:\apps\vantor" come out the same. A bare root "/" becomes empty, which
// IsUnderAnyDirectory never accepts as a folder.
std::string NormalizePath(std::string_view path) {
  std::string p = AsciiLower(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  while (!p.empty() && p.back() == '\\') p.pop_back();
  return p;
}

bool IsUnderAnyDirectory(std::string_view path, const std::vector<std::string>& dirs) {
  const std::string p = NormalizePath(path);
  if (p.empty()) return false;
  return std::any_of(dirs.begin(), dirs.end(), [&](const std::string& dir) {
    const std::string d = NormalizePath(dir);
    // The separator check keeps "c:\apps\vantor2\x" from counting as under "c:\apps\vantor". The 2
    // stands for that separator and at least one character after it, so the folder itself is not
    // under itself and the index stays in range.
    return !d.empty() && p.size() >= d.size() + 2 && p.starts_with(d) && p[d.size()] == '\\';
  });
}

bool IsKernelName(std::string_view normalizedName) {
  return std::find(std::begin(kKernelNorms), std::end(kKernelNorms), normalizedName) != std::end(kKernelNorms);
}

bool IsOwnProcess(const RunningProcess& process, const OwnProgramSet& own) {
  const std::string name = NormalizeName(process.name);
  if (name.empty()) return false;
  // A known path decides: our file names elsewhere belong to someone else.
  // The folder alone is not enough, since it may be shared (a client
  // installed in /usr/bin): only our programs and kernels in it are ours.
  if (!process.imagePath.empty()) {
    return IsUnderAnyDirectory(process.imagePath, own.installDirs) &&
           (anyNormalizedEquals(own.programNames, name) || anyNormalizedEquals(own.kernelNames, name));
  }
  if (anyNormalizedEquals(own.programNames, name)) return true;
  // Without a path a kernel name is ours only if its parent is one of our programs; with an
  // unknown parent it is not claimed.
  if (anyNormalizedEquals(own.kernelNames, name)) {
    return anyNormalizedEquals(own.programNames, NormalizeName(process.parentName));
  }
  return false;
}

std::string LookupKnownProgram(std::string_view normalizedName) {
  for (const KnownProxyProgram& row : kKnownProxyPrograms) {
    // "xray-core" misses the exact "xray" row and is found by its own row further down.
    const bool hit = row.exact ? normalizedName == row.needle : normalizedName.find(row.needle) != std::string_view::npos;
    if (hit) return std::string(row.displayName);
  }
  return {};
}

// Path and parent name are searched together, so a kernel is recognised by its client's folder
// even when the parent has already gone.
std::string SiblingClientOf(const RunningProcess& process) {
  const std::string text = NormalizePath(process.imagePath) + "|" + NormalizeName(process.parentName);
  if (text.find("pellamor") != std::string::npos) return "Pellamor";
  if (text.find("quillet") != std::string::npos) return "Quillet";
  return {};
}

// There are three outcomes: a name is the owner; an empty result with the flag false means nothing
// to report; an empty result with the flag true is a kernel whose client is not known. The flag is
// written on every call, so the pointer must not be null.
std::string OwnerOf(const RunningProcess& process, const OwnProgramSet& own, bool* unknownKernel) {
  *unknownKernel = false;
  if (IsOwnProcess(process, own)) return {};
  const std::string name = NormalizeName(process.name);
  if (name.empty()) return {};
  if (!IsKernelName(name)) return LookupKnownProgram(name);
  std::string sibling = SiblingClientOf(process);
  *unknownKernel = sibling.empty();
  return sibling;
}

std::vector<std::string> Lines(const SystemProxyView& view, const std::vector<RunningProcess>& processes,
                               const OwnProgramSet& own) {
  std::vector<std::string> lines;
  std::vector<std::string> verdicts;
  for (const RunningProcess& p : processes) {
    bool unknownKernel = false;
    const std::string owner = OwnerOf(p, own, &unknownKernel);
    if (owner.empty() && !unknownKernel) continue;
    std::string line = "process:" + p.name;
    if (IsKernelName(NormalizeName(p.name))) {
      // A kernel line also shows what the decision rested on, for example "process:vantor-core
      // (parent=?, path unknown) -> ?".
      line += " (parent=" + (p.parentName.empty() ? std::string("?") : p.parentName);
      if (p.imagePath.empty()) line += ", path unknown";
      line += ")";
    }
    line += " -> " + (owner.empty() ? std::string("?") : owner);
    lines.push_back(std::move(line));
    // Each owner enters the verdict once, in the order first seen. An unknown kernel gets its line
    // above but no verdict.
    if (!owner.empty() && std::find(verdicts.begin(), verdicts.end(), owner) == verdicts.end()) {
      verdicts.push_back(owner);
    }
  }
  const bool foreignProxy = view.PointsAtForeignLocalProxy();
  if (foreignProxy) {
    // PAC and server are tested separately, because the foreign proxy may be set through only one
    // of them.
    if (!view.pac.empty() && sysproxy::ProxyServerText::PacOnLoopback(view.pac)) lines.push_back("pac:" + view.pac);
    if (view.enabled && !view.server.empty() && sysproxy::ProxyServerText::AllLoopback(view.server)) {
      lines.push_back("sysproxy:" + view.server);
    }
  }
  // This stands in only when no process gave a name. An unknown kernel without a foreign local
  // proxy therefore still ends in "verdict:none".
  if (verdicts.empty() && foreignProxy) verdicts.push_back("unknown-local-proxy");
  std::string verdict = "verdict:";
  if (verdicts.empty()) verdict += "none";
  for (std::size_t i = 0; i < verdicts.size(); ++i) verdict += (i ? "," : "") + verdicts[i];
  lines.push_back(std::move(verdict));
  return lines;
}

std::vector<std::string> OwnInstallDirs(os::SelfInfo& self, os::KnownFolders& folders) {
  std::vector<std::string> dirs;
  if (const std::optional<std::string> exe = self.ExecutablePath()) {
    const std::size_t cut = exe->find_last_of("\\/");
    // An executable directly under the root adds an empty entry, which IsUnderAnyDirectory skips.
    if (cut != std::string::npos) dirs.push_back(exe->substr(0, cut));
  }
  if (const std::optional<std::string> data = folders.ProgramData(); data && !data->empty()) {
    dirs.push_back(*data + "/Vantor/bin");
  }
  return dirs;
}

std::vector<RunningProcess> ListProcesses(os::ProcessList& list) {
  std::vector<os::ProcessEntry> entries;
  // A failed snapshot counts as no processes, so Lines can still report on the proxy settings.
  if (list.Snapshot(&entries) != 0) return {};
  // This must happen before the map is filled: the map holds pointers to names inside `entries`,
  // and erasing later would move or destroy them.
  std::erase_if(entries, [](const os::ProcessEntry& e) { return e.name.empty(); });
  std::map<std::uint32_t, const std::string*> names;
  for (const os::ProcessEntry& e : entries) names.emplace(e.pid, &e.name);
  std::vector<RunningProcess> out;
  out.reserve(entries.size());
  for (const os::ProcessEntry& e : entries) {
    RunningProcess p;
    p.name = e.name;
    // A process without a parent, or listed as its own, gets no parent name; nor does one whose
    // parent is not in the snapshot.
    if (e.parentPid != 0 && e.parentPid != e.pid) {
      if (const auto it = names.find(e.parentPid); it != names.end()) p.parentName = *it->second;
    }
    const std::string n = NormalizeName(e.name);
    // Paths are fetched only where they can change the result. For the other names OwnerOf returns
    // no owner with or without a path.
    const bool worthPath = !n.empty() && (IsKernelName(n) || isOwnProgramName(n) || !LookupKnownProgram(n).empty());
    // After a failure the path must be empty, so that IsOwnProcess falls back to names and the
    // parent instead of judging by leftover text.
    if (worthPath && list.ImagePath(e.pid, &p.imagePath) != 0) p.imagePath.clear();
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> Run(const std::vector<std::int32_t>& ownPorts, os::Registry& registry,
                             os::InternetOptions& options, os::ProcessList& processes, os::SelfInfo& self,
                             os::KnownFolders& folders) {
  SystemProxyView view;
  sysproxy::ProxySnapshot snapshot;
  // If the settings cannot be read, the view keeps its initial values and the process scan still
  // runs.
  if (sysproxy::ProxySnapshot::TryRead(registry, options, &snapshot)) {
    view.enabled = snapshot.Enabled();
    if (snapshot.hasServer) view.server = snapshot.server;
    if (snapshot.hasPac) view.pac = snapshot.pac;
  }
  view.ownPorts = ownPorts;
  OwnProgramSet own;
  // Only the folders are set here; the program and kernel names stay as OwnProgramSet initialises
  // them.
  own.installDirs = OwnInstallDirs(self, folders);
  return Lines(view, ListProcesses(processes), own);
}

}  // namespace LocalProxyOwnerScan

}  // namespace vantor::netprobe
