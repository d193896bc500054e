/*
 * Turns the raw facts of a helper call into one report, and keeps the list of calls that shutdown
 * must abort. DescribeCallFailure tests the facts in a fixed order: nothing sent, pipe not opened,
 * identity not confirmed, then reply decoded or lost; the first match decides.
 * DescribeCallFailureForUser runs it and then only adjusts the message, leaving kind, code and
 * flags alone. InFlightCalls is separate and guards its state with its own mutex.
 */
#include "host/bridge/call_failure.h"

#include <algorithm>

#include "host/bridge/pipe_cancel.h"
#include "host/bridge/pipe_client.h"

namespace vantor {
namespace {

constexpr std::string_view kRerunInstaller = "请用管理员身份重新运行一次安装程序;如果还是这样,请把诊断信息回传给我们。";
constexpr std::string_view kHandsOff =
    "既连不上后台小助手,也查不到它的服务状态(多半是权限不足,或被安全软件挡了)。★这时候不要去停它、也不要动它 —— "
    "它可能正在还原系统路由和 DNS。请先在安全软件里放行本程序,再把诊断信息回传给我们。";

std::string codeForAction(std::int32_t action) {
  switch (action) {
    case 0: return "helper_ok_but_dial_failed";
    case 1: return "helper_not_installed";
    case 2: return "helper_service_stopped";
    case 3: return "helper_busy_wait";
    case 4: return "helper_too_old";
    case 5: return "helper_unhealthy";
    case 6: return "app_too_old";
    case 7: return "helper_manual_fix";
    default: return "helper_unknown_action";
  }
}

CallFailureReport report(CallOutcomeKind kind, std::string code, std::string message) {
  CallFailureReport r;
  r.kind = kind;
  r.failureCode = std::move(code);
  r.message = std::move(message);
  return r;
}

}  // namespace

// The order is the precedence: an unsent call is Unreachable whatever the other flags say, and a
// failed identity outranks a decoded reply.
CallOutcomeKind CallKindOf(bool sent, bool identityFailure, bool decoded) {
  if (!sent) return CallOutcomeKind::Unreachable;
  if (identityFailure) return CallOutcomeKind::Untrusted;
  return decoded ? CallOutcomeKind::Answered : CallOutcomeKind::NoAnswer;
}

CallFailureReport DescribeCallFailure(const CallFailureFacts& f) {
  using K = CallOutcomeKind;
  // This and the encoding check come before kind is read, because kind defaults to 2 and would
  // otherwise report a helper that could not be reached.
  if (f.appQuitting) return report(K::NoAnswer, "app_quitting", "App 正在退出,这次指令没有发出去。");
  if (f.encodeFailed) {
    return report(K::NoAnswer, "gui_encode_failed", "App 自己把指令拼错了(这是我们的 bug),这次没有发出去。");
  }
  const helper::TransportOutcome outcome =
      helper::ClassifyOutcome(f.kind, helper::ReplySummary{}, f.connectSubKind, f.identitySubCode);
  // Kind 2 is a pipe that could not be opened; the branches below only ever
  // soften an unreached helper to "no answer" when a tunnel may still run.
  const CallOutcomeKind base = CallKindOf(f.kind != 2, f.kind == 3, f.decoded);
  // A probe result replaces the guess from connectSubKind: code and message come from the probe
  // alone.
  if (f.kind == 2 && f.probed) {
    CallFailureReport r;
    r.installAdvice = f.start && helper::IsInstallAction(f.probeAction);
    r.serviceStep = helper::IsServiceStepAction(f.probeAction);
    r.failureCode = codeForAction(f.probeAction);
    r.message = f.probeMessage;
    if (r.serviceStep) r.message += "(这一步要先经服务管理器正常停服务,归第 5 步的装机流程管,本版还没做)";
    // For a start, only action 1 keeps Unreachable; action 2 gives helper_service_stopped with
    // NoAnswer. For other verbs the action does not matter here, and probeHealth 0 is what keeps
    // Unreachable.
    if (f.start) {
      r.kind = r.installAdvice ? base : K::NoAnswer;
    } else {
      r.kind = f.probeHealth == 0 ? base : K::NoAnswer;
    }
    return r;
  }
  if (f.kind == 2) {
    CallFailureReport r;
    r.failureCode = outcome.codeName;
    r.kind = outcome.noTunnel ? base : K::NoAnswer;
    switch (f.connectSubKind) {
      case 1: r.message = "后台小助手没有在运行(通信入口不存在),现在没有隧道在跑。"; break;
      case 2: r.message = "后台小助手正忙(多半在处理上一次的断开)。请等几秒再试;★这时候绝不能去停它或重装它。"; break;
      case 3:
        r.message = "后台小助手的通信入口把我们挡在门外(系统错误码 5)。这不是「没装」,请把诊断信息回传给我们。";
        break;
      default: r.message = "连后台小助手的时候出了别的错误,过几秒再试一次。"; break;
    }
    // Without a probe, a missing pipe cannot tell a helper that is not installed from a stopped
    // one, so a start gets this neutral report in place of the one built above. Other verbs keep
    // Unreachable.
    if (outcome.noTunnel && f.start) {
      return report(K::NoAnswer, "helper_unprobed",
                    "连不上后台小助手,而且这次没能查清它到底是没装还是停着。先别动它,过几秒再试一次。");
    }
    return r;
  }
  if (f.kind == 3) {
    CallFailureReport r;
    r.kind = base;
    r.failureCode = outcome.codeName;
    // The kind is Untrusted for every identity failure; this flag is what separates a server that
    // failed the check (sub codes 4 and 6) from one that could not be checked.
    r.untrusted = helper::IsUntrustedIdentity(f.identitySubCode);
    r.message = r.untrusted
                    ? "占着后台服务通信入口的那个程序,身份核对没通过 —— 它不是我们的后台小助手。为安全起见这次没有连接。"
                    : "没法核对后台服务的身份(多半是权限不足,或被安全软件挡了;公司域环境里也常见)。为安全起见这次没有连接。"
                      "★这不是「没装」,请不要去停服务、也不要重跑它;请把诊断信息回传给我们。";
    return r;
  }
  if (f.decoded) return report(base, "ok", "");
  std::string message;
  // A category not listed leaves the message empty, but the report still carries the code name.
  switch (outcome.category) {
    case 1: message = "App 把这条指令拼得太大了(这是我们的 bug),这次没有发出去。"; break;
    case 4: message = "后台小助手没在预算内答话(隧道很可能还开着,不许当成已断开)。请等几秒再试一次。"; break;
    case 5: message = "和后台小助手的这次通话中途断了(隧道很可能还开着)。请等几秒再试一次。"; break;
    case 6: message = "后台小助手回了一句我们看不懂的话。请等几秒再试一次,并把诊断信息回传给我们。"; break;
    default: break;
  }
  return report(base, outcome.codeName, std::move(message));
}

CallFailureReport DescribeCallFailureForUser(const CallFailureFacts& facts) {
  CallFailureReport r = DescribeCallFailure(facts);
  if (r.installAdvice || r.untrusted) {
    if (!r.message.empty()) r.message += " ";
    // The match is on the wording: a message that mentions installing, in a report that does not
    // advise it, is replaced whole by the hands-off text. Changing a message or a probe text can
    // therefore change which advice is shown.
    r.message += kRerunInstaller;
  } else if (r.message.size() >= 6 && r.message.find("安装") != std::string::npos) {
    r.message = kHandsOff;
  }
  return r;
}

// Uses the same code that codeForAction gives for action 4, so both ways of finding an old helper
// arrive under one code.
std::pair<std::string, std::string> HelperTooOldText(const helper::HelperVersionInfo& v) {
  std::string text = "后台小助手是旧版(它报版本 " + v.helper + "、协议 " + std::to_string(v.proto) +
                     ",这一版岫珀至少要版本 " + std::string(helper::MinimumHelperVersion) + "、随包带的是 " +
                     std::string(helper::ShippedHelperVersion) +
                     "):旧版会按上次落盘的模式和线路压过这次的设置,所以这次没有连接,请先升级后台小助手。";
  return {"helper_too_old", std::move(text)};
}

}  // namespace vantor

