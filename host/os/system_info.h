#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantor::os {

// Process environment variables; an unset variable is none, a set but
// empty one an empty text.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> Get(std::string_view name) = 0;
};

// The user's and the machine's well-known folders; none when unknown.
class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  virtual std::optional<std::string> LocalAppData() = 0;
  virtual std::optional<std::string> ProgramData() = 0;
  virtual std::optional<std::string> Downloads() = 0;
};

struct OsVersion {
  std::string product;
  std::string version;
  std::string build;
  std::string family;  // the operating system itself ("Linux"); empty when unknown

  bool operator==(const OsVersion&) const = default;
};

// Facts about this process and the system it runs on.
class SelfInfo {
 public:
  virtual ~SelfInfo() = default;
  virtual std::optional<std::string> ExecutablePath() = 0;
  virtual std::optional<std::string> UserName() = 0;
  virtual bool IsElevated() = 0;
  virtual OsVersion SystemVersion() = 0;
};

}  // namespace vantor::os
