/*
 * Turns raw evidence about a kernel into codes the controller can act on. Probe sends a greeting
 * and ReadReply sorts the answer; ClassifyStart joins that result with the log tail into a start
 * code, and Decide maps the code to a retry or a final error. ClassifyExit works apart from this
 * chain, on the exit code and tail of a kernel that ended after a good start. Apart from the
 * socket traffic, results depend on the arguments alone.
 */
#include "host/fastmode/core_outcome.h"

#include <memory>

#include "host/os/loopback_net.h"

namespace vantor::fastmode {

std::string_view ProbeResultName(ProbeResult result) {
  switch (result) {
    case ProbeResult::Ready: return "probe_ready";
    case ProbeResult::NeedsAuth: return "probe_needs_auth";
    case ProbeResult::Rejected: return "probe_rejected";
    case ProbeResult::NotSocks: return "probe_not_socks";
    case ProbeResult::Short: return "probe_short";
  }
  return "probe_short";
}

// Byte 0 is the SOCKS version and byte 1 the chosen method: 05 00 gives Ready, 05 02 NeedsAuth and
// 05 FF Rejected, while 'H' 'T' from a web server gives NotSocks.
ProbeResult SocksReadinessProbe::ReadReply(std::string_view reply) {
  if (reply.size() < 2) return ProbeResult::Short;
  if (static_cast<unsigned char>(reply[0]) != 0x05) return ProbeResult::NotSocks;
  switch (static_cast<unsigned char>(reply[1])) {
    case 0x00: return ProbeResult::Ready;
    case 0x02: return ProbeResult::NeedsAuth;
    default: return ProbeResult::Rejected;
  }
}

ProbeResult SocksReadinessProbe::Probe(os::LoopbackNet& net, std::int32_t port, int connectMs, int ioMs) {
  if (port < 1 || port > 65535 || !net.SocketsUsable()) return ProbeResult::Short;
  std::unique_ptr<os::LoopbackSocket> socket;
  if (net.Connect(static_cast<std::uint16_t>(port), connectMs, &socket) != 0 || !socket) return ProbeResult::Short;
  static constexpr char kGreeting[3] = {0x05, 0x01, 0x00};
  std::size_t sent = 0;
  // A send may take only part of the greeting, so the loop goes on from the bytes already sent; n
  // == 0 ends it, or it would spin.
  while (sent < sizeof kGreeting) {
    std::size_t n = 0;
    if (socket->Send(kGreeting + sent, sizeof kGreeting - sent, ioMs, &n) != 0 || n == 0) return ProbeResult::Short;
    sent += n;
  }
  char reply[2];
  std::size_t got = 0;
  while (got < sizeof reply) {
    std::size_t n = 0;
    // The two bytes may arrive apart. On an error or a close the loop leaves got at 0 or 1, which
    // ReadReply turns into Short.
    if (socket->Receive(reply + got, sizeof reply - got, ioMs, &n) != 0 || n == 0) break;
    got += n;
  }
  return ReadReply(std::string_view(reply, got));
}

std::string_view CoreStartCodeName(CoreStartCode code) {
  switch (code) {
    case CoreStartCode::Ok: return "ok";
    case CoreStartCode::CoreMissing: return "core_missing";
    case CoreStartCode::CoreSpawnFailed: return "core_spawn_failed";
    case CoreStartCode::CorePortInUse: return "core_port_in_use";
    case CoreStartCode::CoreStopChannelDenied: return "core_stop_channel_denied";
    case CoreStartCode::CoreConfigRejected: return "core_config_rejected";
    case CoreStartCode::CoreExitedEarly: return "core_exited_early";
    case CoreStartCode::CoreNeedsAuth: return "core_needs_auth";
    case CoreStartCode::PortTakenByOther: return "port_taken_by_other";
    case CoreStartCode::CoreProbeTimeout: return "core_probe_timeout";
  }
  return "core_exited_early";
}

CoreStartCode ClassifyStart(const CoreStartRecord& record) {
  if (record.ready) return CoreStartCode::Ok;
  // A foreign or password-asking answer decides even when the kernel has ended, before the tail is
  // looked at.
  if (record.probe == ProbeResult::NotSocks) return CoreStartCode::PortTakenByOther;
  if (record.probe == ProbeResult::NeedsAuth) return CoreStartCode::CoreNeedsAuth;
  if (!record.ended) return CoreStartCode::CoreProbeTimeout;
  const auto has = [&record](std::string_view text) { return record.tail.find(text) != std::string::npos; };
  // The order matters when the tail holds several of these texts: one with both 启动失败 and 监听 gives
  // CorePortInUse, which can be retried, and not CoreConfigRejected, which cannot.
  if (has("优雅停止通道开不起来")) return CoreStartCode::CoreStopChannelDenied;
  if (has("监听")) return CoreStartCode::CorePortInUse;
  if (has("启动失败")) return CoreStartCode::CoreConfigRejected;
  return CoreStartCode::CoreExitedEarly;
}

std::string_view CoreExitKindName(CoreExitKind kind) {
  switch (kind) {
    case CoreExitKind::Killed: return "killed";
    case CoreExitKind::Crashed: return "crashed";
    case CoreExitKind::Asked: return "asked";
    case CoreExitKind::None: break;
  }
  return "";
}

bool HasFatalMarker(std::string_view tail) {
  for (const std::string_view marker : FatalMarkers) {
    std::size_t from = 0;
    while (true) {
      const std::size_t at = tail.find(marker, from);
      if (at == std::string_view::npos) break;
      if (at == 0 || tail[at - 1] == '\n' || tail[at - 1] == '\r' || tail[at - 1] == ' ') return true;
      // A hit inside a word does not count, as in "xpanic: ", but a later one still may, so the
      // search resumes one byte on.
      from = at + 1;
    }
  }
  return false;
}

CoreExitKind ClassifyExit(bool codeRead, std::uint32_t code, std::string_view tail) {
  if (!codeRead || code == kStillActive) return CoreExitKind::None;
  // Code 1 is also what CoreProcessRunner passes to Terminate, so the code alone cannot tell a
  // kill from a failure; a fatal marker in the tail decides.
  if (code == 1 || code == 0x40010004u) return HasFatalMarker(tail) ? CoreExitKind::Crashed : CoreExitKind::Killed;
  return CoreExitKind::Crashed;
}

CoreRetryDecision CoreRetryDecision::Decide(CoreStartCode code, int attempt, int maxAttempts, bool stopEventUsed) {
  // Attempts count from 0: with a maximum of 5, attempt 3 may still be retried and attempt 4 may
  // not.
  const bool remain = attempt + 1 < maxAttempts;
  CoreRetryDecision d;
  switch (code) {
    case CoreStartCode::CorePortInUse:
    case CoreStartCode::PortTakenByOther:
    case CoreStartCode::CoreExitedEarly:
      if (remain) {
        d.retry = true;
        d.nextPort = true;
        return d;
      }
      break;
    case CoreStartCode::CoreStopChannelDenied:
      // Without a stop event in use, a retry would repeat the same start.
      if (stopEventUsed && remain) {
        d.retry = true;
        d.withoutStopEvent = true;
        return d;
      }
      break;
    case CoreStartCode::CoreProbeTimeout:
      // A time-out earns one retry, on the first attempt only, since each one costs the full
      // readiness wait.
      if (attempt == 0 && remain) {
        d.retry = true;
        d.nextPort = true;
        return d;
      }
      break;
    default: break;
  }
  d.code = std::string(CoreStartCodeName(code));
  return d;
}

}  // namespace vantor::fastmode
