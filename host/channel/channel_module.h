#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "channels/method_call.h"
#include "channels/method_reply.h"
#include "host/channel/call_coalescer.h"
#include "host/channel/call_outcome.h"
#include "host/os/host_services.h"

namespace vantor {
class HelperTransport;
class MessengerEndpoint;
}  // namespace vantor

namespace vantor::os {
class PlatformLoop;
}

namespace vantor::host {

class PlatformThreadHopper;
class TrayChannel;
class WorkLane;
enum class WorkLaneId : std::int32_t;
struct VpnMethodSpec;

// Quick mode as the runners reach it; an absent hook answers "{}".
struct QuickModeHooks {
  struct Result {
    bool ok = false;
    std::string code;
    std::string detail;
    std::int32_t port = 0;
  };
  struct Status {
    bool running = false;
    std::int32_t port = 0;
    bool proxyIsOurs = false;
    std::string exitKind;
  };
  std::function<Result(std::string_view config)> enable;
  std::function<Result()> disable;
  // Never waits for a running start or stop.
  std::function<Status()> status;
};

// What the channel module reaches besides the helper transport.
struct ChannelModuleDeps {
  os::HostServices services;
  std::shared_ptr<os::PlatformLoop> platformLoop;
  // The "bridge/tray" and "bridge/events" side; not owned, may be null.
  TrayChannel* tray = nullptr;
  QuickModeHooks quickMode;
};

// The host's three channels to the application module and the machinery
// under "bridge/vpn": the table lookup and checks, the four work lanes, the
// coalescing of concurrent calls and the hop back to the platform thread.
// Every call is answered exactly once, on the platform thread. The program
// makes one and never destroys it; tests destroy theirs on the platform
// thread, which stops the lanes.
class ChannelModule final {
 public:
  explicit ChannelModule(ChannelModuleDeps deps);
  ~ChannelModule();
  ChannelModule(const ChannelModule&) = delete;
  ChannelModule& operator=(const ChannelModule&) = delete;

  // Platform thread. `transport` (not owned) may be null: the helper rows
  // then answer "channel_not_wired". A second call only logs.
  void RegisterBridgeChannels(MessengerEndpoint* messenger, HelperTransport* transport);

  void VpnCallHandler(MethodCall call, const MethodReply& reply);
  // Any thread; dropped without a log line before registration.
  void PostToPlatformThread(std::function<void()> task);
  // "bridge/events", platform thread; nothing before registration.
  void EmitEvent(const std::string& method, const std::string& text);

  HelperTransport* transport() const { return m_transport; }
  const ChannelModuleDeps& deps() const { return m_deps; }
  std::string LastStartWarnings();
  void SetLastStartWarnings(std::string warnings);

 private:
  using WorkItem = std::function<CallOutcome()>;
  void dispatch(const VpnMethodSpec& row, WorkItem item, const MethodReply& reply);
  WorkLane* lane(WorkLaneId id);

  ChannelModuleDeps m_deps;
  HelperTransport* m_transport = nullptr;
  bool m_vpnRegistered = false;
  std::unique_ptr<PlatformThreadHopper> m_hopper;
  // long, short, file, fastmode, each started by its first call (most runs
  // never call some of them); null until then or when its thread could not start.
  std::mutex m_lanesMutex;
  std::array<std::unique_ptr<WorkLane>, 4> m_lanes;
  std::array<bool, 4> m_laneFailed{};
  CallCoalescer m_coalescer;
  std::mutex m_warningsMutex;
  std::string m_lastStartWarnings;
};

}  // namespace vantor::host
