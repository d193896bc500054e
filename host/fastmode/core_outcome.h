#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::os {
class LoopbackNet;
}

// How a quick-mode start attempt and a kernel run ended, read from the
// readiness probe and the kernel's output. Pure, except the probe itself.
namespace vantor::fastmode {

enum class ProbeResult : int { Ready = 0, NeedsAuth = 1, Rejected = 2, NotSocks = 3, Short = 4 };
std::string_view ProbeResultName(ProbeResult result);

// One SOCKS5 greeting (05 01 00) to 127.0.0.1:port and the first two bytes
// of the answer. Never fails: anything that goes wrong is probe_short.
struct SocksReadinessProbe {
  static ProbeResult Probe(os::LoopbackNet& net, std::int32_t port, int connectMs, int ioMs);
  static ProbeResult ReadReply(std::string_view reply);
};

struct CoreStartRecord {
  bool ended = false;
  bool ready = false;
  ProbeResult probe = ProbeResult::Short;
  std::string tail;
};

enum class CoreStartCode : int {
  Ok = 0,
  CoreMissing = 1,
  CoreSpawnFailed = 2,
  CorePortInUse = 3,
  CoreStopChannelDenied = 4,
  CoreConfigRejected = 5,
  CoreExitedEarly = 6,
  CoreNeedsAuth = 7,
  PortTakenByOther = 8,
  CoreProbeTimeout = 9,
};
std::string_view CoreStartCodeName(CoreStartCode code);
CoreStartCode ClassifyStart(const CoreStartRecord& record);

enum class CoreExitKind : int { None = 0, Killed = 1, Crashed = 2, Asked = 3 };
std::string_view CoreExitKindName(CoreExitKind kind);

inline constexpr std::uint32_t kStillActive = 259;
inline constexpr std::array<std::string_view, 6> FatalMarkers{
    "启动失败: ", "TUN 模式失败: ", "优雅停止通道开不起来: ", "服务退出: ", "panic: ", "fatal error: "};

// A marker counts at the very start of the tail or right after LF, CR or a blank.
bool HasFatalMarker(std::string_view tail);
CoreExitKind ClassifyExit(bool codeRead, std::uint32_t code, std::string_view tail);

struct CoreRetryDecision {
  bool retry = false;
  bool nextPort = false;
  bool withoutStopEvent = false;
  std::string code;

  bool operator==(const CoreRetryDecision&) const = default;

  static CoreRetryDecision Decide(CoreStartCode code, int attempt, int maxAttempts, bool stopEventUsed);
};

}  // namespace vantor::fastmode
