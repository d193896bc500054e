#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::os {

struct ReplayStep;
struct ReplayValueRef;

enum class RegRoot { CurrentUser, LocalMachine };
enum class RegAccess { Query, Set };

enum RegType : std::uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegDwordBigEndian = 5,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// A value as Windows hands it out: its type and its bytes (strings as
// UTF-16LE with their terminator, DWORDs as four little-endian bytes).
struct RegValue {
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> bytes;

  static RegValue Dword(std::uint32_t value);
  static RegValue String(std::u16string_view text, std::uint32_t type = kRegSz);
  // The number of a REG_DWORD or REG_DWORD_BIG_ENDIAN of four bytes.
  std::optional<std::uint32_t> AsDword() const;
  // The text of a REG_SZ or REG_EXPAND_SZ, up to its first terminator.
  std::optional<std::u16string> AsString() const;

  bool operator==(const RegValue&) const = default;
};

// The registry of HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE. Key paths use
// "\" and, like value names, compare without regard to ASCII case. Every
// call returns 0 or a Windows error: 2 for a missing key or value.
// Thread-safe; another process sees each value whole.
class Registry {
 public:
  virtual ~Registry() = default;

  // Checks that a key can be opened with the access; with `create` a
  // missing key and its parents are made.
  virtual std::uint32_t OpenKey(RegRoot root, std::u16string_view path, RegAccess access, bool create) = 0;
  virtual std::uint32_t QueryValue(RegRoot root, std::u16string_view path, std::u16string_view name,
                                   RegValue* out) = 0;
  // The key must exist (2 otherwise).
  virtual std::uint32_t SetValue(RegRoot root, std::u16string_view path, std::u16string_view name,
                                 const RegValue& value) = 0;
  virtual std::uint32_t DeleteValue(RegRoot root, std::u16string_view path, std::u16string_view name) = 0;

  // Prepares a write of `value` (a delete when null), or names the files of a
  // value, for a crash-time replay (registry_replay.h); false when this
  // registry cannot be changed that way.
  virtual bool PrepareReplay(RegRoot root, std::u16string_view path, std::u16string_view name, const RegValue* value,
                             ReplayStep* out) {
    return false;
  }
  virtual bool ReplayRef(RegRoot root, std::u16string_view path, std::u16string_view name, ReplayValueRef* out) {
    return false;
  }

  std::uint32_t SetDword(RegRoot root, std::u16string_view path, std::u16string_view name, std::uint32_t value) {
    return SetValue(root, path, name, RegValue::Dword(value));
  }
  std::uint32_t SetString(RegRoot root, std::u16string_view path, std::u16string_view name,
                          std::u16string_view text, std::uint32_t type = kRegSz) {
    return SetValue(root, path, name, RegValue::String(text, type));
  }
};

}  // namespace vantor::os