namespace vantor::helper {

bool IsStartVerb(std::string_view verb) { return verb == "start"; }
bool NeedsProbe(std::int32_t connectSubKind) { return connectSubKind != 2; }
bool IsUntrustedIdentity(std::int32_t subCode) { return subCode == 4 || subCode == 6; }
bool IsInstallAction(std::int32_t action) { return action == 1; }
bool IsServiceStepAction(std::int32_t action) { return action == 4 || action == 5; }

// The flag is tested under the lock that CancelAll holds, so a token is either listed in time to
// be cancelled or refused. The list does not own tokens, and one registered twice needs two
// Unregister calls.
bool InFlightCalls::Register(CancelToken* token) {
  if (!token) return false;
  std::lock_guard lock(m_mutex);
  if (m_shuttingDown) return false;
  m_tokens.push_back(token);
  return true;
}

// Waits for a running CancelAll, so after the last entry of a token is removed the list no longer
// touches it and the caller may destroy it. An unlisted token is ignored.
void InFlightCalls::Unregister(CancelToken* token) {
  std::lock_guard lock(m_mutex);
  const auto it = std::find(m_tokens.begin(), m_tokens.end(), token);
  if (it != m_tokens.end()) m_tokens.erase(it);
}

// Cancel runs with the lock held, so it must not call back into Register or Unregister on the same
// thread. Tokens stay listed until their calls unregister them.
void InFlightCalls::CancelAll() {
  std::lock_guard lock(m_mutex);
  m_shuttingDown = true;
  for (CancelToken* token : m_tokens) token->Cancel(CancelToken::Aborted);
}

}  // namespace vantor::helper
