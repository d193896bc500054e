/*
 * Pins how the method table, the input checks and the two result shapers turn a call into the
 * envelope the app receives. Helper results are built by hand, so no pipe is opened: a reply is
 * wrapped as answered or a failure kind is chosen, and PipeResultShaper gets it together with the
 * method's table row, whose shape decides the form of the answer. LocalResultShaper does the same
 * for methods that do not use the pipe. The texts are compared exactly, log lines included, so a
 * change of wording in the shapers has to be made here too.
 */
#include <gtest/gtest.h>

#include <string>

#include "channels/bridge/vpn.h"
#include "channels/bridge/vpn_replies.h"
#include "host/channel/result_shaping.h"
#include "host/channel/vpn_method_table.h"
#include "host/bridge/helper_transport.h"
#include "host/common/json_quote.h"
#include "host/bridge/pipe_client.h"
#include "host/os/timing.h"

using vantor::CallOutcomeKind;
using vantor::HelperCallResult;
using vantor::helper::HelperReply;
using namespace vantor::host;

namespace {

// Pass a name the table holds, spelled exactly; the reference is to the table's own row, not to a
// copy.
const VpnMethodSpec& row(std::string_view method) {
  const VpnMethodSpec* found = FindVpnMethod(method);
  EXPECT_NE(found, nullptr) << method;
  return *found;
}

HelperCallResult answered(HelperReply reply) {
  HelperCallResult result;
  result.kind = CallOutcomeKind::Answered;
  result.reply = std::move(reply);
  return result;
}

// The reply stays default-constructed, as none arrived. Code and message are the call's own
// description, which the shapers use only when both are filled.
HelperCallResult failed(CallOutcomeKind kind, std::string code = {}, std::string message = {}) {
  HelperCallResult result;
  result.kind = kind;
  result.failureCode = std::move(code);
  result.failureMessage = std::move(message);
  return result;
}

// Covers the fields most cases need; phase, helper, lastExit and foreignTunnels are set on the
// returned reply by the tests that use them.
HelperReply reply(bool ok, std::string status = {}, std::string data = {}, std::string code = {},
                  std::string error = {}) {
  HelperReply r;
  r.ok = ok;
  r.status = std::move(status);
  r.data = std::move(data);
  r.code = std::move(code);
  r.error = std::move(error);
  return r;
}

}  // namespace

