#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

#include "base/async/clock.h"
#include "core/model/retest_one.h"

namespace vantor {

class CoreCli;

// Retests one node with its own kernel URL test. A newer run or a cancel
// supersedes an older run, which then answers "CANCELLED" and has its kernel
// killed. Event-loop thread only; `cli` and `clock` must outlive the object
// and its runs.
class DesktopRetestOne final {
 public:
  DesktopRetestOne(CoreCli& cli, Clock& clock, std::chrono::milliseconds waitLimit = std::chrono::seconds(50));
  ~DesktopRetestOne();

  // (ms, "") with a result; otherwise ms -1 and "NO_CONFIG", "NO_CORE",
  // "START_FAILED", "CANCELLED", "APP_TIMEOUT", "NO_OUTPUT", the kernel's
  // reason for the node or "FAILED".
  QCoro::Task<RetestOneReply> run(RetestOneRequest request);
  QCoro::Task<void> cancel();

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace vantor
