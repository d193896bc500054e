/*
 * Checks the rules that turn a helper's replies and the state of its service into a version
 * verdict and a next step, with plain values and no pipe. Raw query results are first reduced to
 * facts, DecideProbe turns the facts into health, action, delay and message, and DescribeProbe
 * makes a log line from both. Further rules decide when a cached verdict is too old, how attempts
 * are counted and whether a line is worth logging again. Texts are compared word for word, so
 * rewording a message means changing it here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/bridge/helper_versions.h"

using namespace vantor::helper;

namespace {

HelperReply versionReply(std::string helper, int proto, bool ok = true) {
  HelperReply r;
  r.ok = ok;
  r.helper = std::move(helper);
  r.proto = proto;
  return r;
}

// Verdict 0 is a match, 1 an older helper, 2 a helper newer than the App and 3 a reply without a
// usable version. Being too old is judged apart from the verdict: helper 4 gets verdict 1 but may
// still be used.
TEST(HelperVersions, VerdictAndTooOldTable) {
  struct Case {
    const char* helper;
    int proto;
    bool ok;
    int verdict;
    bool tooOld;
  };
  // A higher proto alone gives verdict 2; helper "6" with proto 2 merely differs from the expected
  // "5" and gets 1. The age limit compares numbers, not text: "10" is not too old although it
  // sorts before "4", and "0003" counts as 3. A proto of 0 makes even helper "5" too old.
  const std::vector<Case> cases = {
      {"5", 2, true, 0, false},  {"5", 0, true, 1, true},    {"4", 2, true, 1, false},
      {"3", 2, true, 1, true},   {"10", 2, true, 1, false},  {"5.1", 2, true, 1, false},
      {"6", 2, true, 1, false},  {"5", 3, true, 2, false},   {"", 2, true, 3, false},
      {"5", 2, false, 3, false}, {"0003", 2, true, 1, true}, {"1234567890", 2, true, 1, false},
  };
  for (const Case& c : cases) {
    const HelperReply r = versionReply(c.helper, c.proto, c.ok);
    EXPECT_EQ(VersionVerdict(r), c.verdict) << c.helper << " proto " << c.proto;
    EXPECT_EQ(IsTooOldReply(r), c.tooOld) << c.helper << " proto " << c.proto;
  }
  EXPECT_EQ(VersionVerdictName(1), "小助手是旧版,该升级小助手");
  EXPECT_EQ(VersionVerdictName(2), "小助手比 App 还新,该更新 App");
  // A number outside the table gets a fixed fallback text.
  EXPECT_EQ(VersionVerdictName(9), "未知判词");
}

TEST(HelperVersions, RememberedVersion) {
  // A successful round trip is not enough: with an empty helper name the version stays unknown and
  // has to be asked for again.
  const HelperVersionInfo empty = HelperVersionInfo::FromVersionReply(true, versionReply("", 2));
  EXPECT_FALSE(empty.known);
  EXPECT_TRUE(empty.NeedsCheck());
  EXPECT_FALSE(HelperVersionInfo::FromVersionReply(false, versionReply("5", 2)).known);

  const HelperVersionInfo old = HelperVersionInfo::FromVersionReply(true, versionReply("3", 2));
  EXPECT_TRUE(old.known);
  EXPECT_TRUE(old.IsTooOld());
  // A version that is known but too old still needs a check, so a helper upgraded in the meantime
  // is noticed at the next question.
  EXPECT_TRUE(old.NeedsCheck());

  const HelperVersionInfo usable = HelperVersionInfo::FromVersionReply(true, versionReply("4", 2));
  EXPECT_EQ(usable, (HelperVersionInfo{true, "4", 2}));
  EXPECT_FALSE(usable.NeedsCheck());
}

// Leaves the pipe facts at their defaults, which DecideProbe takes as "could not connect".
ProbeFacts serviceFacts(bool installed, int state, int attempt, bool queryFailed = false) {
  ProbeFacts f;
  f.service = {installed, queryFailed, state};
  f.attempt = attempt;
  return f;
}

// A pipe that was reached, by default on a running service (state 4). With ok false the helper can
// be reached but its reply is no good, which is a different case from no connection.
ProbeFacts pipeFacts(std::string helper, int proto, int attempt, std::string status = {}, bool ok = true,
                     int state = 4) {
  ProbeFacts f = serviceFacts(true, state, attempt);
  f.pipe = {true, ok, std::move(helper), proto, std::move(status)};
  return f;
}

struct ProbeCase {
  const char* name;
  ProbeFacts facts;
  ProbeHealth health;
  ProbeAction action;
  // Nonzero in the table only where the action is Wait.
  int delayMs;
  std::string message;
};

// Early and late are attempt 0 and attempt 5. The unknown-state rows pin the border: attempt 4
// still waits 800 ms, attempt 5 gives up and asks for manual help.
TEST(DecideProbe, EveryRuleEarlyAndLate) {
  using H = ProbeHealth;
  using A = ProbeAction;
  // Shared by the early and the late row, because a helper that says it is stopping is waited for
  // at any attempt. It is restoring routes and DNS, and a restart or reinstall would cut that
  // short.
  const std::string stopping =
      "小助手正在断开收尾(还在还原系统路由和 DNS)—— 这时候【绝不能】停它或重装它,等它收完再说";
  // A late row usually ends in a restart of the service, but a service stuck in stopping (state 3)
  // ends in Manual, since it may be halfway through restoring the network. Where the pipe answers
  // well, attempt 5 changes nothing.
  const std::vector<ProbeCase> cases = {
      {"stopping early", pipeFacts("5", 2, 0, "stopping"), H::Healthy, A::Wait, 2000, stopping},
      {"stopping late", pipeFacts("5", 2, 5, "stopping"), H::Healthy, A::Wait, 2000, stopping},
      {"stop pending early", pipeFacts("5", 2, 0, {}, true, 3), H::Healthy, A::Wait, 2000,
       "小助手服务正在停止(可能正在还原网络),等它停稳"},
      {"stop pending late", pipeFacts("5", 2, 5, {}, true, 3), H::Healthy, A::Manual, 0,
       "小助手服务一直停在「正在停止」——它可能卡在还原网络的半路上。请不要重装,先去「服务」里看它的状态,"
       "并把小助手日志回传"},
      {"query failed early", serviceFacts(false, 0, 0, true), H::Unreachable, A::Wait, 800,
       "暂时查不到小助手服务的状态,再试一次"},
      {"query failed late", serviceFacts(false, 0, 5, true), H::Unreachable, A::Manual, 0,
       "既连不上小助手,也查不到它的服务状态(多半是权限不足或被安全软件挡了)。请用管理员身份重新运行一次安装程序;"
       "若仍不行,把安全软件的拦截记录一起回传"},
      {"healthy", pipeFacts("5", 2, 5), H::Healthy, A::Use, 0, "小助手在跑,版本也对得上"},
      {"newer", pipeFacts("5", 3, 0), H::Unhealthy, A::UpdateApp, 0,
       "这台机器上的小助手比当前 App 还新。请更新 App,不要降级小助手"},
      {"older usable", pipeFacts("4", 2, 5), H::Healthy, A::Use, 0,
       "小助手在跑,版本 4 能用(期望 5,下次运行安装程序会升级)"},
      {"too old", pipeFacts("3", 2, 0), H::Unhealthy, A::Upgrade, 0,
       "小助手是旧版,升级它(经服务管理器正常停服务,绝不强杀、绝不直接删文件)"},
      {"bad reply early", pipeFacts("5", 2, 0, {}, false), H::Unhealthy, A::Wait, 800, "小助手回复不正常,再试一次"},
      {"bad reply late", pipeFacts("5", 2, 5, {}, false), H::Unhealthy, A::RestartService, 0,
       "小助手连得上但一直回不出正经回复,重启一次它的服务"},
      {"missing", serviceFacts(false, 0, 0), H::Unreachable, A::Install, 0, "还没装小助手,装一次(需要管理员授权)"},
      {"stopped", serviceFacts(true, 1, 5), H::Unreachable, A::StartService, 0, "小助手服务没在跑,起它"},
      {"starting early", serviceFacts(true, 2, 0), H::Unhealthy, A::Wait, 1000,
       "小助手服务正在「正在启动」,等它稳定下来"},
      {"pausing late", serviceFacts(true, 6, 5), H::Unhealthy, A::RestartService, 0,
       "小助手服务一直停在「正在暂停」,重启一次它的服务"},
      {"paused", serviceFacts(true, 7, 0), H::Unhealthy, A::RestartService, 0, "小助手服务被暂停了,重启一次"},
      {"running no pipe early", serviceFacts(true, 4, 0), H::Unhealthy, A::Wait, 800, "小助手服务在跑,等它把通道建好"},
      {"running no pipe late", serviceFacts(true, 4, 5), H::Unhealthy, A::RestartService, 0,
       "小助手服务在跑,但一直连不上它的通道,重启一次它的服务"},
      {"unknown state early", serviceFacts(true, 0, 4), H::Unreachable, A::Wait, 800,
       "小助手服务的状态说不清楚,再试一次"},
      {"unknown state late", serviceFacts(true, 0, 5), H::Unreachable, A::Manual, 0,
       "小助手服务的状态说不清楚,已经试了好几次。请把小助手日志回传"},
  };
  for (const ProbeCase& c : cases) {
    const ProbeVerdict v = DecideProbe(c.facts);
    EXPECT_EQ(v.health, c.health) << c.name;
    EXPECT_EQ(v.action, c.action) << c.name;
    EXPECT_EQ(v.delayMs, c.delayMs) << c.name;
    EXPECT_EQ(v.message, c.message) << c.name;
  }
  // A refusing service manager does not matter while the pipe answers well.
  ProbeFacts reachable = pipeFacts("5", 2, 0);
  reachable.service = {false, true, 0};
  EXPECT_EQ(DecideProbe(reachable).action, ProbeAction::Use);
}

// The optional parts show in the difference between the two lines: the helper's own status appears
// when it sent one, and the closing wait time appears when the verdict has a delay.
TEST(DecideProbe, ProbeLineIsExact) {
  const ProbeFacts facts = pipeFacts("4", 2, 0);
  EXPECT_EQ(DescribeProbe(facts, DecideProbe(facts)),
            "探了一次后台小助手:服务装着、运行中;通道连得上、版本判词=小助手是旧版,该升级小助手(要升级);"
            "判定=健康/直接用;小助手在跑,版本 4 能用(期望 5,下次运行安装程序会升级)");
  const ProbeFacts waiting = pipeFacts("5", 2, 0, "stopping");
  EXPECT_EQ(DescribeProbe(waiting, DecideProbe(waiting)),
            "探了一次后台小助手:服务装着、运行中;通道连得上、版本判词=版本对得上、它说自己 stopping;"
            "判定=健康/等一下再探;小助手正在断开收尾(还在还原系统路由和 DNS)—— 这时候【绝不能】停它或重装它,"
            "等它收完再说(等 2000 毫秒再探)");
  // A failed query outranks "not installed", so a manager that gives no answer is not reported as
  // a lacking service.
  EXPECT_EQ(DescribeService({false, true, 0}), "服务状态问不出来");
  EXPECT_EQ(DescribeService({false, false, 0}), "服务没装");
}

TEST(DecideProbe, FactsFromRawQueries) {
  ServiceFacts s;
  // If the manager could not be opened, nothing is known about the service, so this is a failed
  // query and not a lacking installation.
  ToServiceFacts({false, false, 0, false, 0}, &s);
  EXPECT_TRUE(s.queryFailed);
  EXPECT_FALSE(s.installed);
  ToServiceFacts({true, false, 1060, false, 0}, &s);
  EXPECT_FALSE(s.queryFailed);
  EXPECT_FALSE(s.installed);
  // Only error 1060 proves that the service does not exist; with error 5 it may well be there.
  ToServiceFacts({true, false, 5, false, 0}, &s);
  EXPECT_TRUE(s.queryFailed);
  ToServiceFacts({true, true, 0, true, 4}, &s);
  EXPECT_TRUE(s.installed);
  EXPECT_FALSE(s.queryFailed);
  EXPECT_EQ(s.state, 4);
  // State 9 has no meaning here and is reduced to 0, the unknown state.
  ToServiceFacts({true, true, 0, true, 9}, &s);
  EXPECT_EQ(s.state, 0);
  ToServiceFacts({true, true, 0, false, 4}, &s);
  EXPECT_TRUE(s.queryFailed);
  EXPECT_EQ(s.state, 0);
  // A null target must be tolerated; returning without a crash is the whole check.
  ToServiceFacts({true, true, 0, true, 4}, nullptr);

  PipeFacts p;
  ToPipeFacts({true, true, versionReply("5", 2)}, &p);
  EXPECT_TRUE(p.reachable);
  EXPECT_EQ(p.helper, "5");
  // The same object is used again, so the helper and proto of the first reply must be wiped when
  // the second flag is false. Leftovers would let a refused reply decide the version verdict.
  ToPipeFacts({true, false, versionReply("5", 2)}, &p);
  EXPECT_FALSE(p.reachable);
  EXPECT_EQ(p.helper, "");
  EXPECT_EQ(p.proto, 0);
}

TEST(ProbeRules, AttemptsCacheAndChangeDetection) {
  // A negative count restarts at 0, others go up by one and stop at 5, the value from which the
  // probe rules treat an attempt as late.
  for (auto [in, out] : std::vector<std::pair<int, int>>{{-3, 0}, {0, 1}, {4, 5}, {5, 5}, {9, 5}}) {
    EXPECT_EQ(NextProbeAttempt(in), out) << in;
  }
  ProbeCache cache;
  EXPECT_TRUE(cache.IsStale(0, false, 3000));
  cache.present = true;
  // Taken at 10000 with a limit of 3000: 12999 is an age of 2999 and fresh, 13000 is exactly 3000
  // and stale. Time 9999 lies before the verdict was taken and counts as stale too, and force
  // overrides a fresh age.
  cache.takenMs = 10000;
  EXPECT_FALSE(cache.IsStale(12999, false, 3000));
  EXPECT_TRUE(cache.IsStale(12999, true, 3000));
  EXPECT_TRUE(cache.IsStale(13000, false, 3000));
  EXPECT_TRUE(cache.IsStale(9999, false, 3000));

  // With no earlier line to compare against, even equal texts count as different, so the first
  // line is logged.
  EXPECT_TRUE(DiffersFromLast(false, "a", "a"));
  EXPECT_FALSE(DiffersFromLast(true, "a", "a"));
  EXPECT_TRUE(DiffersFromLast(true, "a", "ab"));
  EXPECT_TRUE(DiffersFromLast(true, "a", "b"));
}

TEST(ProbeRules, Names) {
  EXPECT_EQ(ProbeActionName(ProbeAction::UpdateApp), "请更新 App");
  // The cast values 8 and -1 lie outside the enums on either side and must get a fixed text.
  EXPECT_EQ(ProbeActionName(static_cast<ProbeAction>(8)), "非法动作");
  EXPECT_EQ(ProbeHealthName(ProbeHealth::Unhealthy), "够得着但不健康");
  EXPECT_EQ(ProbeHealthName(static_cast<ProbeHealth>(-1)), "非法状态");
  EXPECT_EQ(ServiceStateName(5), "正在恢复");
  EXPECT_EQ(ServiceStateName(0), "未知状态");
}

}  // namespace