// Compares the table with a second copy, row by row in the same order, so adding, moving or
// editing a method means changing both. Pipe rows carry a verb and a budget in milliseconds; Local
// rows have an empty verb and a budget of 0. Lookup is by exact name, so a capital letter or a
// trailing space finds nothing.
TEST(VpnMethodTable, SeventeenRowsFoundByExactName) {
  using K = MethodKind;
  using L = WorkLaneId;
  using S = ResultShape;
  // method, kind, verb, budget, needs config, argument, coalesced, bad config is an error, lane, shape, lower-case
  const VpnMethodSpec expected[] = {
      {"start", K::Pipe, "start", 160000, true, "", false, true, L::Long, S::kStart, false},
      {"stop", K::Pipe, "stop", 8000, false, "", false, false, L::Long, S::kStop, false},
      {"status", K::Pipe, "status", 8000, false, "", true, false, L::Short, S::kStatus, false},
      {"switchNode", K::Pipe, "switchNode", 8000, false, "tag", false, false, L::Short, S::kSwitchNode, false},
      {"setMode", K::Pipe, "setMode", 8000, false, "mode", false, false, L::Short, S::kFireAndForget, true},
      {"stats", K::Pipe, "stats", 8000, false, "", true, false, L::Short, S::kStats, false},
      {"neLog", K::Local, "", 0, false, "", false, false, L::File, S::kKernelLog, false},
      {"appVersion", K::Local, "", 0, false, "", false, false, L::Inline, S::kAppVersion, false},
      {"fastModeEnable", K::Local, "", 0, true, "", false, false, L::FastMode, S::kFastModeEnable, false},
      {"fastModeDisable", K::Local, "", 0, false, "", false, false, L::FastMode, S::kFastModeDisable, false},
      {"fastModeStatus", K::Local, "", 0, false, "", false, false, L::Inline, S::kFastModeStatus, false},
      {"detectNetworkConflicts", K::Local, "", 0, false, "", false, false, L::File, S::kNetConflicts, false},
      {"currentNetwork", K::Local, "", 0, false, "", true, false, L::File, S::kNetworkInfo, false},
      {"helperProbe", K::Local, "", 0, false, "", true, false, L::Short, S::kHelperProbe, false},
      {"quickPreflight", K::Local, "", 0, false, "", true, false, L::File, S::kQuickPreflight, false},
      {"abortStart", K::Local, "", 0, false, "", false, false, L::Inline, S::kAbortStart, false},
      {"networkEnvironment", K::Local, "", 0, false, "", true, false, L::File, S::kNetworkEnvironment, false},
  };
  const auto table = VpnMethodTable();
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const VpnMethodSpec& e = expected[i];
    const VpnMethodSpec& r = table[i];
    SCOPED_TRACE(std::string(e.method));
    EXPECT_EQ(r.method, e.method);
    EXPECT_EQ(r.kind, e.kind);
    EXPECT_EQ(r.helperVerb, e.helperVerb);
    EXPECT_EQ(r.budgetMs, e.budgetMs);
    EXPECT_EQ(r.needsConfig, e.needsConfig);
    EXPECT_EQ(r.argumentKey, e.argumentKey);
    EXPECT_EQ(r.coalesced, e.coalesced);
    EXPECT_EQ(r.badConfigIsError, e.badConfigIsError);
    EXPECT_EQ(r.lane, e.lane);
    EXPECT_EQ(r.shape, e.shape);
    EXPECT_EQ(r.lowerCaseArgument, e.lowerCaseArgument);
    // Compares addresses: the lookup must return the table's own entry, which also shows that no
    // earlier row has the same name.
    EXPECT_EQ(FindVpnMethod(e.method), &r);
    // A helper row's budget is the one the pipe client bounds that verb's round trip with.
    if (r.kind == K::Pipe) {
      // The budget is held in two places, here and in the pipe client's CallBudget. If one changes
      // alone, the table promises a different wait from the one the round trip is given.
      EXPECT_EQ(vantor::helper::CallBudget(r.helperVerb, vantor::os::TimingPolicy{}).totalMs, r.budgetMs);
    }
  }
  EXPECT_EQ(FindVpnMethod("Status"), nullptr);
  EXPECT_EQ(FindVpnMethod("status "), nullptr);
  EXPECT_EQ(ResultShapeName(ResultShape::kNetworkEnvironment), "kNetworkEnvironment");
  // A value that names no shape gives an empty name instead of reading past the known ones.
  EXPECT_EQ(ResultShapeName(static_cast<ResultShape>(17)), "");
}

TEST(VpnArgumentChecks, ConfigSizeArgumentBytesAndModeWords) {
  // Results are 0 for accepted, 1 for empty and 2 for too large. The limit is inclusive: 3145728
  // bytes, which is 3 * 1024 * 1024, still passes and one byte more does not.
  EXPECT_EQ(CheckConfigSize(0), 1);
  EXPECT_EQ(CheckConfigSize(1), 0);
  EXPECT_EQ(CheckConfigSize(3145728), 0);
  EXPECT_EQ(CheckConfigSize(3145729), 2);

  struct ArgCase {
    std::string arg;
    int expected;
  };
  // Results are 0 for accepted, 1 for too long, 2 for malformed UTF-8 and 3 for a control
  // character. Exactly 4096 bytes pass and 4097 fail. Tab and 0x7F are both valid UTF-8, so they
  // get past the encoding check and are refused as controls.
  const ArgCase cases[] = {
      {"", 0},
      {std::string(4096, 'a'), 0},
      {std::string(4097, 'a'), 1},
      {"香港 01", 0},
      {"\xC0\xAF", 2},          // overlong
      {"\xED\xA0\x80", 2},      // surrogate
      {"\xF4\x90\x80\x80", 2},  // above U+10FFFF
      {"\xE4\xB8", 2},          // cut off
      {"a\tb", 3},
      {"a\x7F", 3},
  };
  for (const ArgCase& c : cases) EXPECT_EQ(CheckArgument(c.arg), c.expected) << c.arg;

  // Space, tab, CR and LF are trimmed, letters are lowered, and a mode with nothing left becomes
  // "rule". Vertical tab and form feed are not trimmed, so "\vRule\f" keeps both and does not turn
  // into a plain mode word.
  EXPECT_EQ(NormalizeModeArgument(" GLOBAL\n"), "global");
  EXPECT_EQ(NormalizeModeArgument("\r\t \n"), "rule");
  EXPECT_EQ(NormalizeModeArgument(""), "rule");
  EXPECT_EQ(NormalizeModeArgument("\vRule\f"), "\vrule\f");
}

