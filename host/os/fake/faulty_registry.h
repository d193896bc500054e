/*
 * Wraps another registry and can make its four basic operations fail. Each of them asks the
 * failure plan first: a nonzero answer is returned at once, and zero lets the call go on to the
 * inner registry with its arguments unchanged. The replay methods never consult the plan.
 */
#pragma once

#include <memory>

#include "host/os/fake/failure_plan.h"
#include "host/os/registry.h"

namespace vantor::os {

// Any registry with failures on demand: operations "open", "query", "set",
// "delete". Crash-time replay preparation passes through untouched.
class FaultyRegistry final : public Registry {
 public:
  // `inner` must not be null, as forwarded calls dereference it unchecked. Being shared, it can
  // also be used directly by its creator, past the failure plan.
  explicit FaultyRegistry(std::shared_ptr<Registry> inner) : m_inner(std::move(inner)) {}

  std::uint32_t OpenKey(RegRoot root, std::u16string_view path, RegAccess access, bool create) override {
    // An injected error leaves the inner registry uncalled, so a failed open creates no key there.
    if (const std::uint32_t e = m_plan.take("open")) return e;
    return m_inner->OpenKey(root, path, access, create);
  }
  std::uint32_t QueryValue(RegRoot root, std::u16string_view path, std::u16string_view name, RegValue* out) override {
    if (const std::uint32_t e = m_plan.take("query")) return e;
    return m_inner->QueryValue(root, path, name, out);
  }
  std::uint32_t SetValue(RegRoot root, std::u16string_view path, std::u16string_view name,
                         const RegValue& value) override {
    // Likewise the old value stays in place when a set is made to fail.
    if (const std::uint32_t e = m_plan.take("set")) return e;
    return m_inner->SetValue(root, path, name, value);
  }
  std::uint32_t DeleteValue(RegRoot root, std::u16string_view path, std::u16string_view name) override {
    if (const std::uint32_t e = m_plan.take("delete")) return e;
    return m_inner->DeleteValue(root, path, name);
  }
  bool PrepareReplay(RegRoot root, std::u16string_view path, std::u16string_view name, const RegValue* value,
                     ReplayStep* out) override {
    return m_inner->PrepareReplay(root, path, name, value, out);
  }
  bool ReplayRef(RegRoot root, std::u16string_view path, std::u16string_view name, ReplayValueRef* out) override {
    return m_inner->ReplayRef(root, path, name, out);
  }

  // Failures are set up here, on the wrapper's own plan.
  FailurePlan& plan() { return m_plan; }

 private:
  std::shared_ptr<Registry> m_inner;
  FailurePlan m_plan;
};

}  // namespace vantor::os
