/*
 * Checks how the facts of a failed helper call become an outcome kind, a failure code and the text
 * a person reads. The tests of that mapping fill a CallFailureFacts by hand and pass it to
 * DescribeCallFailureForUser, so they need no real pipe or service. Two builders supply the
 * missing-pipe facts, without and with a probe verdict, and a table covers endings that no probe
 * explains. The last two tests cover the text for an outdated helper and the registry that cancels
 * calls in progress.
 */
#include <gtest/gtest.h>

#include "host/bridge/call_failure.h"
#include "host/bridge/pipe_cancel.h"

using vantor::CallFailureFacts;
using vantor::CallOutcomeKind;
using vantor::DescribeCallFailureForUser;

namespace {

// Advice that follows the message after one space, both for a missing install and for a pipe owner
// that failed its identity check. Those comparisons cover the whole string, so a wording change
// must be made here as well.
const std::string kRerun = "请用管理员身份重新运行一次安装程序;如果还是这样,请把诊断信息回传给我们。";

// kind 2 with connectSubKind 1 stands for a pipe that does not exist. The other fields keep their
// defaults, so there is no probe result until probedWith adds one.
CallFailureFacts pipeMissing(bool start) {
  CallFailureFacts f;
  f.kind = 2;
  f.connectSubKind = 1;
  f.start = start;
  return f;
}

CallFailureFacts probedWith(bool start, int action, int health, std::string message) {
  CallFailureFacts f = pipeMissing(start);
  f.probed = true;
  f.probeAction = action;
  f.probeHealth = health;
  f.probeMessage = std::move(message);
  return f;
}

TEST(CallFailure, MissingPipeWithoutProbe) {
  const auto start = DescribeCallFailureForUser(pipeMissing(true));
  EXPECT_EQ(start.kind, CallOutcomeKind::NoAnswer);
  EXPECT_EQ(start.failureCode, "helper_unprobed");
  EXPECT_EQ(start.message, "连不上后台小助手,而且这次没能查清它到底是没装还是停着。先别动它,过几秒再试一次。");
  // The start flag alone changes the answer: a start without a probe stays NoAnswer because the
  // cause is unknown, while another call reports Unreachable and says that no tunnel is running.
  const auto status = DescribeCallFailureForUser(pipeMissing(false));
  EXPECT_EQ(status.kind, CallOutcomeKind::Unreachable);
  EXPECT_EQ(status.failureCode, "helper_not_running");
  EXPECT_EQ(status.message, "后台小助手没有在运行(通信入口不存在),现在没有隧道在跑。");
}

TEST(CallFailure, ProbeVerdictsBecomeCodes) {
  const auto install = DescribeCallFailureForUser(probedWith(true, 1, 0, "还没装小助手,装一次(需要管理员授权)"));
  EXPECT_EQ(install.kind, CallOutcomeKind::Unreachable);
  EXPECT_EQ(install.failureCode, "helper_not_installed");
  EXPECT_EQ(install.message, "还没装小助手,装一次(需要管理员授权) " + kRerun);

  // An outdated helper does exist, so the kind is NoAnswer and not the Unreachable of a missing
  // install. serviceStep goes with a tail on the message saying the service must first be stopped
  // properly.
  const auto upgrade = DescribeCallFailureForUser(probedWith(true, 4, 1, "小助手是旧版,升级它"));
  EXPECT_EQ(upgrade.kind, CallOutcomeKind::NoAnswer);
  EXPECT_EQ(upgrade.failureCode, "helper_too_old");
  EXPECT_TRUE(upgrade.serviceStep);
  EXPECT_TRUE(upgrade.message.ends_with("(这一步要先经服务管理器正常停服务,归第 5 步的装机流程管,本版还没做)"));

  // For action 7 the probe's own wording is not passed through: the expected opening differs from
  // the message given here, and the text adds that the helper may be restoring routes and DNS.
  const auto manual = DescribeCallFailureForUser(
      probedWith(false, 7, 0, "既连不上小助手,也查不到它的服务状态。请用管理员身份重新运行一次安装程序"));
  EXPECT_EQ(manual.failureCode, "helper_manual_fix");
  EXPECT_EQ(manual.kind, CallOutcomeKind::Unreachable);
  EXPECT_TRUE(manual.message.starts_with("既连不上后台小助手,也查不到它的服务状态(多半是权限不足"));
  EXPECT_NE(manual.message.find("它可能正在还原系统路由和 DNS"), std::string::npos);

  // Action 0 still needs a code, since the probe can be content although the dial failed. Action 9
  // matches no known verdict and must get a code of its own, even with an empty probe message.
  EXPECT_EQ(DescribeCallFailureForUser(probedWith(false, 0, 2, "ok")).failureCode, "helper_ok_but_dial_failed");
  EXPECT_EQ(DescribeCallFailureForUser(probedWith(false, 9, 1, "")).failureCode, "helper_unknown_action");
}

TEST(CallFailure, BusyIsNotProbed) {
  CallFailureFacts busy;
  busy.kind = 2;
  busy.connectSubKind = 2;
  // NeedsProbe takes the connectSubKind: 1, the missing pipe, calls for a probe, while 2, the busy
  // pipe, does not, because a busy pipe already shows that something is there.
  EXPECT_FALSE(vantor::helper::NeedsProbe(2));
  EXPECT_TRUE(vantor::helper::NeedsProbe(1));
  const auto r = DescribeCallFailureForUser(busy);
  EXPECT_EQ(r.kind, CallOutcomeKind::NoAnswer);
  EXPECT_EQ(r.failureCode, "helper_busy");
}

TEST(CallFailure, IdentityFailures) {
  CallFailureFacts f;
  f.kind = 3;
  f.identitySubCode = 2;
  const auto unchecked = DescribeCallFailureForUser(f);
  EXPECT_EQ(unchecked.kind, CallOutcomeKind::Untrusted);
  EXPECT_EQ(unchecked.failureCode, "identity_query_failed");
  EXPECT_TRUE(unchecked.message.starts_with("没法核对后台服务的身份"));
  // Both subcodes give the kind Untrusted, but the flag is raised only for a check that ran and
  // failed. Subcode 2 could not query the identity, so it stays false; subcode 4 found a mismatch
  // and sets it.
  EXPECT_FALSE(unchecked.untrusted);
  f.identitySubCode = 4;
  const auto failed = DescribeCallFailureForUser(f);
  EXPECT_EQ(failed.failureCode, "identity_pid_mismatch");
  EXPECT_TRUE(failed.untrusted);
  EXPECT_EQ(failed.message,
            "占着后台服务通信入口的那个程序,身份核对没通过 —— 它不是我们的后台小助手。为安全起见这次没有连接。 " + kRerun);
}

TEST(CallFailure, OtherEndings) {
  CallFailureFacts timeout;
  timeout.kind = 5;
  const auto t = DescribeCallFailureForUser(timeout);
  EXPECT_EQ(t.kind, CallOutcomeKind::NoAnswer);
  EXPECT_EQ(t.failureCode, "helper_timeout");
  EXPECT_NE(t.message.find("隧道很可能还开着"), std::string::npos);

  CallFailureFacts decoded;
  decoded.kind = 0;
  decoded.decoded = true;
  EXPECT_EQ(DescribeCallFailureForUser(decoded).kind, CallOutcomeKind::Answered);

  CallFailureFacts quitting;
  // kind keeps its default here; appQuitting is enough to choose the text, as encodeFailed is for
  // its code below.
  quitting.appQuitting = true;
  EXPECT_EQ(DescribeCallFailureForUser(quitting).message, "App 正在退出,这次指令没有发出去。");
  CallFailureFacts encode;
  encode.encodeFailed = true;
  EXPECT_EQ(DescribeCallFailureForUser(encode).failureCode, "gui_encode_failed");
  CallFailureFacts unparsable;
  // kind 0 is not success by itself: with decoded set it is Answered, without it the reply counts
  // as unparsable.
  unparsable.kind = 0;
  EXPECT_EQ(DescribeCallFailureForUser(unparsable).failureCode, "reply_unparsable");
}

// Every ending that is not explained by a probe, with the kind the app acts on
// and the message a person reads.
TEST(CallFailure, UnprobedEndingsAndTheirTexts) {
  struct Case {
    int kind;
    int connectSubKind;
    int identitySubCode;
    bool decoded;
    CallOutcomeKind outcome;
    const char* code;
    std::string message;
  };
  const std::string ioLost = "和后台小助手的这次通话中途断了(隧道很可能还开着)。请等几秒再试一次。";
  const std::string late = "后台小助手没在预算内答话(隧道很可能还开着,不许当成已断开)。请等几秒再试一次。";
  const std::string unreadable = "后台小助手回了一句我们看不懂的话。请等几秒再试一次,并把诊断信息回传给我们。";
  // Kinds 4 and 6 share both code and text. Kinds 5 and 8 share the text but keep separate codes,
  // so diagnostics can still tell them apart.
  const Case cases[] = {
      {2, 2, 0, false, CallOutcomeKind::NoAnswer, "helper_busy",
       "后台小助手正忙(多半在处理上一次的断开)。请等几秒再试;★这时候绝不能去停它或重装它。"},
      {2, 3, 0, false, CallOutcomeKind::NoAnswer, "pipe_denied",
       "后台小助手的通信入口把我们挡在门外(系统错误码 5)。这不是「没装」,请把诊断信息回传给我们。"},
      {2, 4, 0, false, CallOutcomeKind::NoAnswer, "pipe_error", "连后台小助手的时候出了别的错误,过几秒再试一次。"},
      {1, 0, 0, false, CallOutcomeKind::NoAnswer, "request_too_large",
       "App 把这条指令拼得太大了(这是我们的 bug),这次没有发出去。"},
      {4, 0, 0, false, CallOutcomeKind::NoAnswer, "helper_io", ioLost},
      {6, 0, 0, false, CallOutcomeKind::NoAnswer, "helper_io", ioLost},
      {5, 0, 0, false, CallOutcomeKind::NoAnswer, "helper_timeout", late},
      {8, 0, 0, false, CallOutcomeKind::NoAnswer, "first_write_too_slow", late},
      {7, 0, 0, false, CallOutcomeKind::NoAnswer, "reply_too_large", unreadable},
      {0, 0, 0, false, CallOutcomeKind::NoAnswer, "reply_unparsable", unreadable},
      {3, 0, 5, false, CallOutcomeKind::Untrusted, "identity_query_failed",
       "没法核对后台服务的身份(多半是权限不足,或被安全软件挡了;公司域环境里也常见)。为安全起见这次没有连接。"
       "★这不是「没装」,请不要去停服务、也不要重跑它;请把诊断信息回传给我们。"},
      {0, 0, 0, true, CallOutcomeKind::Answered, "ok", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CallFailureFacts f;
    f.kind = c.kind;
    f.connectSubKind = c.connectSubKind;
    f.identitySubCode = c.identitySubCode;
    f.decoded = c.decoded;
    // Unlike the missing pipe, these endings must read the same whether or not the call was a
    // start.
    for (const bool start : {false, true}) {
      f.start = start;
      const auto r = DescribeCallFailureForUser(f);
      EXPECT_EQ(r.kind, c.outcome);
      EXPECT_EQ(r.failureCode, c.code);
      EXPECT_EQ(r.message, c.message);
      EXPECT_FALSE(r.installAdvice || r.untrusted || r.serviceStep);
    }
  }
}

TEST(CallFailure, TooOldText) {
  // The version "3" and protocol 2 passed in must both reappear in the text.
  const auto [code, message] = vantor::HelperTooOldText({true, "3", 2});
  EXPECT_EQ(code, "helper_too_old");
  EXPECT_EQ(message,
            "后台小助手是旧版(它报版本 3、协议 2,这一版岫珀至少要版本 4、随包带的是 5):旧版会按上次落盘的模式和线路"
            "压过这次的设置,所以这次没有连接,请先升级后台小助手。");
}

TEST(InFlightCalls, CancelAllAbortsAndRefusesLaterCalls) {
  vantor::helper::InFlightCalls calls;
  vantor::helper::CancelToken running;
  vantor::helper::CancelToken finished;
  int hooks = 0;
  running.SetHook([&] { ++hooks; });
  EXPECT_FALSE(calls.Register(nullptr));
  ASSERT_TRUE(calls.Register(&running));
  ASSERT_TRUE(calls.Register(&finished));
  // Taking this token out before the cancel is what keeps it untouched: CancelAll then reaches
  // just the running one, whose hook fires once.
  calls.Unregister(&finished);
  calls.CancelAll();
  EXPECT_TRUE(running.IsAborted());
  EXPECT_EQ(hooks, 1);
  EXPECT_FALSE(finished.IsCancelled());
  // The cancel is lasting: a token arriving afterwards is refused, so no new call can slip in
  // behind it.
  vantor::helper::CancelToken late;
  EXPECT_FALSE(calls.Register(&late));
}

}  // namespace