TEST(VpnArgumentChecks, RejectionEnvelopes) {
  // The row's badConfigIsError flag picks the form: start has it set and gets an Error envelope,
  // while fastModeEnable does not and gets its refusal as JSON text with ok false.
  const ResultEnvelope empty = BadInputEnvelope(row("start"), BadInput::EmptyConfig);
  EXPECT_EQ(empty.kind, ResultEnvelope::Error);
  EXPECT_EQ(empty.errorCode, "bad_request");
  EXPECT_EQ(empty.text, "配置是空的(这是 App 自己的 bug)");
  EXPECT_EQ(empty.logText, "start:配置是空的(这是 App 自己的 bug)");

  const ResultEnvelope large = BadInputEnvelope(row("fastModeEnable"), BadInput::ConfigTooLarge);
  EXPECT_EQ(large.kind, ResultEnvelope::Text);
  EXPECT_EQ(large.text, R"({"ok":false,"code":"config_too_large"})");

  // A refused argument is answered in the method's own style. switchNode returns an "err:" text,
  // whereas setMode returns an ordinary Text envelope with nothing in it, so its caller sees no
  // error.
  const ResultEnvelope tag = BadInputEnvelope(row("switchNode"), BadInput::Argument);
  EXPECT_EQ(tag.text, "err:bad_arg");
  EXPECT_EQ(tag.logText, "★参数不合规,没往小助手发:switchNode");
  const ResultEnvelope mode = BadInputEnvelope(row("setMode"), BadInput::Argument);
  EXPECT_EQ(mode.kind, ResultEnvelope::Text);
  EXPECT_EQ(mode.text, "");
}

TEST(PipeResultShaper, StopAnswersWhetherTheTunnelIsDown) {
  struct Case {
    HelperCallResult result;
    bool expected;
  };
  // The flag says whether the tunnel is down, not whether the call succeeded. A refusal with
  // not_running or canceled therefore counts as true, and so does an unreachable helper. With
  // busy, no answer or an untrusted peer, the tunnel may still be up, so the answer is false.
  const Case cases[] = {
      {answered(reply(true)), true},
      {answered(reply(false, "", "", "not_running")), true},
      {answered(reply(false, "", "", "canceled")), true},
      {answered(reply(false, "", "", "busy")), false},
      {failed(CallOutcomeKind::Unreachable), true},
      {failed(CallOutcomeKind::NoAnswer), false},
      {failed(CallOutcomeKind::Untrusted), false},
  };
  for (const Case& c : cases) {
    const ResultEnvelope envelope = PipeResultShaper(row("stop"), c.result);
    EXPECT_EQ(envelope.kind, ResultEnvelope::Flag);
    EXPECT_EQ(envelope.flag, c.expected) << c.result.reply.code << static_cast<int>(c.result.kind);
  }
}

