#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/sysproxy/proxy_settings.h"

namespace vantor::os {
class Environment;
class FileSystem;
}  // namespace vantor::os

namespace vantor::sysproxy {

// $LOCALAPPDATA when set and 1 to 519 characters long, else the XDG data
// folder; empty when neither is known.
std::string LocalAppDataDir(os::Environment& env);

enum class BackupStatus : int { Absent = 0, Unusable = 1, Valid = 2 };

// `pending`: a change of the proxy (an apply or a restore) began from this
// record and has not finished; until it does, the live values may be half
// written and the record is the user's setting.
struct BackupRead {
  BackupStatus status = BackupStatus::Absent;
  ProxySnapshot snapshot;
  std::int32_t port = 0;
  bool pending = false;
};

struct BackupParse {
  bool ok = false;
  ProxySnapshot snapshot;
  std::int32_t port = 0;
  bool pending = false;
};

// The user's proxy state saved before the first apply: "sysproxy-backup.txt"
// in the folder "Vantor" of the local application data folder. It holds the
// user's proxy and PAC addresses, so it is readable by its owner only.
class ProxyBackupFile final {
 public:
  ProxyBackupFile(os::FileSystem& fs, os::Environment& env);

  // Empty when there is no folder.
  std::string Path() const;
  bool Write(const ProxySnapshot& snapshot, std::int64_t port, std::string* detail, bool pending = false);
  BackupRead Read(std::string* detail);
  // Moves a damaged file out of the way under a new name beside it
  // ("<file>.damaged-<n>"), never over another file; it may still name the user's
  // proxy. Appends "backup_set_aside=<name>" or a failure item; false when the
  // file stays where it is.
  bool SetAside(std::string* detail);

  static std::string Format(const ProxySnapshot& snapshot, std::int64_t port, bool pending = false);
  static BackupParse Parse(std::string_view text);
  static std::string Escape(std::string_view text);
  static bool Unescape(std::string_view text, std::string* out);

 private:
  os::FileSystem& m_fs;
  os::Environment& m_env;
};

}  // namespace vantor::sysproxy
