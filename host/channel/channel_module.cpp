/*
 * Connects the VPN method channel to the code that does the work. VpnCallHandler looks the method
 * up in the table, takes and checks its inputs and builds a work item; dispatch runs it at once or
 * on a lane, and the outcome goes back through the hopper to be delivered on the platform thread.
 * Registration opens the hopper before it installs the handler, because lane answers have no other
 * way back.
 */
#include "host/channel/channel_module.h"

#include <system_error>

#include "channels/bridge/vpn.h"
#include "channels/method_channel.h"
#include "host/channel/method_runners.h"
#include "host/channel/platform_thread_hopper.h"
#include "host/channel/result_shaping.h"
#include "host/channel/vpn_method_table.h"
#include "host/channel/work_lane.h"
#include "host/shell/tray_channel.h"

namespace vantor::host {

namespace {

constexpr std::array<std::string_view, 4> kLaneNames{"long", "short", "file", "fastmode"};

// Moves the text out of the decoded call: a configuration of several
// megabytes is not copied again on the platform thread.
std::string takeVpnString(Value::Map* arguments, std::string_view key) {
  if (arguments == nullptr) return {};
  const auto it = arguments->find(key);
  if (it == arguments->end()) return {};
  // The mutable pointer lets the text be moved out, so a key can be taken only once per call. A
  // missing key or a value that is not a string reads as empty and is left to the later checks.
  std::string* text = it->second.asString();
  return text ? std::move(*text) : std::string();
}

}  // namespace

ChannelModule::ChannelModule(ChannelModuleDeps deps) : m_deps(std::move(deps)) {}

ChannelModule::~ChannelModule() {
  // Running work may still post its answer: the lanes go before the hopper.
  for (std::unique_ptr<WorkLane>& lane : m_lanes) lane.reset();
}

void ChannelModule::RegisterBridgeChannels(MessengerEndpoint* messenger, HelperTransport* transport) {
  if (messenger == nullptr) {
    ChannelLog("★没有 messenger,频道没注册成(界面上所有功能都会点了没反应)");
    return;
  }
  if (m_vpnRegistered) {
    ChannelLog("频道已经注册过了,这次跳过");
    return;
  }
  if (!m_hopper) m_hopper = std::make_unique<PlatformThreadHopper>(m_deps.platformLoop);
  // On failure m_vpnRegistered stays false, so a later call may try again with the same hopper
  // object.
  if (const std::uint32_t error = m_hopper->Open(); error != 0) {
    ChannelLog("★建不出隐藏窗口(错误码 " + std::to_string(error) + "),异步结果没法回到平台线程");
    ChannelLog("★频道没注册:结果搬不回平台线程");
    return;
  }
  if (transport == nullptr) {
    ChannelLog("★管道客户端没接线(transport 是空的):所有需要小助手的功能都会答\"连不上\"");
  }
  // Set before the handler goes in, so that the first call already finds it through transport().
  m_transport = transport;
  MethodChannel(*messenger, bridge::vpn::kChannel).setMethodCallHandler([this](MethodCall call, MethodReply reply) {
    VpnCallHandler(std::move(call), reply);
  });
  m_vpnRegistered = true;
  ChannelLog("bridge/vpn 已注册(" + std::to_string(VpnMethodTable().size()) + " 个方法)");
  if (m_deps.tray != nullptr) {
    m_deps.tray->Register(*messenger);
    ChannelLog("bridge/tray 已注册");
  }
  ChannelLog("bridge/events 已注册");
}

void ChannelModule::VpnCallHandler(MethodCall call, const MethodReply& reply) {
  const VpnMethodSpec* row = FindVpnMethod(call.method);
  if (row == nullptr) {
    reply.notImplemented();
    return;
  }
  Value::Map* arguments = call.arguments.asMap();
  std::string config = row->needsConfig ? takeVpnString(arguments, "config") : std::string();
  std::string argument = row->argumentKey.empty() ? std::string() : takeVpnString(arguments, row->argumentKey);
  if (row->needsConfig) {
    // 1 stands for an empty configuration and other nonzero results for one that is too large. The
    // check runs before queueing, so a refused call never occupies a lane.
    if (const int check = CheckConfigSize(config.size()); check != 0) {
      const BadInput what = check == 1 ? BadInput::EmptyConfig : BadInput::ConfigTooLarge;
      DeliverOutcome(reply, OutcomeFromEnvelope(BadInputEnvelope(*row, what)));
      return;
    }
  }
  // Must come before CheckArgument, which then judges the same spelling the runner will get.
  if (row->lowerCaseArgument) argument = NormalizeModeArgument(argument);
  if (!row->argumentKey.empty() && CheckArgument(argument) != 0) {
    DeliverOutcome(reply, OutcomeFromEnvelope(BadInputEnvelope(*row, BadInput::Argument)));
    return;
  }
  WorkItem item;
  if (row->kind == MethodKind::Pipe) {
    // Captures the row as a pointer and the module as `this`: both must outlive the queued item.
    // The destructor takes the lanes down first for that reason.
    item = [this, row, config = std::move(config), argument = std::move(argument)] {
      return PipeMethodRunner(*this, *row, config, argument);
    };
  } else {
    item = [this, row, config = std::move(config)] { return LocalMethodRunner(*this, *row, config); };
  }
  dispatch(*row, std::move(item), reply);
}

void ChannelModule::dispatch(const VpnMethodSpec& row, WorkItem item, const MethodReply& reply) {
  WorkLane* lane = this->lane(row.lane);
  // Inline rows, and rows whose lane could not start, run here and block the platform thread until
  // done. They are answered directly, without coalescing or the hopper.
  if (lane == nullptr) {
    DeliverOutcome(reply, item());
    return;
  }
  // The reply passed in lives only as long as the handler call, so the queued work keeps its own
  // copy behind a shared handle.
  auto handle = std::make_shared<MethodReply>(reply);
  if (row.coalesced) {
    const std::string method(row.method);
    // A later caller only leaves its handle; the item already queued or running for that method
    // will answer it.
    if (!m_coalescer.Join(method, std::move(handle))) return;
    lane->Enqueue([this, method, item = std::move(item)] {
      CallOutcome outcome = item();
      // Taken after the item has run, so calls that joined meanwhile get this outcome too. Taking
      // earlier would let one of them start a second run alongside this one.
      std::vector<std::shared_ptr<MethodReply>> waiting = m_coalescer.Take(method);
      PostToPlatformThread([waiting = std::move(waiting), outcome = std::move(outcome)] {
        for (const std::shared_ptr<MethodReply>& each : waiting) DeliverOutcome(*each, outcome);
      });
    });
    return;
  }
  lane->Enqueue([this, handle = std::move(handle), item = std::move(item)]() mutable {
    CallOutcome outcome = item();
    PostToPlatformThread([handle = std::move(handle), outcome = std::move(outcome)] { DeliverOutcome(*handle, outcome); });
  });
}

WorkLane* ChannelModule::lane(WorkLaneId id) {
  if (id == WorkLaneId::Inline) return nullptr;
  // Lane ids count from 1 and the array from 0: id 1 is index 0, "long". An id of 0 or below would
  // wrap to a huge index and be caught by the next test.
  const auto index = static_cast<std::size_t>(id) - 1;
  if (index >= m_lanes.size()) return nullptr;
  std::lock_guard lock(m_lanesMutex);
  // Creates the lane on first use under the lock. A failed start is remembered, so it is logged
  // once and not tried again for each call.
  if (!m_lanes[index] && !m_laneFailed[index]) {
    try {
      m_lanes[index] = std::make_unique<WorkLane>(std::string(kLaneNames[index]));
    } catch (const std::system_error& e) {
      // Its calls then run on the platform thread rather than never.
      m_laneFailed[index] = true;
      ChannelLog("★工作队列 " + std::string(kLaneNames[index]) + " 起不来(" + e.what() + "),它的调用改在平台线程上跑");
    }
  }
  return m_lanes[index].get();
}

void ChannelModule::PostToPlatformThread(std::function<void()> task) {
  if (m_hopper && task) m_hopper->Post(std::move(task));
}

void ChannelModule::EmitEvent(const std::string& method, const std::string& text) {
  if (m_vpnRegistered && m_deps.tray != nullptr) m_deps.tray->EmitEvent(method, text);
}

std::string ChannelModule::LastStartWarnings() {
  // The lock covers the copy, so the caller gets a whole text even if another thread sets a new
  // one.
  std::lock_guard lock(m_warningsMutex);
  return m_lastStartWarnings;
}

void ChannelModule::SetLastStartWarnings(std::string warnings) {
  std::lock_guard lock(m_warningsMutex);
  m_lastStartWarnings = std::move(warnings);
}

}  // namespace vantor::host