TEST(PipeResultShaper, StatusWordsAndObjects) {
  // A phase is enough to turn the plain status word into an object, and its quotes must come out
  // escaped.
  HelperReply phased = reply(true, "running");
  phased.phase = "tun \"up\"";
  HelperReply asked = reply(true, "stopped");
  asked.helper = "5";
  // Differs from the reply above in the helper version alone. From "5", a stop without lastExit is
  // reported as asked for; from "4", the missing field proves nothing, so just the word is
  // returned.
  HelperReply oldHelper = asked;
  oldHelper.helper = "4";
  HelperReply exited = reply(true, "stopped");
  exited.helper = "5";
  exited.lastExit = "crashed";
  exited.lastExitMsg = "exit 2";
  HelperReply foreign = reply(true, "starting");
  // The first line parses into an app and an interface; the second does not and is left out of the
  // list. The raw text keeps both lines, so nothing the helper said is lost.
  foreign.foreignTunnels = "网卡 \"wg0\" 描述 \"WireGuard Tunnel\"\nrubbish";
  HelperReply unreadable = reply(true, "stopping");
  unreadable.foreignTunnels = "rubbish";

  struct Case {
    HelperCallResult result;
    std::int32_t kind;
    std::string text;
  };
  // Helper words map to the app's own: running to connected, starting to connecting, stopping to
  // disconnecting, stopped to disconnected. A word outside these, such as "paused", gives Null
  // instead of a guess. The same holds for no answer and an untrusted peer, while an unreachable
  // helper reads as disconnected.
  const Case cases[] = {
      {answered(reply(true, "running")), ResultEnvelope::Text, "connected"},
      {answered(phased), ResultEnvelope::Text, R"({"state":"connected","phase":"tun \"up\""})"},
      {answered(asked), ResultEnvelope::Text, R"({"state":"disconnected","asked":true})"},
      {answered(oldHelper), ResultEnvelope::Text, "disconnected"},
      {answered(exited), ResultEnvelope::Text,
       R"({"state":"disconnected","lastExit":"crashed","lastExitMsg":"exit 2"})"},
      {answered(foreign), ResultEnvelope::Text,
       "{\"state\":\"connecting\",\"foreignTunnels\":[{\"app\":\"WireGuard\",\"iface\":\"wg0\"}],"
       "\"foreignTunnelsRaw\":" +
           JsonQuote(foreign.foreignTunnels) + "}"},
      {answered(unreadable), ResultEnvelope::Text,
       R"({"state":"disconnecting","foreignTunnels":[],"foreignTunnelsRaw":"rubbish"})"},
      {answered(reply(true, "paused")), ResultEnvelope::Null, ""},
      {failed(CallOutcomeKind::Unreachable), ResultEnvelope::Text, "disconnected"},
      {failed(CallOutcomeKind::NoAnswer), ResultEnvelope::Null, ""},
      {failed(CallOutcomeKind::Untrusted), ResultEnvelope::Null, ""},
  };
  for (const Case& c : cases) {
    const ResultEnvelope envelope = PipeResultShaper(row("status"), c.result);
    EXPECT_EQ(envelope.kind, c.kind) << c.text;
    EXPECT_EQ(envelope.text, c.text);
  }
}

// Whatever bytes the helper puts in a status, the module reads the state.
TEST(PipeResultShaper, HostileStatusTextsStillReadAsTheTunnelsState) {
  namespace vpn = vantor::bridge::vpn;
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string bytes;
    std::string readBack;
  } hostile[] = {
      {"a stray continuation byte", "a\x80z", "a" + fffd + "z"},
      {"a byte no UTF-8 has", "\xFF\xFE", fffd + fffd},
      {"a sequence cut at the end", "退出\xE7\x88", "退出" + fffd},
      {"an overlong slash", "\xC0\xAF", fffd + fffd},
      {"a surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"a cut sequence before ASCII", "\xF0\x9F\x98\"", fffd + "\""},
      {"controls and a NUL", std::string("x\0\x1b[31m", 6), std::string("x\0\x1b[31m", 6)},
  };
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.name);
    HelperReply down = reply(true, "stopped");
    // With helper "5" and a lastExit present, the reply takes the object form, which puts the
    // hostile bytes through the JSON writer.
    down.helper = "5";
    down.lastExit = h.bytes;
    down.lastExitMsg = "msg " + h.bytes;
    down.phase = h.bytes;
    down.foreignTunnels = h.bytes;
    const ResultEnvelope envelope = PipeResultShaper(row("status"), answered(down));
    ASSERT_EQ(envelope.kind, ResultEnvelope::Text);

    vpn::TunnelStatusReply status;
    // Reads the shaped text back with the decoder the module itself uses, so writer and reader are
    // tested as a pair. A failed decode stops the test here, as the fields below would mean
    // nothing.
    ASSERT_EQ(vpn::DecodeTunnelStatus(envelope.text, &status), vpn::ReplyDecode::Ok) << envelope.text;
    EXPECT_EQ(status.state, vpn::kDisconnected);
    EXPECT_EQ(status.lastExit, h.readBack);
    EXPECT_EQ(status.lastExitMsg, "msg " + h.readBack);
    EXPECT_EQ(status.foreignTunnelsRaw, h.readBack);
  }
}

