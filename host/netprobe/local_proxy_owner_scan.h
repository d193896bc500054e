#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::os {
class InternetOptions;
class KnownFolders;
class ProcessList;
class Registry;
class SelfInfo;
}  // namespace vantor::os

namespace vantor::netprobe {

// The part of the user's proxy settings the probes judge.
struct SystemProxyView {
  bool enabled = false;
  std::string server;
  std::string pac;
  std::vector<std::int32_t> ownPorts;

  bool operator==(const SystemProxyView&) const = default;

  // An enabled all-loopback server that is not on one own port, or a PAC URL
  // on a loopback host (whatever its port). Pure.
  bool PointsAtForeignLocalProxy() const;
};

struct RunningProcess {
  std::string name;
  std::string imagePath;
  std::string parentName;

  bool operator==(const RunningProcess&) const = default;
};

// Where the program is installed and the file names it runs under.
struct OwnProgramSet {
  std::vector<std::string> installDirs;
  std::vector<std::string> programNames{"Vantor.exe", "VantorHelper.exe"};
  std::vector<std::string> kernelNames{"vantor-core.exe", "orvo-core.exe"};

  bool operator==(const OwnProgramSet&) const = default;
};

// One row of the table of other proxy and VPN programs: `exact` rows match
// the whole normalised name, the others anywhere in it.
struct KnownProxyProgram {
  std::string_view needle;
  std::string_view displayName;
  bool exact = false;
};

// In its order; the first matching row wins. Data, not logic.
extern const KnownProxyProgram kKnownProxyPrograms[53];

// Which other proxy or VPN programs run here and whether the system proxy
// points at a loopback proxy that is not ours: one "process:" line per
// process of interest, "pac:" and "sysproxy:" lines, and a last "verdict:"
// line. Never fails (facts that cannot be read are left out); keeps no
// state; any thread, several at once.
namespace LocalProxyOwnerScan {
std::vector<std::string> Run(const std::vector<std::int32_t>& ownPorts, os::Registry& registry,
                             os::InternetOptions& options, os::ProcessList& processes, os::SelfInfo& self,
                             os::KnownFolders& folders);
// The lines for facts already gathered.
std::vector<std::string> Lines(const SystemProxyView& view, const std::vector<RunningProcess>& processes,
                               const OwnProgramSet& own);

// The file name after the last "\" or "/", A-Z lowered, without a final
// ".exe" unless that is all of it.
std::string NormalizeName(std::string_view name);
// "/" as "\", A-Z lowered, no trailing "\".
std::string NormalizePath(std::string_view path);
// Strictly below one of the directories (not the directory itself).
bool IsUnderAnyDirectory(std::string_view path, const std::vector<std::string>& dirs);
bool IsKernelName(std::string_view normalizedName);
bool IsOwnProcess(const RunningProcess& process, const OwnProgramSet& own);
// The display name of the first matching row; empty when none matches.
std::string LookupKnownProgram(std::string_view normalizedName);
// The client whose folder or parent runs a kernel under our file names.
std::string SiblingClientOf(const RunningProcess& process);
// Empty for own processes and unknown names; `unknownKernel` tells a
// foreign kernel of our name whose owner is unknown.
std::string OwnerOf(const RunningProcess& process, const OwnProgramSet& own, bool* unknownKernel);

// The host executable's folder, then <ProgramData>/Vantor/bin; what cannot
// be read is left out.
std::vector<std::string> OwnInstallDirs(os::SelfInfo& self, os::KnownFolders& folders);
// The running processes with their parents' names; image paths only for
// names worth one. Empty when the list cannot be read.
std::vector<RunningProcess> ListProcesses(os::ProcessList& processes);
}  // namespace LocalProxyOwnerScan

}  // namespace vantor::netprobe
