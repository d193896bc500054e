/*
 * Stands in for the environment, folders, process identity, sockets, time, log and tray, so that
 * code using these interfaces can run under controlled conditions. Some fakes answer from values
 * set beforehand, others record what they were given for later inspection. The clock and the
 * sleeper work as a pair: sleeping moves the shared clock instead of waiting.
 */
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/os/linux/linux_loopback_net.h"
#include "host/os/log_sink.h"
#include "host/os/system_info.h"
#include "host/os/timing.h"
#include "host/os/tray_status_sink.h"

// Small fakes of the host's interfaces, each with its knobs as plain members.
namespace vantor::os {

class FakeEnvironment final : public Environment {
 public:
  // The transparent comparator lets Get look up a string_view without first building a string.
  std::map<std::string, std::string, std::less<>> vars;
  std::optional<std::string> Get(std::string_view name) override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
};

class FakeKnownFolders final : public KnownFolders {
 public:
  // All three start unset, so each folder reads as unavailable until a value is assigned.
  std::optional<std::string> localAppData, programData, downloads;
  std::optional<std::string> LocalAppData() override { return localAppData; }
  std::optional<std::string> ProgramData() override { return programData; }
  std::optional<std::string> Downloads() override { return downloads; }
};

class FakeSelfInfo final : public SelfInfo {
 public:
  std::optional<std::string> executablePath = std::string("/opt/vantor/vantor");
  std::optional<std::string> userName = std::string("tester");
  bool elevated = false;
  OsVersion version{"Test OS", "1", "100", "Linux"};
  std::optional<std::string> ExecutablePath() override { return executablePath; }
  std::optional<std::string> UserName() override { return userName; }
  bool IsElevated() override { return elevated; }
  OsVersion SystemVersion() override { return version; }
};

// Real loopback sockets; only "sockets unusable" is injected.
class FakeLoopbackNet final : public LoopbackNet {
 public:
  // WSANOTINITIALISED: what every call answers while sockets are unusable.
  static constexpr std::uint32_t kUnusable = 10093;
  // Atomic, so it can be switched while another thread is using the sockets.
  std::atomic<bool> unusable{false};

  bool SocketsUsable() override { return !unusable && m_real.SocketsUsable(); }
  std::uint32_t BindTest(std::uint16_t port) override { return unusable ? kUnusable : m_real.BindTest(port); }
  std::uint32_t Connect(std::uint16_t port, int timeoutMs, std::unique_ptr<LoopbackSocket>* out) override {
    // The flag is tested first: while it is set, no real socket is opened and `out` is left as it
    // was.
    return unusable ? kUnusable : m_real.Connect(port, timeoutMs, out);
  }

 private:
  LinuxLoopbackNet m_real;
};

// Time that moves only when told to.
class FakeMonotonicClock final : public MonotonicClock {
 public:
  std::atomic<std::int64_t> now{1000000};
  std::int64_t NowMs() override { return now.load(); }
  // An atomic addition, so advances from several threads add up and none is lost.
  void Advance(std::int64_t ms) { now += ms; }
};

// Sleeping advances the fake clock at once and is recorded.
class FakeSleeper final : public Sleeper {
 public:
  explicit FakeSleeper(FakeMonotonicClock& clock) : m_clock(clock) {}
  // Every request is recorded, but only a positive one moves the clock, so time never runs
  // backwards here. From the initial 1000000, SleepMs(250) gives 1000250, and SleepMs(0) then
  // leaves it there.
  void SleepMs(std::int64_t ms) override {
    {
      std::lock_guard lock(m_mutex);
      m_sleeps.push_back(ms);
    }
    if (ms > 0) m_clock.Advance(ms);
  }
  std::vector<std::int64_t> sleeps() const {
    std::lock_guard lock(m_mutex);
    return m_sleeps;
  }

 private:
  // Held by reference, so the clock must outlive the sleeper.
  FakeMonotonicClock& m_clock;
  mutable std::mutex m_mutex;
  std::vector<std::int64_t> m_sleeps;
};

class RecordingLogSink final : public LogSink {
 public:
  void WriteLine(std::string_view line) override {
    std::lock_guard lock(m_mutex);
    m_lines.emplace_back(line);
  }
  // Returns a copy made under the lock, so the caller can go through it while other threads keep
  // writing.
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// Keeps status texts and models in two separate lists, each in order of arrival; the order between
// a text and a model is not recorded. Stop failures are only counted, in an atomic that needs no
// lock.
class RecordingTrayStatusSink final : public TrayStatusSink {
 public:
  struct StatusText {
    std::u16string text;
    bool startInFlight = false;
    bool operator==(const StatusText&) const = default;
  };
  void SetStatusText(std::u16string text, bool startInFlight) override {
    std::lock_guard lock(m_mutex);
    m_statusTexts.push_back({std::move(text), startInFlight});
  }
  void SetModel(const TrayModel& model) override {
    std::lock_guard lock(m_mutex);
    m_models.push_back(model);
  }
  std::vector<StatusText> statusTexts() const {
    std::lock_guard lock(m_mutex);
    return m_statusTexts;
  }
  std::vector<TrayModel> models() const {
    std::lock_guard lock(m_mutex);
    return m_models;
  }
  void NotifyStopFailed() override { ++m_stopFailures; }
  int stopFailures() const { return m_stopFailures.load(); }

 private:
  mutable std::mutex m_mutex;
  std::vector<StatusText> m_statusTexts;
  std::vector<TrayModel> m_models;
  std::atomic<int> m_stopFailures{0};
};

}  // namespace vantor::os
