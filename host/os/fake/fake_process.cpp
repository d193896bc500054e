/*
 * Simulates child processes, jobs and named events in memory. Starting a child records the
 * request, takes the next queued script and creates a core with the ended flag and exit code,
 * shared by the child, its job and the launcher. Whichever ends the child first, its script, a
 * termination, a closed job or a set event, fixes the exit code. Events only count how often they
 * were set; a child looks at that count when it is waited on or asked for its exit code.
 */
#include "host/os/fake/fake_process.h"

#include <algorithm>
#include <chrono>

#include "host/os/win_error.h"

namespace vantor::os {
namespace {
// `ended` goes from false to true once, under `mutex`, and `code` has meaning only after that.
struct ChildCore {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  std::uint32_t code = 0;
};

}  // namespace

struct FakeProcessLauncher::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<FakeChildScript> scripts;
  std::vector<LaunchRequest> started;
  // Cores stay listed after their child objects are gone, so a child that was dropped without
  // ending still counts as living.
  std::vector<std::shared_ptr<ChildCore>> children;
  int nextPid = 4000;
};

namespace {

class FakeJob final : public Job {
 public:
  ~FakeJob() override { Close(); }
  // Swapping the members out makes a second close harmless and avoids holding the job's lock while
  // taking each child's. Children that already ended keep their code; the others end with 1.
  void Close() override {
    std::vector<std::shared_ptr<ChildCore>> members;
    {
      std::lock_guard lock(m_mutex);
      members.swap(m_members);
    }
    for (auto& c : members) {
      std::lock_guard lock(c->mutex);
      if (!c->ended) {
        c->ended = true;
        c->code = 1;
        c->changed.notify_all();
      }
    }
  }
  void add(std::shared_ptr<ChildCore> core) {
    std::lock_guard lock(m_mutex);
    m_members.push_back(std::move(core));
  }

 private:
  std::mutex m_mutex;
  std::vector<std::shared_ptr<ChildCore>> m_members;
};

class FakeChild final : public ChildProcess {
 public:
  FakeChild(int pid, FakeChildScript script, std::shared_ptr<ChildCore> core,
            std::shared_ptr<FakeProcessLauncher::State> state, std::shared_ptr<FakeNamedEvents::Shared> events)
      : m_pid(pid), m_script(std::move(script)), m_core(std::move(core)), m_state(std::move(state)),
        m_events(std::move(events)) {
    m_pending = m_script.output;
    // Ending at once does not discard the output: `m_pending` is filled first and can still be
    // read.
    if (m_script.exitsAtOnce) end(m_script.exitCode);
  }
  ~FakeChild() override { CancelRead(); }

  int Pid() const override { return m_pid; }
  // The stop event is checked once, before the wait. One set during the wait takes effect at the
  // next `WaitMs` or `ExitCode` call.
  bool WaitMs(std::int64_t ms) override {
    watchStopEvent();
    std::unique_lock lock(m_core->mutex);
    return m_core->changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_core->ended; });
  }
  bool ExitCode(std::uint32_t* code) override {
    watchStopEvent();
    std::lock_guard lock(m_core->mutex);
    *code = m_core->ended ? m_core->code : kStillActive;
    return true;
  }
  std::uint32_t Terminate(std::uint32_t code) override {
    {
      // The lock has to be released before `end`, which takes the same non-recursive mutex and
      // checks `ended` again.
      std::lock_guard lock(m_core->mutex);
      if (m_core->ended) return kErrorAccessDenied;
    }
    end(code);
    return 0;
  }
  // Blocks until there is output, the child ends or the read is cancelled. Remaining output comes
  // before the final 0: "hello" read with size 3 gives 3 bytes, then 2, then 0 once the child has
  // ended.
  std::size_t ReadOutput(char* buffer, std::size_t size) override {
    std::unique_lock lock(m_core->mutex);
    m_core->changed.wait(lock, [this] { return m_cancelled || !m_pending.empty() || m_core->ended; });
    if (m_pending.empty()) return 0;
    const std::size_t n = std::min(size, m_pending.size());
    std::copy_n(m_pending.data(), n, buffer);
    m_pending.erase(0, n);
    return n;
  }
  void CancelRead() override {
    std::lock_guard lock(m_core->mutex);
    m_cancelled = true;
    m_core->changed.notify_all();
  }
  void CloseOutput() override {}

 private:
  void end(std::uint32_t code) {
    bool was = false;
    {
      std::lock_guard lock(m_core->mutex);
      was = m_core->ended;
      if (!was) {
        m_core->ended = true;
        m_core->code = code;
      }
      m_core->changed.notify_all();
    }
  }
  // Call this without the core's lock, since `end` takes it. Names are not compared: a set of any
  // event in the shared state ends the child with code 0.
  void watchStopEvent() {
    if (m_script.endsOnStopEvent && m_events) {
      bool set = false;
      {
        std::lock_guard lock(m_events->mutex);
        set = m_events->sets > 0;
      }
      if (set) end(0);
    }
  }

  int m_pid;
  FakeChildScript m_script;
  std::shared_ptr<ChildCore> m_core;
  std::shared_ptr<FakeProcessLauncher::State> m_state;
  std::shared_ptr<FakeNamedEvents::Shared> m_events;
  std::string m_pending;
  bool m_cancelled = false;
};

}  // namespace