TEST(PipeResultShaper, StatsAndSwitchNodeTexts) {
  // The data must be two unsigned whole numbers around one comma; blanks around them are dropped,
  // so " 12 , 34 \n" gives "12,34". A sign, a fraction, a missing half or a third number turns the
  // whole text into "0,0", not just the bad half.
  const std::pair<std::string, std::string> stats[] = {
      {" 12 , 34 \n", "12,34"}, {"1,2", "1,2"},   {"-1,2", "0,0"},  {"1.5,2", "0,0"},
      {"12", "0,0"},            {",2", "0,0"},    {"1,", "0,0"},    {"1,2,3", "0,0"},
  };
  for (const auto& [data, expected] : stats) {
    // The reply is built with ok false on purpose: stats goes by the data and does not look at the
    // flag.
    EXPECT_EQ(PipeResultShaper(row("stats"), answered(reply(false, "", data))).text, expected) << data;
  }
  EXPECT_EQ(PipeResultShaper(row("stats"), failed(CallOutcomeKind::NoAnswer)).text, "0,0");

  // An accepted switch returns the helper's data, or "fail" when there is none. A refusal becomes
  // "err:" plus its code, with "unknown" standing in for a missing one, and an unanswered call
  // becomes "err:" plus a fixed text for its kind.
  const std::pair<HelperCallResult, std::string> switches[] = {
      {answered(reply(true, "", "ok")), "ok"},
      {answered(reply(true)), "fail"},
      {answered(reply(false)), "err:unknown"},
      {answered(reply(false, "", "", "busy")), "err:busy"},
      {failed(CallOutcomeKind::NoAnswer), "err:小助手没答上话"},
      {failed(CallOutcomeKind::Untrusted), "err:管道对面的身份校验没过"},
      {failed(CallOutcomeKind::Unreachable), "err:小助手没在跑"},
  };
  for (const auto& [result, expected] : switches) EXPECT_EQ(PipeResultShaper(row("switchNode"), result).text, expected);
}

TEST(PipeResultShaper, SetModeIsAnsweredWithTheHelpersData) {
  // Even when the helper was not reached the caller gets Text, so the failure can be seen in the
  // log line alone.
  const ResultEnvelope unreached = PipeResultShaper(row("setMode"), failed(CallOutcomeKind::NoAnswer));
  EXPECT_EQ(unreached.kind, ResultEnvelope::Text);
  EXPECT_EQ(unreached.logText, "setMode:没问到小助手");
  // The refusal still answers with its data, "rule", while the code and its explanation go to the
  // log. A canceled call is expected to log nothing.
  const ResultEnvelope refused =
      PipeResultShaper(row("setMode"), answered(reply(false, "", "rule", "bad_request", "坏请求")));
  EXPECT_EQ(refused.text, "rule");
  EXPECT_TRUE(refused.logText.starts_with("setMode 失败[这是 App 自己的 bug](bad_request):")) << refused.logText;
  EXPECT_EQ(PipeResultShaper(row("setMode"), answered(reply(false, "", "", "canceled"))).logText, "");
}

