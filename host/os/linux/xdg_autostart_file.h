#pragma once

#include "host/os/autostart_file.h"

namespace vantor::os {

// "vantor.desktop" in the given autostart folder ($XDG_CONFIG_HOME/autostart).
// Exec holds the quoted program and its arguments, escaped as the Desktop
// Entry rules require; a file without a readable Exec in its [Desktop Entry]
// group reads as no command.
class XdgAutostartFile final : public AutostartFile {
 public:
  explicit XdgAutostartFile(std::string folder);

  bool Read(std::string* command) override;
  std::uint32_t Write(std::string_view program, std::string_view arguments) override;
  std::uint32_t Remove() override;

  const std::string& path() const { return m_path; }

  // The Exec value (before the file's own escaping) for a quoted program and
  // its arguments, and back; exposed for tests.
  static std::string EncodeExec(std::string_view program, std::string_view arguments);
  static bool DecodeExec(std::string_view exec, std::string* command);

 private:
  std::string m_folder;
  std::string m_path;
};

}  // namespace vantor::os