FakeProcessLauncher::FakeProcessLauncher() : m_state(std::make_shared<State>()) {}

std::uint32_t FakeProcessLauncher::CreateJob(std::unique_ptr<Job>* out) {
  if (const std::uint32_t e = m_plan.take("job")) return e;
  *out = std::make_unique<FakeJob>();
  return 0;
}

std::uint32_t FakeProcessLauncher::Start(const LaunchRequest& request, Job& job, std::unique_ptr<ChildProcess>* out) {
  // An injected failure returns before anything is recorded and leaves the queued script for the
  // next start.
  if (const std::uint32_t e = m_plan.take("start")) return e;
  int pid = 0;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->started.push_back(request);
    // The counter is raised before use, so the first pid is 4001.
    pid = ++m_state->nextPid;
  }
  auto core = std::make_shared<ChildCore>();
  {
    std::lock_guard lock(m_state->mutex);
    m_state->children.push_back(core);
  }
  // The cast is unchecked, so `job` must come from this class's `CreateJob`.
  static_cast<FakeJob&>(job).add(core);
  *out = std::make_unique<FakeChild>(pid, take(), core, m_state, events ? events->shared : nullptr);
  return 0;
}

std::vector<std::string> FakeProcessLauncher::HostEnvironment() { return hostEnvironment; }

void FakeProcessLauncher::queue(FakeChildScript script) {
  std::lock_guard lock(m_state->mutex);
  m_state->scripts.push_back(std::move(script));
}

FakeChildScript FakeProcessLauncher::take() {
  std::lock_guard lock(m_state->mutex);
  // With no script queued, the child prints nothing and lives until it is terminated or its job is
  // closed.
  if (m_state->scripts.empty()) return {};
  FakeChildScript s = std::move(m_state->scripts.front());
  m_state->scripts.pop_front();
  return s;
}

std::vector<LaunchRequest> FakeProcessLauncher::started() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->started;
}

int FakeProcessLauncher::living() const {
  std::lock_guard lock(m_state->mutex);
  int n = 0;
  for (const auto& c : m_state->children) {
    // Locks are taken launcher first, then child. Keep that order in new code, or two threads
    // could deadlock.
    std::lock_guard childLock(c->mutex);
    if (!c->ended) ++n;
  }
  return n;
}

namespace {

class FakeEvent final : public NamedEvent {
 public:
  FakeEvent(std::string name, std::shared_ptr<FakeNamedEvents::Shared> shared, FailurePlan& plan)
      : m_name(std::move(name)), m_shared(std::move(shared)), m_plan(plan) {}
  // Closing an event frees its name for `Create` and resets the set count, which all events of
  // this fake share.
  ~FakeEvent() override {
    std::lock_guard lock(m_shared->mutex);
    auto& open = m_shared->open;
    open.erase(std::remove(open.begin(), open.end(), m_name), open.end());
    m_shared->sets = 0;
  }
  std::uint32_t Set() override {
    if (const std::uint32_t e = m_plan.take("set")) return e;
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->sets;
    m_shared->changed.notify_all();
    return 0;
  }

 private:
  std::string m_name;
  std::shared_ptr<FakeNamedEvents::Shared> m_shared;
  // The event refers to the plan of the `FakeNamedEvents` that created it, so that object must
  // outlive it.
  FailurePlan& m_plan;
};

}  // namespace

std::uint32_t FakeNamedEvents::Create(const std::string& name, std::unique_ptr<NamedEvent>* out) {
  if (const std::uint32_t e = m_plan.take("create")) return e;
  std::lock_guard lock(shared->mutex);
  // A name is in use if the test listed it or an event with it is still open. Check and insertion
  // share one lock, so two threads cannot both get the same name.
  const bool taken = std::find(takenNames.begin(), takenNames.end(), name) != takenNames.end() ||
                     std::find(shared->open.begin(), shared->open.end(), name) != shared->open.end();
  if (taken) return kErrorAlreadyExists;
  shared->open.push_back(name);
  *out = std::make_unique<FakeEvent>(name, shared, m_plan);
  return 0;
}

std::vector<std::string> FakeNamedEvents::open() const {
  std::lock_guard lock(shared->mutex);
  return shared->open;
}

int FakeNamedEvents::setCount() const {
  std::lock_guard lock(shared->mutex);
  return shared->sets;
}

}  // namespace vantor::os
