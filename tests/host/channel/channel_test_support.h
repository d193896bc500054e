/*
 * Lets tests run the channel module in one process and watch it from outside. The harness builds
 * the module from fake services, registers it on an in-process messenger and calls its methods
 * over that messenger, while events the module sends back and lines it logs are collected for
 * comparison. A scripted transport can take the helper's place, recording calls and holding or
 * answering them by verb. The sink and the transport each guard their state with a mutex and
 * signal changes, since module work may reach them from other threads.
 */
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "channels/bridge/events.h"
#include "channels/bridge/vpn.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "host/common/app_log.h"
#include "host/channel/channel_module.h"
#include "host/bridge/helper_transport.h"
#include "host/os/fake/fake_host_services.h"
#include "host/os/fake/fake_platform_loop.h"
#include "host/os/linux/qt_platform_loop.h"
#include "host/shell/tray_channel.h"
#include "support/event_loop.h"
#include "support/run_task.h"

namespace vantor::test {

// Log lines as they come, from any thread; a test can wait for one.
class WaitingLogSink final : public os::LogSink {
 public:
  void WriteLine(std::string_view line) override {
    std::lock_guard lock(m_mutex);
    // The line is copied, since a string_view need not outlive this call.
    m_lines.emplace_back(line);
    m_added.notify_all();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // Blocks until `count` lines equal "[vantor/vpn] " + `text`.
  void WaitFor(const std::string& text, std::size_t count = 1) {
    // Lines are stored as written, with prefix and line feed, so the whole line is compared and a
    // longer message with the same start doesn't count.
    const std::string whole = "[vantor/vpn] " + text + "\n";
    std::unique_lock lock(m_mutex);
    m_added.wait(lock, [&] {
      // Counts from the first line ever logged, so a line that came before the call counts too; to
      // wait for a second occurrence, pass 2. There is no time limit.
      std::size_t n = 0;
      for (const std::string& line : m_lines) n += line == whole;
      return n >= count;
    });
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_added;
  std::vector<std::string> m_lines;
};

// A helper transport whose answers the test scripts; a held verb blocks its
// caller until released.
class ScriptedTransport final : public HelperTransport {
 public:
  struct Seen {
    std::string verb;
    std::string config;
    std::string arg;
    std::int32_t budgetMs = 0;
  };

  HelperCallResult Call(const std::string& verb, const std::string& config, const std::string& arg,
                        std::int32_t budgetMs) override {
    std::unique_lock lock(m_mutex);
    // Recorded before the hold, so WaitCalls can tell a test that a call has arrived while it is
    // still blocked.
    m_calls.push_back({verb, config, arg, budgetMs});
    m_changed.notify_all();
    // Waiting gives up the mutex, so other calls, Answer and Release can proceed meanwhile.
    m_changed.wait(lock, [&] { return m_held.count(verb) == 0; });
    // Looked up after the hold ends: an Answer given while the call is blocked still applies to
    // it.
    if (const auto it = m_results.find(verb); it != m_results.end()) return it->second;
    // A verb without a scripted result succeeds, reports "running" and echoes its argument as
    // data.
    HelperCallResult answer;
    answer.kind = CallOutcomeKind::Answered;
    answer.reply.ok = true;
    answer.reply.status = "running";
    answer.reply.data = arg;
    return answer;
  }
  // Hold and Answer have no effect here: the call is recorded as "inspect" and returns the public
  // field at once.
  HelperInspection Inspect(std::int32_t budgetMs) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({"inspect", "", "", budgetMs});
    m_changed.notify_all();
    return inspection;
  }
  bool SubmitStop() override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({"submitStop", "", "", 0});
    m_changed.notify_all();
    return stopQueued;
  }

  void Answer(const std::string& verb, HelperCallResult result) {
    std::lock_guard lock(m_mutex);
    // Replaces an earlier result and stays in force for later calls of the verb. No waiter depends
    // on the results, so nothing is notified.
    m_results[verb] = std::move(result);
  }
  void Hold(const std::string& verb) {
    std::lock_guard lock(m_mutex);
    // Holds don't add up: after two for the same verb, one Release lets its callers go.
    m_held.insert(verb);
  }
  void Release(const std::string& verb) {
    std::lock_guard lock(m_mutex);
    m_held.erase(verb);
    m_changed.notify_all();
  }
  std::vector<Seen> Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  std::size_t CallCount() {
    std::lock_guard lock(m_mutex);
    return m_calls.size();
  }
  // Blocks until `n` calls were made (they come from lane threads).
  void WaitCalls(std::size_t n) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_calls.size() >= n; });
  }

  // Tests set this field and the next without the mutex, so do it before a module thread can read
  // them.
  HelperInspection inspection;
  bool stopQueued = true;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Seen> m_calls;
  std::map<std::string, HelperCallResult> m_results;
  std::set<std::string> m_held;
};

