#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/os/fake/failure_plan.h"
#include "host/os/named_event.h"
#include "host/os/process_launcher.h"

namespace vantor::os {

// What the next fake child does: print `output`, then either end with
// `exitCode` at once or live until terminated or its job is closed (then,
// with `endsOnStopEvent`, also when a named event of the fake is set).
struct FakeChildScript {
  std::string output;
  bool exitsAtOnce = false;
  std::uint32_t exitCode = 0;
  bool endsOnStopEvent = false;
};

class FakeNamedEvents;

// Scripted children; failures "job" and "start" can be injected. Every
// started request is recorded.
class FakeProcessLauncher final : public ProcessLauncher {
 public:
  std::uint32_t CreateJob(std::unique_ptr<Job>* out) override;
  std::uint32_t Start(const LaunchRequest& request, Job& job, std::unique_ptr<ChildProcess>* out) override;
  std::vector<std::string> HostEnvironment() override;

  void queue(FakeChildScript script);
  std::vector<LaunchRequest> started() const;
  // Children started and not yet ended.
  int living() const;
  FailurePlan& plan() { return m_plan; }

  std::vector<std::string> hostEnvironment;
  // Where a set event reaches children that end on it.
  std::shared_ptr<FakeNamedEvents> events;

  struct State;

 private:
  std::shared_ptr<State> m_state;
  FailurePlan m_plan;
  FakeChildScript take();

 public:
  FakeProcessLauncher();
};

// In-memory named events; "create" and "set" failures can be injected, and
// names listed in `takenNames` are in use.
class FakeNamedEvents final : public NamedEvents {
 public:
  std::uint32_t Create(const std::string& name, std::unique_ptr<NamedEvent>* out) override;

  std::vector<std::string> takenNames;
  FailurePlan& plan() { return m_plan; }
  std::vector<std::string> open() const;
  int setCount() const;

  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> open;
    int sets = 0;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

 private:
  FailurePlan m_plan;
};

}  // namespace vantor::os
