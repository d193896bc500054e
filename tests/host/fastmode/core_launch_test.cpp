/*
 * Checks the decisions around starting and ending the core without starting a process or opening a
 * socket. CoreLaunchSpec::Build turns an input into path, arguments, environment and command line,
 * with the stop event name normalized on the way. ClassifyStart names how a start went, and
 * CoreRetryDecision takes that name and says whether and how to try again; ClassifyExit judges a
 * core that has ended. Rule order matters in several tables, so some rows fit more than one rule
 * on purpose.
 */
#include <gtest/gtest.h>

#include "host/fastmode/core_launch_spec.h"
#include "host/fastmode/core_outcome.h"
#include "host/os/timing.h"

using namespace vantor::fastmode;

namespace {

// A valid input without a stop event. Tests alter it from here, so a refusal can be traced to the
// field they changed.
CoreLaunchInput launchInput() {
  CoreLaunchInput in;
  in.exeFolder = "/opt/vantor";
  in.configPath = "/home/u/.local/share/Vantor/fastmode/config.json";
  in.port = 36500;
  return in;
}

TEST(CoreLaunchSpec, DefaultExeAndArguments) {
  const CoreLaunchSpec spec = CoreLaunchSpec::Build(launchInput());
  ASSERT_TRUE(spec.ok);
  EXPECT_EQ(spec.exePath, "/opt/vantor/vantor-core");
  EXPECT_EQ(spec.workingFolder, "/opt/vantor");
  EXPECT_EQ(spec.arguments, (std::vector<std::string>{"-c", "/home/u/.local/share/Vantor/fastmode/config.json"}));
  EXPECT_TRUE(spec.addedEnvironment.empty());
  EXPECT_TRUE(spec.stopEventName.empty());
}

TEST(CoreLaunchSpec, StopEventAddsSwitchAndVariable) {
  CoreLaunchInput in = launchInput();
  in.exeFolder = "C:\\Users\\Ann Lee\\Vantor";
  in.configPath = "C:\\Users\\Ann Lee\\AppData\\Local\\Vantor\\fastmode\\config.json";
  in.stopEventName = " Vantor-fast-core-stop ";
  const CoreLaunchSpec spec = CoreLaunchSpec::Build(in);
  ASSERT_TRUE(spec.ok);
  EXPECT_EQ(spec.stopEventName, "Global\\Vantor-fast-core-stop");
  EXPECT_EQ(spec.addedEnvironment, (std::vector<std::string>{"KESH_STOP_EVENT=Global\\Vantor-fast-core-stop"}));
  // Quotes appear only around the parts that contain a blank. The program name is joined with a
  // forward slash even when the folder is written with backslashes.
  EXPECT_EQ(spec.commandLine,
            "\"C:\\Users\\Ann Lee\\Vantor/vantor-core\" -c "
            "\"C:\\Users\\Ann Lee\\AppData\\Local\\Vantor\\fastmode\\config.json\" "
            "-stop-event Global\\Vantor-fast-core-stop");
}

TEST(CoreLaunchSpec, RefusalsInOrder) {
  // Applies one change to a fresh valid input and returns the refusal code, so the cases cannot
  // influence each other.
  const auto code = [](auto change) {
    CoreLaunchInput in = launchInput();
    change(in);
    const CoreLaunchSpec spec = CoreLaunchSpec::Build(in);
    EXPECT_FALSE(spec.ok);
    return spec.code;
  };
  // Folder and port are both bad here, and the folder's code comes back: it is checked first.
  EXPECT_EQ(code([](CoreLaunchInput& in) { in.exeFolder = "  "; in.port = 0; }), "launch_no_exe_dir");
  // Either kind of slash in the program name is refused, as the next case shows for the backslash.
  EXPECT_EQ(code([](CoreLaunchInput& in) { in.exeName = "bin/vantor-core"; }), "launch_bad_exe_name");
  EXPECT_EQ(code([](CoreLaunchInput& in) { in.exeName = "..\\vantor-core.exe"; }), "launch_bad_exe_name");
  EXPECT_EQ(code([](CoreLaunchInput& in) { in.configPath = ""; }), "launch_no_config");
  EXPECT_EQ(code([](CoreLaunchInput& in) { in.port = 65536; }), "launch_bad_port");
  EXPECT_EQ(code([](CoreLaunchInput& in) { in.stopEventName = "Local\\x"; }), "stop_name_local_ns");
}

TEST(CoreLaunchSpec, QuotesAsCommandLineToArgvReadsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"C:\\My Files\\", "\"C:\\My Files\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\no\\blank\\", "C:\\no\\blank\\"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CoreLaunchSpec::QuoteArgument(in), out) << in;
  EXPECT_EQ(CoreLaunchSpec::JoinCommandLine("C:\\V\\vantor-core.exe", {"-c", "x y"}), "C:\\V\\vantor-core.exe -c \"x y\"");
}