TEST(PipeResultShaper, StartFailuresAndWarnings) {
  // The text is the explanation for the code, a blank line, then the helper's own words as detail.
  // The log line repeats that text behind the code.
  const ResultEnvelope busy = PipeResultShaper(row("start"), answered(reply(false, "", "", "busy", "正在停")));
  EXPECT_EQ(busy.kind, ResultEnvelope::Error);
  EXPECT_EQ(busy.errorCode, "busy");
  EXPECT_EQ(busy.text, "小助手正在忙(上一件动网络的事还在收尾),请稍后再试\n\n详细信息:正在停");
  EXPECT_EQ(busy.logText, "连接失败(busy):" + busy.text);
  EXPECT_FALSE(busy.keepStartWarnings);

  // Without a code or an error text the reply still needs both, so start_failed and a stock
  // sentence are filled in.
  const ResultEnvelope bare = PipeResultShaper(row("start"), answered(reply(false)));
  EXPECT_EQ(bare.errorCode, "start_failed");
  EXPECT_EQ(bare.text, "内核拒绝启动(没有给出原因)");

  // On success the data field carries warnings about the config, which are stored and also logged.
  const ResultEnvelope warned = PipeResultShaper(row("start"), answered(reply(true, "running", "dns 缺省")));
  EXPECT_EQ(warned.kind, ResultEnvelope::Flag);
  EXPECT_TRUE(warned.flag && warned.keepStartWarnings);
  EXPECT_EQ(warned.startWarnings, "dns 缺省");
  EXPECT_EQ(warned.logText, "小助手对这份配置的告警:dns 缺省");
  const ResultEnvelope clean = PipeResultShaper(row("start"), answered(reply(true)));
  // A successful start sets keepStartWarnings even when it brought no warnings; a failed one, as
  // with busy above, leaves it false.
  EXPECT_TRUE(clean.keepStartWarnings);
  EXPECT_EQ(clean.logText, "");

  const ResultEnvelope described =
      PipeResultShaper(row("start"), failed(CallOutcomeKind::NoAnswer, "helper_timeout", "等太久"));
  EXPECT_EQ(described.errorCode, "helper_timeout");
  EXPECT_EQ(described.text, "等太久");
  EXPECT_EQ(PipeResultShaper(row("start"), failed(CallOutcomeKind::Untrusted)).errorCode, "helper_untrusted");
  // A code without a message is half a description, so "x" is dropped in favour of the kind's own
  // code.
  EXPECT_EQ(PipeResultShaper(row("start"), failed(CallOutcomeKind::Unreachable, "x", "")).errorCode,
            "helper_unreachable");
}

// An unanswered call keeps its own description only when it has both a code
// and a message; otherwise the kind alone speaks.
TEST(FailureText, UnansweredCallsWithoutTheirOwnTexts) {
  struct Case {
    CallOutcomeKind kind;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {CallOutcomeKind::NoAnswer, "helper_no_answer",
       "后台小助手没有答话(可能正在处理上一次的断开)。请等几秒再点一次连接。"},
      {CallOutcomeKind::Untrusted, "helper_untrusted",
       "占着后台服务通信入口的那个程序,身份核对没通过 —— 它可能不是我们的后台小助手。为安全起见这次没有连接。"
       "请把诊断信息回传给我们。"},
      {CallOutcomeKind::Unreachable, "helper_unreachable",
       "连不上后台小助手(它没有安装,或者没有在运行)。请用管理员身份重新运行一次安装程序。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Neither part, the code alone and the message alone: all three must give the kind's fixed
    // code and message, with no mixing of the two sources.
    const std::pair<std::string, std::string> halves[] = {{"", ""}, {"helper_timeout", ""}, {"", "等太久"}};
    for (const auto& [code, message] : halves) {
      const vantor::host::FailureTextResult r = FailureText(c.kind, HelperReply{}, code, message);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.message, c.message);
      EXPECT_EQ(r.warnings, "");
    }
    const vantor::host::FailureTextResult own = FailureText(c.kind, HelperReply{}, "helper_timeout", "等太久");
    EXPECT_EQ(own.code, "helper_timeout");
    EXPECT_EQ(own.message, "等太久");
  }
}

