/*
 * Carries the host's requests to the helper service over its pipe and turns what comes back into
 * results, log lines and tray text. Call works on the calling thread: it encodes, checks the
 * helper's version before a start, makes the round trip, then records the answer or describes the
 * failure, probing the service after certain connection failures. SubmitStop and SubmitStatus
 * queue their request on the pipe client instead. The remembered version, the probe cache and the
 * last logged texts are shared under m_stateMutex, which is not held during pipe traffic, while
 * m_probeMutex keeps probes from overlapping.
 */
#include "host/bridge/helper_transport.h"

#include "host/common/app_log.h"
#include "host/common/quit_gate.h"
#include "host/bridge/reply_reader.h"
#include "host/common/text_convert.h"
#include "host/os/log_sink.h"
#include "host/os/service_manager.h"
#include "host/os/timing.h"
#include "host/os/tray_status_sink.h"

namespace vantor {
namespace {

struct Decoded {
  bool ok = false;
  helper::HelperReply reply;
};

// A line is decoded just for kind 0. Any other kind, or a line the decoder rejects, leaves ok
// false, so callers test ok before they rely on the reply.
Decoded decode(const helper::Response& r) {
  Decoded d;
  if (r.kind == 0) d.ok = helper::DecodeResponse(r.line, &d.reply, nullptr) == helper::DecodeStatus::Ok;
  return d;
}

}  // namespace

// The members copy both values before m_pipe moves from the parameters. That order comes from the
// class declaration, so declaring m_pipe above m_serviceName or m_services would leave those two
// with moved-from values.
HelperTransportAdapter::HelperTransportAdapter(std::u16string pipeName, std::u16string serviceName,
                                               os::HostServices services, host::QuitGate& quitGate)
    : m_serviceName(serviceName),
      m_services(services),
      m_quitGate(quitGate),
      m_pipe(std::move(pipeName), std::move(serviceName), std::move(services)) {}

// Shut down in the body, while the other members still exist. m_startsInFlight is declared after
// m_pipe and so destroyed before it, yet the default completions of queued requests read it
// through setTray.
HelperTransportAdapter::~HelperTransportAdapter() { m_pipe.Shutdown(); }

void HelperTransportAdapter::log(const std::string& text) {
  if (m_services.logSink) {
    m_services.logSink->WriteLine("[vantor] " + text + "\n");
  } else {
    host::AppLog(std::string_view(text));
  }
}

void HelperTransportAdapter::setTray(const std::string& status) {
  if (m_services.tray) m_services.tray->SetStatusText(host::ToUtf16(status), m_startsInFlight.load() > 0);
}

helper::HelperVersionInfo HelperTransportAdapter::rememberedVersion() {
  std::lock_guard lock(m_stateMutex);
  return m_version;
}

bool HelperTransportAdapter::buildRequest(const std::string& verb, const std::string& config, const std::string& arg,
                                          helper::PipeRequest* out) const {
  std::string line;
  if (helper::EncodeRequest({verb, config, arg, helper::ProtocolVersion}, &line, nullptr) != helper::EncodeStatus::Ok) {
    return false;
  }
  // EncodeRequest ends the line in LF; the pipe request is given the text without it.
  line.pop_back();
  *out = {verb, std::move(line)};
  return true;
}

// Each field counts only when the step before it succeeded: the state is nonzero only if manager
// and service both opened and the status was read.
helper::ServiceQuery HelperTransportAdapter::QueryServiceState() {
  const os::ServiceRecord r = m_services.serviceManager->Query(m_serviceName);
  helper::ServiceQuery q;
  q.managerOpened = r.managerOpened;
  q.serviceOpened = r.managerOpened && r.serviceOpened;
  // Without the manager every field stays empty, the error too.
  q.openError = q.managerOpened && !r.serviceOpened ? r.openError : 0;
  q.stateKnown = q.serviceOpened && r.statusKnown;
  q.state = q.stateKnown ? r.state : 0;
  return q;
}

// An early return, for a request that won't encode or a token that can't register, leaves `record`
// and m_version as they were. Once the round trip has run, m_version is replaced even after a
// failure, which makes it unknown and forces a new check before the next start.
helper::VersionCallResult HelperTransportAdapter::QueryVersion(std::int32_t budgetMs, helper::Response* record) {
  helper::VersionCallResult result;
  helper::PipeRequest request;
  if (!buildRequest("version", "", "", &request)) return result;
  helper::CancelToken token;
  if (!m_liveCalls.Register(&token)) return result;
  helper::Response response;
  {
    std::optional<helper::CallDeadline> deadline;
    // A budget below 1 sets no deadline. The deadline refers to the token on this stack frame, so
    // it is stopped and destroyed before the token is unregistered.
    if (budgetMs >= 1) deadline.emplace(token, budgetMs, m_services.timing.recancelMs);
    response = m_pipe.RoundTrip(request, &token);
    if (deadline) deadline->Stop();
  }
  m_liveCalls.Unregister(&token);
  if (record) *record = response;
  const Decoded d = decode(response);
  result.replied = response.kind == 0;
  result.decoded = d.ok;
  result.reply = d.reply;
  std::lock_guard lock(m_stateMutex);
  m_version = helper::HelperVersionInfo::FromVersionReply(result.replied && result.decoded, result.reply);
  return result;
}

std::optional<helper::ProbeVerdict> HelperTransportAdapter::Probe(bool force) {
  helper::ProbeCache cache;
  {
    std::lock_guard lock(m_stateMutex);
    cache = m_probeCache;
  }
  if (!cache.IsStale(m_services.clock->NowMs(), force, m_services.timing.probeMaxAgeMs)) return cache.verdict;
  // A thread that finds another probe running does not wait for it: it returns the older cached
  // verdict, or nothing if there is none.
  std::unique_lock probeLock(m_probeMutex, std::try_to_lock);
  if (!probeLock.owns_lock()) {
    if (cache.present) return cache.verdict;
    return std::nullopt;
  }
  helper::ProbeFacts facts;
  facts.attempt = m_probeAttempt.load();
  helper::ToServiceFacts(QueryServiceState(), &facts.service);
  // QueryVersion locks m_stateMutex itself, so holding that non-recursive mutex across this call
  // would deadlock.
  helper::ToPipeFacts(QueryVersion(0, nullptr), &facts.pipe);
  const helper::ProbeVerdict verdict = helper::DecideProbe(facts);
  m_probeAttempt.store(helper::NextProbeAttempt(facts.attempt));
  const std::string summary = helper::DescribeProbe(facts, verdict);
  bool changed;
  {
    std::lock_guard lock(m_stateMutex);
    changed = helper::DiffersFromLast(m_lastProbeText.has_value(), m_lastProbeText.value_or(""), summary);
    if (changed) m_lastProbeText = summary;
    // The time is read after the queries, so a slow probe does not use up its own cache lifetime.
    m_probeCache = {true, m_services.clock->NowMs(), verdict};
  }
  if (changed) log(summary);
  return verdict;
}

// Logs when the protocol verdict changes, not once per reply. The key holds the number for a
// mismatch, so two different mismatching versions give two lines, while a repeat of the same one
// gives none.
void HelperTransportAdapter::noteProtocol(const helper::HelperReply& reply) {
  const helper::TransportOutcome o = helper::ClassifyOutcome(0, {true, reply.ok, reply.code, reply.proto}, 0, 0);
  const bool mismatch = o.category == 7;
  const std::string key = mismatch ? "proto_mismatch:" + std::to_string(reply.proto) : "proto_ok";
  {
    std::lock_guard lock(m_stateMutex);
    if (m_lastProtocolKey == key) return;
    m_lastProtocolKey = key;
  }
  if (mismatch) {
    log("★小助手与 App 的协议版本对不上:它报 proto=" + std::to_string(reply.proto) + ",我们是 " +
        std::to_string(helper::ProtocolVersion) + "(该升级谁由探测那一步判,★不是重装)");
  } else {
    log("小助手协议版本对得上(proto=" + std::to_string(reply.proto) + ")");
  }
}

HelperCallResult HelperTransportAdapter::Call(const std::string& verb, const std::string& config,
                                              const std::string& arg, std::int32_t) {
  HelperCallResult result;
  const bool start = helper::IsStartVerb(verb);
  helper::PipeRequest request;
  if (!buildRequest(verb, config, arg, &request)) {
    CallFailureFacts facts;
    facts.encodeFailed = true;
    const CallFailureReport r = DescribeCallFailureForUser(facts);
    result.kind = r.kind;
    result.failureCode = r.failureCode;
    result.failureMessage = r.message;
    log("★请求编码失败(这是我们自己的 bug),动词=" + verb + " —— " + r.message);
    return result;
  }
  bool counted = false;
  if (start) {
    helper::HelperVersionInfo version = rememberedVersion();
    // A remembered version that is too old is asked for again, so a helper upgraded in the
    // meantime is not refused on old knowledge. If the query fails, the version stays unknown,
    // IsTooOld is false and the start goes ahead.
    if (version.NeedsCheck()) {
      const helper::VersionCallResult v = QueryVersion(0, nullptr);
      version = helper::HelperVersionInfo::FromVersionReply(v.replied && v.decoded, v.reply);
    }
    if (version.IsTooOld()) {
      auto [code, message] = HelperTooOldText(version);
      log("★没发 start:" + message);
      result.failureCode = std::move(code);
      result.failureMessage = std::move(message);
      return result;
    }
    // Counted before the quit check, so a start that passes the gate is already visible in
    // startsInFlight(). The quitting branch has to take the count back.
    ++m_startsInFlight;
    if (m_quitGate.IsQuitting()) {
      --m_startsInFlight;
      result.failureCode = "app_quitting";
      result.failureMessage = "App 正在退出,这次指令没有发出去。";
      return result;
    }
    counted = true;
  }

  helper::CancelToken token;
  const bool registered = m_liveCalls.Register(&token);
  helper::Response response;
  if (registered) {
    response = m_pipe.RoundTrip(request, &token);
    m_liveCalls.Unregister(&token);
  }
  // Lowered before setTray runs at the end, so the tray is not told that this finished start is
  // still in flight.
  if (counted) --m_startsInFlight;
  const Decoded d = decode(response);
  if (registered) {
    std::lock_guard lock(m_stateMutex);
    // Without a decoded reply that names the helper's version, m_version becomes unknown and the
    // next start asks first. A call that never registered learned nothing and leaves it alone.
    m_version = helper::HelperVersionInfo::FromVersionReply(d.ok, d.reply);
  }

  CallFailureFacts facts;
  // A call whose token was refused never reached the pipe; it is reported as kind 2 with the
  // quitting flag, and the probe below is skipped.
  facts.kind = registered ? response.kind : 2;
  facts.connectSubKind = response.connectSubKind;
  facts.identitySubCode = response.identitySubCode;
  facts.decoded = d.ok;
  facts.start = start;
  facts.appQuitting = !registered;
  if (registered && response.kind == 2 && helper::NeedsProbe(response.connectSubKind)) {
    // A start forces a fresh probe; other verbs accept a cached verdict that is not yet stale.
    if (const std::optional<helper::ProbeVerdict> verdict = Probe(start)) {
      facts.probed = true;
      facts.probeHealth = static_cast<std::int32_t>(verdict->health);
      facts.probeAction = static_cast<std::int32_t>(verdict->action);
      facts.probeMessage = verdict->message;
    }
  }
  const CallFailureReport report = DescribeCallFailureForUser(facts);
  result.kind = report.kind;
  std::string trayText;
  if (d.ok) {
    // Answered means a reply was decoded, even one whose ok is false; the helper's refusal then
    // travels inside the reply. Clearing the attempt count and the cache lets the next connection
    // failure begin with a new probe and its patient early attempts.
    result.kind = CallOutcomeKind::Answered;
    result.reply = d.reply;
    m_probeAttempt.store(0);
    {
      std::lock_guard lock(m_stateMutex);
      m_probeCache.present = false;
    }
    noteProtocol(d.reply);
    trayText = d.reply.status;
  } else {
    result.failureCode = report.failureCode;
    result.failureMessage = report.message;
    // The system error is part of the key, so the same failure code with error 2 and then error 5
    // is logged twice, but 2 followed by 2 once.
    const std::string key = report.failureCode + "/" + std::to_string(response.win32Error);
    bool changed;
    {
      std::lock_guard lock(m_stateMutex);
      changed = helper::DiffersFromLast(m_lastFailureKey.has_value(), m_lastFailureKey.value_or(""), key);
      if (changed) m_lastFailureKey = key;
    }
    if (changed) {
      // Kind 0 in this branch means a line arrived but did not decode, so the round trip itself
      // has no cause to name.
      const std::string cause = (registered && response.kind != 0) ? response.outcome.codeName : "ok";
      log("往返没成:动词=" + verb + " 判定=" + report.failureCode + " 原因=" + cause +
          " 系统错误码=" + std::to_string(response.win32Error) + " —— " + report.message);
    }
  }
  setTray(trayText);
  return result;
}

// The round-trip fields come from the raw response, so a caller can tell a pipe that failed from a
// line that arrived but did not decode.
HelperInspection HelperTransportAdapter::Inspect(std::int32_t budgetMs) {
  HelperInspection inspection;
  inspection.inspected = true;
  inspection.serviceQuery = QueryServiceState();
  helper::Response record;
  const helper::VersionCallResult v = QueryVersion(budgetMs, &record);
  inspection.versionReplied = v.replied;
  inspection.versionDecoded = v.decoded;
  inspection.versionReply = v.reply;
  inspection.roundTripKind = record.kind;
  inspection.connectSubKind = record.connectSubKind;
  inspection.identitySubCode = record.identitySubCode;
  return inspection;
}

// This path leaves the remembered version, probe cache and protocol log untouched; what happens to
// the reply is up to the completion.
bool HelperTransportAdapter::submit(const std::string& verb, Completion done) {
  helper::PipeRequest request;
  if (!buildRequest(verb, "", "", &request)) return false;
  if (!done) {
    done = [this](const helper::Response& r) {
      const Decoded d = decode(r);
      setTray(d.ok ? d.reply.status : std::string());
    };
  }
  return m_pipe.Submit(std::move(request), [done = std::move(done)](helper::Response r) { done(r); });
}

bool HelperTransportAdapter::SubmitStop(Completion done) {
  // Without a completion of its own (abortStart), a failed stop reaches the
  // tray as the tray's own disconnect would.
  if (!done) {
    done = [this](const helper::Response& r) {
      const Decoded d = decode(r);
      setTray(d.ok ? d.reply.status : std::string());
      // Notifies when the round trip failed or the helper decoded as refusing. A line that does
      // not decode merely clears the tray text.
      if (m_services.tray && (r.kind != 0 || (d.ok && !d.reply.ok))) m_services.tray->NotifyStopFailed();
    };
  }
  return submit("stop", std::move(done));
}

bool HelperTransportAdapter::SubmitStatus(Completion done) { return submit("status", std::move(done)); }

// In-flight calls are cancelled first so that threads blocked in a round trip can return before
// the pipe client is closed.
void HelperTransportAdapter::Shutdown() {
  m_liveCalls.CancelAll();
  m_pipe.Shutdown();
}

// Sends a stop only if the service is known to be running (state 4), so exit does not wait on a
// pipe nobody serves. It uses an ordinary Call and therefore belongs before Shutdown; the quit
// check there applies to start verbs and does not hold this one back.
void HelperTransportAdapter::StopForExit() {
  const helper::ServiceQuery q = QueryServiceState();
  if (!q.serviceOpened || !q.stateKnown || q.state != 4) return;
  const HelperCallResult r = Call("stop", "", "", 0);
  std::string text = "退出收尾·断开虚拟网卡:";
  if (r.kind != CallOutcomeKind::Answered) {
    text += "没问到小助手(" + r.failureCode + ")";
  } else if (r.reply.ok) {
    text += "已受理";
  } else {
    text += "小助手回了 " + r.reply.code;
  }
  log(text);
}

// Asks the service manager only: no pipe call, and neither the attempt count nor the probe cache
// changes.
void HelperTransportAdapter::LogStartupProbe() {
  helper::ServiceFacts facts;
  helper::ToServiceFacts(QueryServiceState(), &facts);
  log("启动时查了一次后台小助手:" + helper::DescribeService(facts) +
      "(★把停着的服务起起来、或者装服务,都要管理员授权 —— 那是安装器的活,本版不做)");
}

}  // namespace vantor
