/*
 * Checks the rules the pipe client decides by, with plain values in and out and no pipe opened. A
 * verb picks time budgets and a lane, a connect attempt yields proceed, wait or fail, and the
 * server's identity is checked step by step. Classification then turns the sub kind of a failed
 * connect and the number of a failed identity check into a named outcome, so those numbers must
 * keep their meaning in both places. Reply bytes are gathered into one line under a size limit.
 */
#include <gtest/gtest.h>

#include "host/bridge/pipe_client.h"
#include "host/os/timing.h"

using namespace vantor::helper;

namespace {

TEST(PipeClientRules, BudgetsByVerb) {
  const vantor::os::TimingPolicy product;
  const CallBudgets start = CallBudget("start", product);
  EXPECT_EQ(start.connectMs, 3000);
  EXPECT_EQ(start.firstWriteMs, 5000);
  EXPECT_EQ(start.totalMs, 160000);
  EXPECT_EQ(CallBudget("stop", product).totalMs, 8000);
  // Verbs match by exact case, so "Start" gets the same 8000 ms total as "stop" and not the 160000
  // ms of "start".
  EXPECT_EQ(CallBudget("Start", product).totalMs, 8000);
  EXPECT_EQ(LaneForVerb("start"), 0);
  EXPECT_EQ(LaneForVerb("stop"), 0);
  EXPECT_EQ(LaneForVerb("status"), 1);
}

TEST(PipeClientRules, ConnectDecision) {
  EXPECT_EQ(ConnectDecision({true, 0, 0, 1}, 3000).action, ConnectStep::Proceed);
  // Each pair is a system error and the sub kind it must end in. These errors fail at once
  // although the whole 3000 ms is left, while 231 below may wait.
  for (auto [error, sub] : std::vector<std::pair<std::uint32_t, int>>{{2, 1}, {3, 1}, {5, 3}, {1, 4}, {109, 4}}) {
    const ConnectStep s = ConnectDecision({false, error, 0, 1}, 3000);
    EXPECT_EQ(s.action, ConnectStep::Fail) << error;
    EXPECT_EQ(s.subKind, sub) << error;
  }
  // The wait is cut to what the budget has left: 3000 - 2999 gives 1 ms. The last field limits the
  // attempts, since 63 may still wait but 64 gives up with no time spent.
  const ConnectStep wait = ConnectDecision({false, 231, 2999, 63}, 3000);
  EXPECT_EQ(wait.action, ConnectStep::Wait);
  EXPECT_EQ(wait.waitMs, 1);
  EXPECT_EQ(ConnectDecision({false, 231, 3000, 1}, 3000).subKind, 2);
  EXPECT_EQ(ConnectDecision({false, 231, 0, 64}, 3000).subKind, 2);
}

TEST(PipeClientRules, IdentityChecksInOrder) {
  PipeServerIdentity id{true, 100, 0, true, 100, true, "LocalSystem", 0};
  EXPECT_EQ(id.Check(), 0);
  // Blanks around the account, its letter case and the authority prefix must not matter.
  for (const char* account : {"  nt authority\\system  ", "NT AUTHORITY\\LocalSystem", "localsystem\t"}) {
    id.startAccount = account;
    EXPECT_EQ(id.Check(), 0) << account;
  }
  id.startAccount = ".\\alice";
  EXPECT_EQ(id.Check(), 6);
  id.startAccount = "LocalSystem";
  id.serverUid = 1000;  // the serving process does not run as the service's user
  EXPECT_EQ(id.Check(), 6);
  id.serverUid = 0;
  // From here each change is added to the ones before it, so several checks would fail at once.
  // The number falling from 5 to 1 proves that the earliest failing check decides.
  id.serviceConfigKnown = false;
  EXPECT_EQ(id.Check(), 5);
  id.servicePid = 101;
  EXPECT_EQ(id.Check(), 4);
  id.servicePid = 0;
  EXPECT_EQ(id.Check(), 3);
  id.serviceStatusKnown = false;
  EXPECT_EQ(id.Check(), 2);
  id.serverPidKnown = false;
  EXPECT_EQ(id.Check(), 1);
}

TEST(PipeClientRules, Classification) {
  struct Case {
    int kind;
    ReplySummary reply;
    int sub;
    int code;
    const char* name;
    int category;
    bool retryable;
    bool noTunnel;
    int number;
  };
  // A default reply counts as unparsed, so kind 0 with it must give reply_unparsable.
  const ReplySummary none;
  // For kind 0 the protocol is judged before success: an ok reply with version 3 is still
  // app_too_old, and only version 2 here reaches ok or helper_error.
  const std::vector<Case> cases = {
      {1, none, 0, 0, "request_too_large", 1, false, false, 10},
      {2, none, 1, 0, "helper_not_running", 2, false, true, 10},
      {2, none, 2, 0, "helper_busy", 2, true, false, 10},
      {2, none, 3, 0, "pipe_denied", 2, false, false, 10},
      {2, none, 4, 0, "pipe_error", 2, false, false, 10},
      {3, none, 0, 1, "identity_unknown", 3, false, false, 10},
      {3, none, 0, 2, "identity_query_failed", 3, false, false, 10},
      {3, none, 0, 5, "identity_query_failed", 3, false, false, 10},
      {3, none, 0, 3, "identity_service_stopped", 3, false, false, 10},
      {3, none, 0, 4, "identity_pid_mismatch", 3, false, false, 10},
      {3, none, 0, 6, "identity_account", 3, false, false, 10},
      {4, none, 0, 0, "helper_io", 5, true, false, 10},
      {6, none, 0, 0, "helper_io", 5, true, false, 10},
      {5, none, 0, 0, "helper_timeout", 4, true, false, 10},
      {8, none, 0, 0, "first_write_too_slow", 4, true, false, 10},
      {7, none, 0, 0, "reply_too_large", 6, false, false, 10},
      {0, none, 0, 0, "reply_unparsable", 6, false, false, 10},
      {0, {true, true, "", 3}, 0, 0, "app_too_old", 7, false, false, 10},
      {0, {true, true, "", 1}, 0, 0, "helper_too_old", 7, false, false, 10},
      {0, {true, true, "", 0}, 0, 0, "helper_too_old", 7, false, false, 10},
      {0, {true, false, "unknown_cmd", 2}, 0, 0, "helper_too_old", 7, false, false, 10},
      {0, {true, true, "", 2}, 0, 0, "ok", 0, false, false, 10},
      {0, {true, false, "busy", 2}, 0, 0, "helper_error", 8, true, false, 3},
      {0, {true, false, "not_running", 2}, 0, 0, "helper_error", 8, false, true, 5},
      {0, {true, false, "canceled", 2}, 0, 0, "helper_error", 8, false, true, 4},
      {0, {true, false, "weird", 2}, 0, 0, "helper_error", 8, false, false, 10},
  };
  for (const Case& c : cases) {
    const TransportOutcome o = ClassifyOutcome(c.kind, c.reply, c.sub, c.code);
    EXPECT_EQ(o.codeName, c.name) << c.kind << " " << c.reply.code;
    EXPECT_EQ(o.category, c.category) << c.name;
    EXPECT_EQ(o.retryable, c.retryable) << c.name;
    EXPECT_EQ(o.noTunnel, c.noTunnel) << c.name;
    EXPECT_EQ(o.helperErrorNumber, c.number) << c.name;
  }
}

TEST(PipeClientRules, ReplyLineAssembler) {
  ReplyLineAssembler crlf;
  EXPECT_EQ(crlf.append("{\"ok\":", 6), ReplyLineAssembler::NeedMore);
  EXPECT_EQ(crlf.append("true}\r\n{\"second\":1}\n", 21), ReplyLineAssembler::Complete);
  EXPECT_EQ(crlf.line(), "{\"ok\":true}");
  EXPECT_EQ(crlf.append("x\n", 2), ReplyLineAssembler::Complete);
  EXPECT_EQ(crlf.line(), "{\"ok\":true}");

  // The limit is 128 chunks of 65536 bytes, so chunk 129 must be the one refused. The bound of
  // 9000000 ends the loop if the refusal never comes.
  ReplyLineAssembler big;
  const std::string chunk(65536, 'a');
  ReplyLineAssembler::State s = ReplyLineAssembler::NeedMore;
  std::size_t fed = 0;
  while (s == ReplyLineAssembler::NeedMore && fed < 9000000) {
    s = big.append(chunk.data(), chunk.size());
    fed += chunk.size();
  }
  EXPECT_EQ(s, ReplyLineAssembler::TooLarge);
  EXPECT_GT(fed, 8388608u);
  EXPECT_LE(fed, 8388608u + chunk.size());

  EXPECT_TRUE(FitsRequestLimit(4194303));
  EXPECT_FALSE(FitsRequestLimit(4194304));
  EXPECT_TRUE(FirstWriteLate(5001, 5000));
  EXPECT_FALSE(FirstWriteLate(5000, 5000));
  EXPECT_FALSE(FirstWriteLate(0, 5000));
}

}  // namespace