// The channel module over fakes, registered on an in-process messenger;
// calls go through the module's endpoint exactly as the module makes them.
class ChannelHarness {
 public:
  ChannelHarness() {
    // The sink is process-wide, so the one before it is kept and put back by the destructor.
    m_previousSink = host::SetLogSink(log);
    MethodChannel(messenger.module(), bridge::events::kChannel).setMethodCallHandler([this](MethodCall call, MethodReply reply) {
      const std::string* text = call.arguments.asString();
      // A string argument follows the method name after a space, null gives "name (none)" and
      // other values give "name (other)".
      events.push_back(call.method + (text ? " " + *text : call.arguments.isNull() ? " (none)" : " (other)"));
      reply.success();
    });
  }
  ~ChannelHarness() {
    // The module goes before the tray, to which it holds a plain pointer; the sink is restored
    // last, so lines logged during teardown still land in this harness.
    module.reset();
    tray.reset();
    host::SetLogSink(m_previousSink);
  }

  // Builds the module (and the tray channel) from the fakes as they stand.
  host::ChannelModule& Build(bool withTray = true) {
    // Hooks, quickMode and adjustServices are read here, so a test must set them before it calls
    // Build or Register.
    host::ChannelModuleDeps deps;
    deps.services = fakes.services();
    if (adjustServices) adjustServices(deps.services);
    deps.platformLoop = loop;
    deps.quickMode = quickMode;
    if (withTray) {
      host::TrayChannelDeps trayDeps;
      // The tray is built before the module, so the lambda finds the module when work is posted;
      // nothing may post until it exists.
      trayDeps.postToPlatformThread = [this](std::function<void()> work) {
        module->PostToPlatformThread(std::move(work));
        return true;
      };
      tray = std::make_unique<host::TrayChannel>(trayDeps);
      tray->Configure(trayHooks);
      deps.tray = tray.get();
    }
    module = std::make_unique<host::ChannelModule>(deps);
    return *module;
  }
  host::ChannelModule& Register(HelperTransport* transport) {
    Build();
    // The pointer may be null for tests without a helper; otherwise the transport must outlive the
    // module.
    module->RegisterBridgeChannels(&messenger.host(), transport);
    return *module;
  }

  // Only hands back the task, so a test can have several calls open at once; Call runs one to its
  // end.
  QCoro::Task<MethodResult> Start(const std::string& method, Value arguments = {},
                                  const std::string& channel = bridge::vpn::kChannel) {
    return MethodChannel(messenger.module(), channel).invokeMethod(method, std::move(arguments));
  }
  MethodResult Call(const std::string& method, Value arguments = {}, const std::string& channel = bridge::vpn::kChannel) {
    return runTask(Start(method, std::move(arguments), channel));
  }
  // The channel module's log lines without prefix and line feed.
  std::vector<std::string> VpnLines() const {
    std::vector<std::string> out;
    for (const std::string& line : log->lines()) {
      // The prefix is 13 characters and the line feed one more: "[vantor/vpn] hi\n" has 16, so
      // substr(13, 2) gives "hi".
      if (line.starts_with("[vantor/vpn] ")) out.push_back(line.substr(13, line.size() - 14));
    }
    return out;
  }
  std::size_t CountLines(const std::string& text) const {
    std::size_t n = 0;
    for (const std::string& line : VpnLines()) n += line == text;
    return n;
  }

  os::FakeHostServices fakes;
  // Changes the services the module is built with (a wrapped fake, say).
  std::function<void(os::HostServices&)> adjustServices;
  std::shared_ptr<WaitingLogSink> log = std::make_shared<WaitingLogSink>();
  std::shared_ptr<os::FakePlatformLoop> loop =
      std::make_shared<os::FakePlatformLoop>(std::make_shared<os::QtPlatformLoop>());
  host::QuickModeHooks quickMode;
  host::TrayChannelHooks trayHooks;
  Messenger messenger;
  std::vector<std::string> events;
  std::unique_ptr<host::TrayChannel> tray;
  std::unique_ptr<host::ChannelModule> module;

 private:
  std::shared_ptr<os::LogSink> m_previousSink;
};

}  // namespace vantor::test