TEST(StopEventName, NormalizesOrRefuses) {
  EXPECT_EQ(StopEventName::Base("Vantor"), "Global\\Vantor-fast-core-stop");
  // A product name with a blank inside gives an empty result instead of a usable name.
  EXPECT_EQ(StopEventName::Base("Van tor"), "");
  // The prefix takes 7 characters and the rest 193, which makes exactly the longest accepted name
  // of 200; one more x is refused below.
  const std::string longest = "Global\\" + std::string(193, 'x');
  ASSERT_EQ(longest.size(), 200u);
  // The prefix is matched by exact case, so in global\abc the backslash counts as an extra one.
  // Whitespace is trimmed before the check for an empty name.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "stop_name_empty"},
      {" \t\r\n", "stop_name_empty"},
      {"Local\\x", "stop_name_local_ns"},
      {"Global\\", "stop_name_only_prefix"},
      {"Global\\a\\b", "stop_name_extra_backslash"},
      {"a\\b", "stop_name_extra_backslash"},
      {"global\\abc", "stop_name_extra_backslash"},
      {"ab\x01", "stop_name_control_char"},
      {"ab\x7F", "stop_name_control_char"},
      {longest + "x", "stop_name_too_long"},
  };
  for (const auto& [name, expected] : refused) {
    // The marker shows that a refused name leaves the output alone, so a caller keeps what it had.
    std::string out = "untouched";
    std::string code;
    EXPECT_FALSE(StopEventName::Normalize(name, &out, &code)) << name;
    EXPECT_EQ(code, expected) << name;
    EXPECT_EQ(out, "untouched");
  }
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {" abc ", "Global\\abc"},
      {"Global\\abc", "Global\\abc"},
      {longest, longest},
      {"名字", "Global\\名字"},
  };
  for (const auto& [name, expected] : accepted) {
    std::string out;
    // The code pointer is optional and may be null.
    EXPECT_TRUE(StopEventName::Normalize(name, &out, nullptr)) << name;
    EXPECT_EQ(out, expected);
  }
}

TEST(CoreEnvironmentBlock, DropsTheKernelsOwnVariablesInAnyCase) {
  // Names are dropped by prefix in any case, and the underscore belongs to it: kesh_debug and
  // KESH_ go, KESHX stays. The entry that begins with an equals sign must survive too.
  const std::vector<std::string> host = {"PATH=/usr/bin", "kesh_debug=1", "Orvo_Token=s", "KESH_=x",
                                         "KESHX=keep",    "=C:=C:\\",     "ORV=keep",    "HOME=/home/u"};
  // The added variables come last and are not filtered, otherwise KESH_STOP_EVENT would be removed
  // by its own prefix. The host's entries keep their order.
  EXPECT_EQ(CoreEnvironmentBlock(host, {"KESH_STOP_EVENT=Global\\e"}),
            (std::vector<std::string>{"PATH=/usr/bin", "KESHX=keep", "=C:=C:\\", "ORV=keep", "HOME=/home/u",
                                      "KESH_STOP_EVENT=Global\\e"}));
}

TEST(CoreStartCode, FirstMatchingRuleWins) {
  struct Case {
    CoreStartRecord record;
    std::string expected;
  };
  // What the probe saw comes before the log text: NeedsAuth wins although the tail speaks of
  // listening. The tail counts only when the first flag is set, as the two Short rows with and
  // without it show. Among the texts, the stop channel message beats the listening failure, and
  // that beats the general start failure.
  const std::vector<Case> cases = {
      {{true, true, ProbeResult::Ready, "监听"}, "ok"},
      {{false, false, ProbeResult::NotSocks, ""}, "port_taken_by_other"},
      {{true, false, ProbeResult::NeedsAuth, "监听"}, "core_needs_auth"},
      {{false, false, ProbeResult::Short, "监听"}, "core_probe_timeout"},
      {{false, false, ProbeResult::Rejected, ""}, "core_probe_timeout"},
      {{true, false, ProbeResult::Short, "优雅停止通道开不起来: x 监听 启动失败"}, "core_stop_channel_denied"},
      {{true, false, ProbeResult::Short, "启动失败: 监听 127.0.0.1:36500 失败"}, "core_port_in_use"},
      {{true, false, ProbeResult::Short, "启动失败: 配置坏了"}, "core_config_rejected"},
      {{true, false, ProbeResult::Short, "bye"}, "core_exited_early"},
  };
  for (const auto& c : cases) EXPECT_EQ(CoreStartCodeName(ClassifyStart(c.record)), c.expected) << c.record.tail;
}

