/*
 * Keeps registry keys and values in memory and finds them without regard to ASCII case. Each
 * operation first asks the failure plan for an error and returns it before any key or value is
 * touched. Otherwise it takes the mutex, turns the path into a folded id and works on the key set
 * and the value map. Values can be set, read or deleted only under a key that OpenKey has created.
 */
#include "host/os/fake/fake_registry.h"

#include "host/os/win_error.h"

namespace vantor::os {
namespace {

std::u16string fold(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    // Only A to Z change, so names that differ in the case of another letter stay distinct.
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

}  // namespace

// Trailing backslashes are dropped, so "Run\" and "run" give the same id.
FakeRegistry::KeyId FakeRegistry::keyId(RegRoot root, std::u16string_view path) {
  std::u16string folded = fold(path);
  while (!folded.empty() && folded.back() == u'\\') folded.pop_back();
  return {root, folded};
}

std::uint32_t FakeRegistry::OpenKey(RegRoot root, std::u16string_view path, RegAccess, bool create) {
  if (const std::uint32_t e = m_plan.take("open")) return e;
  std::lock_guard lock(m_mutex);
  KeyId id = keyId(root, path);
  if (m_keys.count(id)) return 0;
  if (!create) return kErrorFileNotFound;
  // The parents come into being with the key.
  std::u16string partial;
  // For "a\b" this inserts "a" at i = 1 and "a\b" at i = 3, the end of the path.
  for (std::size_t i = 0; i <= id.second.size(); ++i) {
    if (i == id.second.size() || id.second[i] == u'\\') m_keys.insert({root, id.second.substr(0, i)});
  }
  return 0;
}

std::uint32_t FakeRegistry::QueryValue(RegRoot root, std::u16string_view path, std::u16string_view name,
                                       RegValue* out) {
  if (const std::uint32_t e = m_plan.take("query")) return e;
  std::lock_guard lock(m_mutex);
  const KeyId id = keyId(root, path);
  if (!m_keys.count(id)) return kErrorFileNotFound;
  // This may add an empty map for a key without values; m_keys alone decides whether a key exists.
  auto& values = m_values[id];
  auto it = values.find(fold(name));
  if (it == values.end()) return kErrorFileNotFound;
  if (out) *out = it->second;
  return 0;
}

std::uint32_t FakeRegistry::SetValue(RegRoot root, std::u16string_view path, std::u16string_view name,
                                     const RegValue& value) {
  if (const std::uint32_t e = m_plan.take("set")) return e;
  std::lock_guard lock(m_mutex);
  const KeyId id = keyId(root, path);
  if (!m_keys.count(id)) return kErrorFileNotFound;
  m_values[id][fold(name)] = value;
  return 0;
}

std::uint32_t FakeRegistry::DeleteValue(RegRoot root, std::u16string_view path, std::u16string_view name) {
  if (const std::uint32_t e = m_plan.take("delete")) return e;
  std::lock_guard lock(m_mutex);
  const KeyId id = keyId(root, path);
  if (!m_keys.count(id)) return kErrorFileNotFound;
  return m_values[id].erase(fold(name)) ? 0 : kErrorFileNotFound;
}

}  // namespace vantor::os
