#pragma once

#include <optional>
#include <string>

#include "host/os/registry.h"

namespace vantor::os {

class Environment;

// One value replaced with open, write and rename alone, prepared ahead so a
// crash handler can commit it without allocating.
struct PreparedValueWrite {
  std::string tempPath;
  std::string finalPath;
  std::string bytes;
};

// The registry as files: a folder per key, one small file per value holding
// a magic, the type and the bytes. A value is written to a temporary file
// beside it and renamed over it, so readers in other processes see it whole
// and writers of different values never lose each other's writes. A damaged
// file reads as REG_BINARY holding its raw bytes.
class FileRegistry final : public Registry {
 public:
  explicit FileRegistry(std::string rootDir);
  // Under $XDG_CONFIG_HOME (else ~/.config) /vantor/registry.
  static std::optional<std::string> DefaultRoot(Environment& env);

  std::uint32_t OpenKey(RegRoot root, std::u16string_view path, RegAccess access, bool create) override;
  std::uint32_t QueryValue(RegRoot root, std::u16string_view path, std::u16string_view name,
                           RegValue* out) override;
  std::uint32_t SetValue(RegRoot root, std::u16string_view path, std::u16string_view name,
                         const RegValue& value) override;
  std::uint32_t DeleteValue(RegRoot root, std::u16string_view path, std::u16string_view name) override;

  bool PrepareReplay(RegRoot root, std::u16string_view path, std::u16string_view name, const RegValue* value,
                     ReplayStep* out) override;
  bool ReplayRef(RegRoot root, std::u16string_view path, std::u16string_view name, ReplayValueRef* out) override;

  // Makes the key and prepares a write of the value (0 or a Windows error).
  std::uint32_t Prepare(RegRoot root, std::u16string_view path, std::u16string_view name, const RegValue& value,
                        PreparedValueWrite* out);
  // Only open, write, close and rename: safe inside a crash handler.
  static std::uint32_t Commit(const PreparedValueWrite& write);

  std::string KeyDir(RegRoot root, std::u16string_view path) const;
  std::string ValueFile(RegRoot root, std::u16string_view path, std::u16string_view name) const;

 private:
  std::string m_root;
};

}  // namespace vantor::os
