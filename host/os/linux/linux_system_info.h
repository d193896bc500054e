#pragma once

#include <memory>
#include <string>

#include "host/os/system_info.h"

namespace vantor::os {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> Get(std::string_view name) override;
};

// LocalAppData is $LOCALAPPDATA when set, else the XDG data folder;
// ProgramData is $PROGRAMDATA when set, else /var/lib; Downloads is
// $XDG_DOWNLOAD_DIR when set, else the desktop's download folder from
// user-dirs.dirs, else ~/Downloads.
class XdgKnownFolders final : public KnownFolders {
 public:
  explicit XdgKnownFolders(std::shared_ptr<Environment> env);
  std::optional<std::string> LocalAppData() override;
  std::optional<std::string> ProgramData() override;
  std::optional<std::string> Downloads() override;

 private:
  std::optional<std::string> home();
  std::optional<std::string> userDirsDownload(const std::optional<std::string>& home);
  std::shared_ptr<Environment> m_env;
};

class LinuxSelfInfo final : public SelfInfo {
 public:
  explicit LinuxSelfInfo(std::string osReleasePath = "/etc/os-release");
  std::optional<std::string> ExecutablePath() override;
  std::optional<std::string> UserName() override;
  bool IsElevated() override;
  // NAME, VERSION_ID and BUILD_ID of os-release; the kernel release stands
  // in for a missing build.
  OsVersion SystemVersion() override;

 private:
  std::string m_osReleasePath;
};

}  // namespace vantor::os
