/*
 * Keeps virtual time in a shared State: the current moment, a wall offset and the armed timers.
 * Arming adds an entry and hands back a FakeTimer that knows only its id; advance then walks from
 * deadline to deadline, calling what falls due. A timer armed by a callback counts from the moment
 * of that firing, so it can still fire within the same advance.
 */
#include "support/fake_clock.h"

#include <algorithm>
#include <map>

#include "support/event_loop.h"

namespace vantor::test {

using std::chrono::microseconds;

struct FakeClock::State {
  struct Entry {
    microseconds deadline;
    std::uint64_t seq;
    microseconds period;  // zero: one-shot
    std::shared_ptr<std::function<void()>> fire;
  };
  qint64 wallOffsetMs = 0;  // wall time = offset + virtual time
  microseconds now{0};
  std::uint64_t nextSeq = 0;
  std::uint64_t nextId = 0;
  std::map<std::uint64_t, Entry> timers;  // id -> entry

  std::uint64_t arm(microseconds delay, microseconds period, std::function<void()> fire) {
    const std::uint64_t id = ++nextId;
    // A negative delay is due at once, yet still waits for the next advance.
    timers.emplace(id, Entry{now + std::max(delay, microseconds{0}), ++nextSeq, period,
                             std::make_shared<std::function<void()>>(std::move(fire))});
    return id;
  }
};

namespace {

class FakeTimer final : public Timer {
 public:
  FakeTimer(std::weak_ptr<FakeClock::State> state, std::uint64_t id) : m_state(std::move(state)), m_id(id) {}
  ~FakeTimer() override { cancel(); }
  void cancel() override {
    if (auto s = m_state.lock()) s->timers.erase(m_id);
  }
  bool isActive() const override {
    auto s = m_state.lock();
    return s && s->timers.count(m_id) > 0;
  }

 private:
  // Weak, so a handle that outlives the clock finds nothing to cancel and reports itself inactive.
  std::weak_ptr<FakeClock::State> m_state;
  std::uint64_t m_id;
};

}  // namespace

FakeClock::FakeClock(qint64 wallStartMs) : m_state(std::make_shared<State>()) { m_state->wallOffsetMs = wallStartMs; }

FakeClock::~FakeClock() = default;

qint64 FakeClock::wallMs() const {
  return m_state->wallOffsetMs + std::chrono::duration_cast<std::chrono::milliseconds>(m_state->now).count();
}

microseconds FakeClock::elapsed() const { return m_state->now; }

TimerHandle FakeClock::singleShot(std::chrono::milliseconds delay, std::function<void()> fire) {
  return std::make_unique<FakeTimer>(m_state, m_state->arm(delay, microseconds{0}, std::move(fire)));
}

TimerHandle FakeClock::periodic(std::chrono::milliseconds period, std::function<void()> fire) {
  // A period of zero would mark the entry as one-shot, so the shortest is one microsecond.
  const microseconds p = std::max<microseconds>(period, microseconds{1});
  return std::make_unique<FakeTimer>(m_state, m_state->arm(p, p, std::move(fire)));
}

void FakeClock::advance(microseconds d) {
  // Own reference, so the state survives a callback that destroys the clock.
  auto state = m_state;
  drainPostedWork();
  const microseconds target = state->now + std::max(d, microseconds{0});
  for (;;) {
    auto due = state->timers.end();
    for (auto it = state->timers.begin(); it != state->timers.end(); ++it) {
      if (it->second.deadline > target) continue;
      if (due == state->timers.end() || it->second.deadline < due->second.deadline ||
          (it->second.deadline == due->second.deadline && it->second.seq < due->second.seq)) {
        due = it;
      }
    }
    if (due == state->timers.end()) break;
    state->now = due->second.deadline;
    // Shared, so a callback that cancels its own timer erases the entry but not the function being
    // run.
    auto fire = due->second.fire;
    // Rearmed or erased before the call, so the callback can still cancel what comes next. With a
    // 10 ms period armed at zero, advancing 25 ms fires at 10 and 20 and leaves 30 armed.
    if (due->second.period.count() > 0) {
      due->second.deadline += due->second.period;
      due->second.seq = ++state->nextSeq;
    } else {
      state->timers.erase(due);
    }
    (*fire)();
    drainPostedWork();
  }
  state->now = target;
  drainPostedWork();
}

void FakeClock::jumpWall(std::chrono::milliseconds d) { m_state->wallOffsetMs += d.count(); }

// With offset 1000 and 500 ms elapsed, setting 2000 adds 500 to the offset; elapsed time and
// deadlines stay put.
void FakeClock::setWallMs(qint64 ms) { m_state->wallOffsetMs += ms - wallMs(); }

std::size_t FakeClock::activeTimerCount() const { return m_state->timers.size(); }

}  // namespace vantor::test
