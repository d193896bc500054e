/*
 * Declares a registry held in a key set and a value map, with injected errors set up through
 * plan(). Both containers use the same folded id, so a path must go through keyId before any
 * lookup.
 */
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "host/os/fake/failure_plan.h"
#include "host/os/registry.h"

namespace vantor::os {

// An in-memory registry. Operations for failure injection: "open", "query",
// "set", "delete".
class FakeRegistry final : public Registry {
 public:
  std::uint32_t OpenKey(RegRoot root, std::u16string_view path, RegAccess access, bool create) override;
  std::uint32_t QueryValue(RegRoot root, std::u16string_view path, std::u16string_view name,
                           RegValue* out) override;
  std::uint32_t SetValue(RegRoot root, std::u16string_view path, std::u16string_view name,
                         const RegValue& value) override;
  std::uint32_t DeleteValue(RegRoot root, std::u16string_view path, std::u16string_view name) override;

  FailurePlan& plan() { return m_plan; }

 private:
  using KeyId = std::pair<RegRoot, std::u16string>;
  static KeyId keyId(RegRoot root, std::u16string_view path);

  std::mutex m_mutex;
  // Holds created keys and their parents, also those without values.
  std::set<KeyId> m_keys;
  // The inner map is keyed by the folded value name, so the original spelling is not kept.
  std::map<KeyId, std::map<std::u16string, RegValue>> m_values;
  FailurePlan m_plan;
};

}  // namespace vantor::os
