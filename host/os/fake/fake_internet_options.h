#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/os/fake/failure_plan.h"
#include "host/os/internet_options.h"
#include "host/os/linux/registry_internet_options.h"

namespace vantor::os {

// Per-connection options over a registry (the fake one as a rule), with
// call counts, failures on demand ("query", "set", "notify_changed",
// "notify_refresh") and a "sticky" autoconfiguration URL that a policy puts
// back after every clear.
class FakeInternetOptions final : public InternetOptions {
 public:
  explicit FakeInternetOptions(std::shared_ptr<Registry> registry);

  std::uint32_t QueryLanFlags(std::uint32_t option, std::uint32_t* flags) override;
  std::uint32_t SetPerConnection(const std::u16string* connection, const PerConnectionOptions& options) override;
  std::uint32_t NotifySettingsChanged() override;
  std::uint32_t NotifyRefresh() override;
  bool PrepareLanReplay(const PerConnectionOptions& options, ReplayStep* out) override {
    return m_inner.PrepareLanReplay(options, out);
  }

  void setStickyPac(std::optional<std::u16string> url);
  // Every successful write, in order: the connection (none for the LAN) and the options.
  std::vector<std::pair<std::optional<std::u16string>, PerConnectionOptions>> writes() const;
  FailurePlan& plan() { return m_plan; }
  RegistryInternetOptions& inner() { return m_inner; }

 private:
  RegistryInternetOptions m_inner;
  FailurePlan m_plan;
  mutable std::mutex m_mutex;
  std::optional<std::u16string> m_stickyPac;
  std::vector<std::pair<std::optional<std::u16string>, PerConnectionOptions>> m_writes;
};

// Dial-up entries in memory; "enum" fails on demand.
class FakeRasPhonebook final : public RasPhonebook {
 public:
  bool available = true;
  std::vector<std::u16string> entries;

  bool Available() override { return available; }
  std::uint32_t EnumEntries(std::size_t bufferBytes, std::size_t* neededBytes,
                            std::vector<std::u16string>* names) override;
  FailurePlan& plan() { return m_plan; }

 private:
  FailurePlan m_plan;
};

}  // namespace vantor::os
