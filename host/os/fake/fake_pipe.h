#pragma once

#include <memory>
#include <functional>
#include <mutex>

#include "host/os/fake/failure_plan.h"
#include "host/os/fake/fake_basics.h"
#include "host/os/pipe_transport.h"
#include "host/os/service_manager.h"

namespace vantor::os {

// A pipe transport (real Unix sockets as a rule) with opens counted and
// failed on demand (operation "open"), for answers a test cannot provoke for
// real, such as a denial while running as root.
class FakePipeTransport final : public PipeTransport {
 public:
  explicit FakePipeTransport(std::shared_ptr<PipeTransport> inner) : m_inner(std::move(inner)) {}

  std::uint32_t Open(std::u16string_view pipeName, std::shared_ptr<PipeConnection>* out) override {
    if (const std::uint32_t e = m_plan.take("open")) return e;
    return m_inner->Open(pipeName, out);
  }
  void WaitForInstance(std::u16string_view pipeName, std::int64_t ms) override {
    m_plan.take("wait");
    if (m_clock) {
      m_clock->Advance(ms);
      return;
    }
    m_inner->WaitForInstance(pipeName, ms);
  }
  FailurePlan& plan() { return m_plan; }
  // Waiting for an instance moves this clock instead of sleeping.
  void setClock(FakeMonotonicClock* clock) { m_clock = clock; }

 private:
  std::shared_ptr<PipeTransport> m_inner;
  FailurePlan m_plan;
  FakeMonotonicClock* m_clock = nullptr;
};

// A settable service record; `onQuery` runs inside every query (to move a
// fake clock, say).
class FakeServiceManager final : public ServiceManager {
 public:
  ServiceRecord Query(std::u16string_view) override {
    std::function<void()> hook;
    ServiceRecord r;
    {
      std::lock_guard lock(m_mutex);
      hook = onQuery;
      r = record;
    }
    if (hook) hook();
    return r;
  }
  std::uint32_t SystemAccountUid() override { return systemUid; }

  ServiceRecord record;
  std::uint32_t systemUid = 0;
  std::function<void()> onQuery;

 private:
  std::mutex m_mutex;
};

}  // namespace vantor::os