TEST(CoreExitKind, CodeAndFatalMarkerDecide) {
  struct Case {
    bool read;
    // Unsigned and 32 bits wide, because codes such as 3221225477 do not fit a signed int.
    std::uint32_t code;
    std::string tail;
    std::string expected;
  };
  // An unread code or 259 gives no verdict, even with a panic in the tail. For code 1 the tail
  // decides: "fatal error:" and "panic:" count only at the start of a line, where a bare carriage
  // return also begins one, so "nonfatal error:" does not match. The Chinese marker counts in
  // mid-line as well. Without a marker, code 1 means killed, while 0 still means crashed.
  const std::vector<Case> cases = {
      {false, 0, "", ""},
      {true, 259, "panic: x", ""},
      {true, 1, "fatal error: out of memory\n", "crashed"},
      {true, 1, "started\nfatal error: out of memory\n", "crashed"},
      {true, 1, "x\rpanic: boom", "crashed"},
      {true, 1, "note 服务退出: done", "crashed"},
      {true, 1, "", "killed"},
      {true, 1, "nonfatal error: fine", "killed"},
      {true, 1, "xfatal error: a then nonfatal error: b", "killed"},
      {true, 0x40010004u, "", "killed"},
      {true, 0, "", "crashed"},
      {true, 3221225477u, "", "crashed"},
      {true, 137, "", "crashed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CoreExitKindName(ClassifyExit(c.read, c.code, c.tail)), c.expected) << c.code << " " << c.tail;
  }
}

TEST(CoreRetryDecision, FiveAttemptsAndWhatEachFailureAllows) {
  using D = CoreRetryDecision;
  // The fields in order: try again, move to the next port, give up the stop event, and the final
  // code, which stays empty while another attempt follows.
  const D nextPort{true, true, false, ""};
  EXPECT_EQ(D::Decide(CoreStartCode::CorePortInUse, 0, 5, true), nextPort);
  EXPECT_EQ(D::Decide(CoreStartCode::PortTakenByOther, 3, 5, false), nextPort);
  EXPECT_EQ(D::Decide(CoreStartCode::CoreExitedEarly, 3, 5, false), nextPort);
  // Attempts count from 0, so index 4 is the fifth and last of five; the failure's own code
  // becomes the final one.
  EXPECT_EQ(D::Decide(CoreStartCode::CorePortInUse, 4, 5, true), (D{false, false, false, "core_port_in_use"}));
  EXPECT_EQ(D::Decide(CoreStartCode::CoreStopChannelDenied, 0, 5, true), (D{true, false, true, ""}));
  // With the last argument false there is no stop event left to give up, so the same failure is
  // now final although attempts remain.
  EXPECT_EQ(D::Decide(CoreStartCode::CoreStopChannelDenied, 1, 5, false),
            (D{false, false, false, "core_stop_channel_denied"}));
  EXPECT_EQ(D::Decide(CoreStartCode::CoreProbeTimeout, 0, 5, true), nextPort);
  // A timeout is retried only after the first attempt, whatever the limit allows.
  EXPECT_EQ(D::Decide(CoreStartCode::CoreProbeTimeout, 1, 5, true), (D{false, false, false, "core_probe_timeout"}));
  EXPECT_EQ(D::Decide(CoreStartCode::CoreNeedsAuth, 0, 5, true), (D{false, false, false, "core_needs_auth"}));
  EXPECT_EQ(D::Decide(CoreStartCode::CoreConfigRejected, 0, 5, true),
            (D{false, false, false, "core_config_rejected"}));
}

TEST(SocksReadinessProbe, ReadsTheFirstTwoBytes) {
  // The length must be given: a plain literal would stop at the zero byte and leave one byte,
  // which reads as Short.
  EXPECT_EQ(SocksReadinessProbe::ReadReply(std::string("\x05\x00", 2)), ProbeResult::Ready);
  EXPECT_EQ(SocksReadinessProbe::ReadReply("\x05\x02"), ProbeResult::NeedsAuth);
  EXPECT_EQ(SocksReadinessProbe::ReadReply("\x05\xFF"), ProbeResult::Rejected);
  EXPECT_EQ(SocksReadinessProbe::ReadReply("HT"), ProbeResult::NotSocks);
  EXPECT_EQ(SocksReadinessProbe::ReadReply("\x05"), ProbeResult::Short);
  EXPECT_EQ(SocksReadinessProbe::ReadReply(""), ProbeResult::Short);
}

TEST(TimingPolicy, ProductValuesOfQuickMode) {
  // A fresh policy holds the product's values. The controller tests overwrite all seven, so a
  // changed default shows here and not there.
  const vantor::os::TimingPolicy t;
  EXPECT_EQ(t.quickProbeStepMs, 200);
  EXPECT_EQ(t.quickReadinessLimitMs, 8000);
  EXPECT_EQ(t.stopWithEventMs, 5000);
  EXPECT_EQ(t.stopWithoutEventMs, 800);
  EXPECT_EQ(t.stopAfterTerminateMs, 3000);
  EXPECT_EQ(t.probeConnectMs, 1000);
  EXPECT_EQ(t.probeIoMs, 1000);
}

}  // namespace
