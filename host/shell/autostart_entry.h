#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::os {
class AutostartFile;
}

namespace vantor::host {

enum class AutostartAction : std::uint8_t { None = 0, Write = 1, Delete = 2 };

// How a stored program path is compared with this executable: folded the
// Windows way (ASCII case, "/" as "\"), or exactly, as Linux paths are.
enum class AutostartPathRule : std::uint8_t { Folded, Exact };

// Starts this copy of the program at logon, hidden in the tray. Every call
// reads the entry afresh; nothing is thrown or logged. Platform thread.
class AutostartEntry final {
 public:
  AutostartEntry(std::shared_ptr<os::AutostartFile> file, std::string exePath,
                 AutostartPathRule rule = AutostartPathRule::Exact);

  // The entry exists and names this program.
  bool IsEnabled() const;
  // Makes the entry match `on`; true when it now does.
  bool Set(bool on) const;
  bool ReadRunValue(std::string* text) const;

  // `"<exe path>" --tray`; empty for an empty path.
  static std::string StartCommand(std::string_view exePath);
  // The program path of a command line.
  static std::string ProgramOf(std::string_view command);
  // Whether the command's program is `exePath` under `rule`.
  static bool NamesProgram(std::string_view command, std::string_view exePath, AutostartPathRule rule);
  // The change that makes an entry (`value`, absent when null) match `on`.
  static AutostartAction Plan(bool on, const std::string* value, std::string_view exePath);

 private:
  std::shared_ptr<os::AutostartFile> m_file;
  std::string m_exePath;
  AutostartPathRule m_rule;
};

}  // namespace vantor::host
