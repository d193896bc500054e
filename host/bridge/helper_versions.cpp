/*
 * Judges the helper's version and decides what to do about the service, as functions of their
 * arguments with no shared state. Raw query results pass through ToServiceFacts and ToPipeFacts
 * into the facts that DecideProbe turns into a health, an action, a message and a delay. The
 * caller keeps the attempt number, advancing it with NextProbeAttempt, and it decides whether an
 * unclear state is waited out or acted on. DescribeProbe words the outcome for the log.
 */
#include "host/bridge/helper_versions.h"

namespace vantor::helper {
namespace {

constexpr std::uint32_t kServiceDoesNotExist = 1060;
// Attempts 0 to 4 count as early and may answer Wait; from 5 on the same facts lead to a restart
// or to manual help.
constexpr std::int32_t kEarlyAttempts = 5;

// Rebuilds a reply from the facts so that the version rules below serve both forms.
HelperReply replyOfFacts(const PipeFacts& pipe) {
  HelperReply r;
  r.ok = pipe.replyOk;
  r.helper = pipe.helper;
  r.proto = pipe.proto;
  r.status = pipe.status;
  return r;
}

ProbeVerdict verdictOf(ProbeHealth health, ProbeAction action, std::string message, std::int32_t delayMs = 0) {
  return ProbeVerdict{health, action, std::move(message), delayMs};
}

}  // namespace

// A failed reply, a newer protocol or a missing version name is no proof of age and gives false. A
// protocol below 1 is too old whatever the name. Otherwise the numbers decide: "3" is below the
// minimum "4" and too old, "4" is not, and a name such as "4.1" is not a short decimal and passes.
bool IsTooOldReply(const HelperReply& reply) {
  if (!reply.ok || reply.proto > ProtocolVersion || reply.helper.empty()) return false;
  if (reply.proto < 1) return true;
  if (reply.helper == ShippedHelperVersion) return false;
  std::int32_t version = 0;
  std::int32_t minimum = 0;
  if (ParseShortDecimal(reply.helper, &version) && ParseShortDecimal(MinimumHelperVersion, &minimum)) {
    return version < minimum;
  }
  return false;
}

// The protocol is tested before the name, so a newer helper that sends no name still gives 2.
// Verdict 1 covers every other named version, not just lower ones: "6" with protocol 2 lands there
// too, and DecideProbe separates the usable ones with IsTooOldReply.
int VersionVerdict(const HelperReply& reply) {
  if (!reply.ok) return 3;
  if (reply.proto > ProtocolVersion) return 2;
  if (reply.helper.empty()) return 3;
  if (reply.proto >= 1 && reply.helper == ShippedHelperVersion) return 0;
  return 1;
}

std::string_view VersionVerdictName(int verdict) {
  switch (verdict) {
    case 0: return "版本对得上";
    case 1: return "小助手是旧版,该升级小助手";
    case 2: return "小助手比 App 还新,该更新 App";
    case 3: return "没问出版本";
    default: return "未知判词";
  }
}

HelperVersionInfo HelperVersionInfo::FromVersionReply(bool sane, const HelperReply& reply) {
  HelperVersionInfo info;
  if (sane && !reply.helper.empty()) {
    info.known = true;
    info.helper = reply.helper;
    info.proto = reply.proto;
  }
  return info;
}

// A known version came from a reply with a non-empty name, so ok can be set to true here to get
// past the first test of IsTooOldReply.
bool HelperVersionInfo::IsTooOld() const {
  if (!known) return false;
  HelperReply r;
  r.ok = true;
  r.helper = helper;
  r.proto = proto;
  return IsTooOldReply(r);
}

bool HelperVersionInfo::NeedsCheck() const { return !known || IsTooOld(); }

// A clock that went backwards makes the cache stale, since its age can't be trusted. An age equal
// to the limit is stale as well.
bool ProbeCache::IsStale(std::int64_t nowMs, bool force, std::int64_t maxAgeMs) const {
  if (!present || force || nowMs < takenMs) return true;
  return nowMs - takenMs >= maxAgeMs;
}

void ToServiceFacts(const ServiceQuery& query, ServiceFacts* out) {
  if (!out) return;
  ServiceFacts f;
  if (!query.managerOpened) {
    f.queryFailed = true;
  } else if (!query.serviceOpened) {
    // Only error 1060 proves the service is absent. Any other open error means the question went
    // unanswered, which must not lead to an install.
    f.queryFailed = query.openError != kServiceDoesNotExist;
  } else {
    f.installed = true;
    if (query.stateKnown) {
      // Numbers outside 1 to 7 become 0, which DecideProbe handles in its default case.
      f.state = (query.state >= 1 && query.state <= 7) ? query.state : 0;
    } else {
      f.queryFailed = true;
    }
  }
  *out = f;
}

void ToPipeFacts(const VersionCallResult& call, PipeFacts* out) {
  if (!out) return;
  PipeFacts f;
  // A line that arrived but did not decode counts as unreachable, with the other fields left
  // empty.
  if (call.replied && call.decoded) {
    f.reachable = true;
    f.replyOk = call.reply.ok;
    f.helper = call.reply.helper;
    f.proto = call.reply.proto;
    f.status = call.reply.status;
  }
  *out = std::move(f);
}

// Climbs 0, 1, 2, 3, 4, 5 and then stays at 5, so the count can't overflow however long the helper
// is down.
std::int32_t NextProbeAttempt(std::int32_t attempt) {
  if (attempt < 0) return 0;
  if (attempt < kEarlyAttempts) return attempt + 1;
  return kEarlyAttempts;
}

// The order of the tests is the rule here: a helper or service that is stopping is dealt with
// before any version or reachability test, because upgrading or restarting it then could interrupt
// the restoring of routes and DNS.
ProbeVerdict DecideProbe(const ProbeFacts& facts) {
  const ServiceFacts& svc = facts.service;
  const PipeFacts& pipe = facts.pipe;
  const bool early = facts.attempt < kEarlyAttempts;
  const HelperReply reply = replyOfFacts(pipe);
  const int verdict = VersionVerdict(reply);

  ProbeHealth health;
  if (pipe.reachable) {
    health = verdict == 0 ? ProbeHealth::Healthy : ProbeHealth::Unhealthy;
  } else {
    // Without a pipe, an installed service in states 2 to 7 is unhealthy; a stopped, unknown or
    // absent one is unreachable.
    health = (svc.installed && svc.state >= 2 && svc.state <= 7) ? ProbeHealth::Unhealthy : ProbeHealth::Unreachable;
  }
  using A = ProbeAction;

  // Has no attempt limit: as long as the helper says it is stopping, the answer stays Wait.
  if (pipe.reachable && pipe.status == "stopping") {
    return verdictOf(health, A::Wait,
                     "小助手正在断开收尾(还在还原系统路由和 DNS)—— 这时候【绝不能】停它或重装它,等它收完再说", 2000);
  }
  if (svc.installed && svc.state == 3) {
    if (early) return verdictOf(health, A::Wait, "小助手服务正在停止(可能正在还原网络),等它停稳", 2000);
    return verdictOf(health, A::Manual,
                     "小助手服务一直停在「正在停止」——它可能卡在还原网络的半路上。请不要重装,先去「服务」里看它的状态,"
                     "并把小助手日志回传");
  }
  // A failed service query matters only without a pipe; a helper that answers is judged by its
  // reply.
  if (svc.queryFailed && !pipe.reachable) {
    if (early) return verdictOf(health, A::Wait, "暂时查不到小助手服务的状态,再试一次", 800);
    return verdictOf(health, A::Manual,
                     "既连不上小助手,也查不到它的服务状态(多半是权限不足或被安全软件挡了)。请用管理员身份重新运行一次安装"
                     "程序;若仍不行,把安全软件的拦截记录一起回传");
  }
  if (health == ProbeHealth::Healthy) return verdictOf(health, A::Use, "小助手在跑,版本也对得上");
  if (pipe.reachable) {
    if (verdict == 2) {
      return verdictOf(health, A::UpdateApp, "这台机器上的小助手比当前 App 还新。请更新 App,不要降级小助手");
    }
    if (verdict == 1) {
      if (!IsTooOldReply(reply)) {
        // The version differs from the shipped one but meets the minimum, so the health worked out
        // above, Unhealthy for verdict 1, is replaced by Healthy.
        return verdictOf(ProbeHealth::Healthy, A::Use,
                         "小助手在跑,版本 " + pipe.helper + " 能用(期望 " + std::string(ShippedHelperVersion) +
                             ",下次运行安装程序会升级)");
      }
      return verdictOf(health, A::Upgrade, "小助手是旧版,升级它(经服务管理器正常停服务,绝不强杀、绝不直接删文件)");
    }
    if (early) return verdictOf(health, A::Wait, "小助手回复不正常,再试一次", 800);
    return verdictOf(health, A::RestartService, "小助手连得上但一直回不出正经回复,重启一次它的服务");
  }
  // A failed query has already returned above, so the service is really absent here and not merely
  // unreadable.
  if (!svc.installed) return verdictOf(health, A::Install, "还没装小助手,装一次(需要管理员授权)");
  // State 3 returned earlier and needs no case. A stopped or paused service won't change by
  // waiting, so 1 and 7 act at once, while the states in transition and a running service without
  // a pipe are waited on first.
  switch (svc.state) {
    case 1: return verdictOf(health, A::StartService, "小助手服务没在跑,起它");
    case 2:
    case 5:
    case 6: {
      const std::string name(ServiceStateName(svc.state));
      if (early) return verdictOf(health, A::Wait, "小助手服务正在「" + name + "」,等它稳定下来", 1000);
      return verdictOf(health, A::RestartService, "小助手服务一直停在「" + name + "」,重启一次它的服务");
    }
    case 7: return verdictOf(health, A::RestartService, "小助手服务被暂停了,重启一次");
    case 4:
      if (early) return verdictOf(health, A::Wait, "小助手服务在跑,等它把通道建好", 800);
      return verdictOf(health, A::RestartService, "小助手服务在跑,但一直连不上它的通道,重启一次它的服务");
    default:
      if (early) return verdictOf(health, A::Wait, "小助手服务的状态说不清楚,再试一次", 800);
      return verdictOf(health, A::Manual, "小助手服务的状态说不清楚,已经试了好几次。请把小助手日志回传");
  }
}

std::string DescribeService(const ServiceFacts& facts) {
  std::string text = "服务";
  if (facts.queryFailed) {
    text += "状态问不出来";
  } else if (facts.installed) {
    text += "装着";
  } else {
    text += "没装";
  }
  // Both parts can appear: a service that opened but whose status could not be read is installed
  // and queryFailed.
  if (facts.installed) {
    text += "、";
    text += ServiceStateName(facts.state);
  }
  return text;
}

// The caller compares this text with the last one to decide whether to log. The attempt number is
// left out, so repeated probes with the same outcome read the same and are logged once.
std::string DescribeProbe(const ProbeFacts& facts, const ProbeVerdict& verdict) {
  std::string text = "探了一次后台小助手:";
  text += DescribeService(facts.service);
  text += ";通道";
  text += facts.pipe.reachable ? "连得上" : "连不上";
  if (facts.pipe.reachable) {
    text += "、版本判词=";
    text += VersionVerdictName(VersionVerdict(replyOfFacts(facts.pipe)));
    // Marks any name other than the shipped one, even where the verdict is to use the helper as it
    // is.
    if (!facts.pipe.helper.empty() && facts.pipe.helper != ShippedHelperVersion) text += "(要升级)";
    if (!facts.pipe.status.empty()) {
      text += "、它说自己 ";
      text += facts.pipe.status;
    }
  }
  text += ";判定=";
  text += ProbeHealthName(verdict.health);
  text += "/";
  text += ProbeActionName(verdict.action);
  text += ";";
  text += verdict.message;
  if (verdict.delayMs > 0) {
    text += "(等 ";
    text += std::to_string(verdict.delayMs);
    text += " 毫秒再探)";
  }
  return text;
}

std::string_view ProbeActionName(ProbeAction action) {
  switch (action) {
    case ProbeAction::Use: return "直接用";
    case ProbeAction::Install: return "安装";
    case ProbeAction::StartService: return "启动服务";
    case ProbeAction::Wait: return "等一下再探";
    case ProbeAction::Upgrade: return "升级";
    case ProbeAction::RestartService: return "重启服务";
    case ProbeAction::UpdateApp: return "请更新 App";
    case ProbeAction::Manual: return "需要人工处理";
  }
  // Reached only by a value cast from outside the enum, since each enumerator handled above
  // returns.
  return "非法动作";
}

std::string_view ProbeHealthName(ProbeHealth health) {
  switch (health) {
    case ProbeHealth::Unreachable: return "够不着";
    case ProbeHealth::Unhealthy: return "够得着但不健康";
    case ProbeHealth::Healthy: return "健康";
  }
  return "非法状态";
}

std::string_view ServiceStateName(std::int32_t state) {
  switch (state) {
    case 1: return "已停止";
    case 2: return "正在启动";
    case 3: return "正在停止";
    case 4: return "运行中";
    case 5: return "正在恢复";
    case 6: return "正在暂停";
    case 7: return "已暂停";
    default: return "未知状态";
  }
}

// hasLast separates "nothing logged yet" from an empty last text, so the first text counts as new
// even if it is empty.
bool DiffersFromLast(bool hasLast, std::string_view last, std::string_view next) {
  return !hasLast || last != next;
}

}  // namespace vantor::helper