TEST(ResultShaping, WrongShapesAreCaughtAndLogged) {
  // neLog is a Local row, so the pipe shaper refuses it even though the reply is fine. The answer
  // is Null and the log names the shape found in the row, which points at the table entry to
  // check.
  const ResultEnvelope local = PipeResultShaper(row("neLog"), answered(reply(true)));
  EXPECT_EQ(local.kind, ResultEnvelope::Null);
  EXPECT_EQ(local.logText, "★neLog 走错了成形通道(它不走管道,它这一格写的是 kKernelLog),这是 bug");
  vantor::host::LocalResult nothing;
  EXPECT_EQ(LocalResultShaper(row("stop"), nothing).logText,
            "★stop 走错了成形通道(它要走管道,它这一格写的是 kStop),这是 bug");
}

TEST(LocalResultShaper, TextsObjectsAndAbort) {
  // One result is reused through the test with its text replaced. Surrounding blanks are trimmed,
  // and text of the wrong JSON type falls back to the empty form of the method's shape: the array
  // "[1]" becomes "{}" where an object is due.
  LocalResult result;
  result.text = "  {\"kind\":\"none\"}\n";
  EXPECT_EQ(LocalResultShaper(row("currentNetwork"), result).text, R"({"kind":"none"})");
  result.text = "[1]";
  EXPECT_EQ(LocalResultShaper(row("networkEnvironment"), result).text, "{}");
  result.text = "";
  EXPECT_EQ(LocalResultShaper(row("detectNetworkConflicts"), result).text, "[]");
  EXPECT_EQ(LocalResultShaper(row("helperProbe"), result).text, "{}");

  // Nothing but the text was ever set on this result, so abortStart reports false and logs that
  // the abort was not sent.
  const ResultEnvelope refused = LocalResultShaper(row("abortStart"), result);
  EXPECT_EQ(refused.kind, ResultEnvelope::Flag);
  EXPECT_FALSE(refused.flag);
  EXPECT_EQ(refused.logText, "★abortStart:没发出去(管道客户端没接线或正在退出),这次启动叫停不了");
}

TEST(HostJsonWriters, CompactFixedOrder) {
  EXPECT_EQ(JsonQuote("a\tb/é\"\\\n"), "\"a\\u0009b/é\\\"\\\\\\u000a\"");
  EXPECT_EQ(JsonStringArray({}), "[]");
  EXPECT_EQ(JsonStringArray({"a", "\"b\""}), R"(["a","\"b\""])");
  // A port of 0 means there is none to report, so the key is left out; 36500 is written as the
  // last key.
  EXPECT_EQ(ProxyResultJson(true, "ok", "port=1", 0), R"({"ok":true,"code":"ok","detail":"port=1"})");
  EXPECT_EQ(ProxyResultJson(false, "x", "", 36500), R"({"ok":false,"code":"x","detail":"","port":36500})");
  // exitKind appears only once the kernel is down: the first call passes "crashed" too, but
  // running is true and it is dropped. The negative port in the second call is written as 0.
  EXPECT_EQ(FastModeStatusJson(true, 36500, true, "crashed"), R"({"running":true,"port":36500,"proxyIsOurs":true})");
  EXPECT_EQ(FastModeStatusJson(false, -3, false, "crashed"),
            R"({"running":false,"port":0,"proxyIsOurs":false,"exitKind":"crashed"})");
  // The name is trimmed and cut at the first '-' or '+', so "1.2.3-beta.1+77" becomes "1.2.3". The
  // build number comes from the second argument, not from the "+77", and -1 becomes 0.
  EXPECT_EQ(AppVersionValue(" 1.2.3-beta.1+77 \n", -1), (AppVersion{"1.2.3", 0}));
  EXPECT_EQ(AppVersionValue("0.3.5+14", 14), (AppVersion{"0.3.5", 14}));
}
