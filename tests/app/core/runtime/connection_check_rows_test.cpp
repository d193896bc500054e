/*
 * Checks the wording and priority of the rows that ConnectionCheckRules builds for the current
 * line, the proxy and the state before connecting. The inputs are plain values, so no clock,
 * network or platform is involved. Most tests are tables in which several problems can apply at
 * once, and the expected code shows which one wins. The texts are compared in full, so a change of
 * wording in the rules has to be repeated here.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/runtime/connection_check_rules.h"
#include "support/qt_printers.h"

using namespace vantor;

namespace {

constexpr qint64 kMinute = 60'000;
constexpr qint64 kHour = 60 * kMinute;

// The name is decoded as UTF-8 because the line names are Chinese, while tags are plain Latin
// letters. The nodes share one subscription, so only region and list order can tell them apart.
CheckNode lineNode(const char* tag, const char* name, std::optional<QString> region = std::nullopt) {
  return CheckNode{QString::fromLatin1(tag), QString::fromUtf8(name), QStringLiteral("s"), region};
}

// The target "t" is in JP. The others cover the three relations that matter when another line is
// suggested: same region (jp2), unknown region (x) and a different region (hk).
CheckLineFacts lines() {
  CheckLineFacts f;
  f.targetTag = QStringLiteral("t");
  f.targetName = QStringLiteral("东京 01");
  f.targetSubscriptionId = QStringLiteral("s");
  f.nodes = {lineNode("t", "东京 01", "JP"), lineNode("jp2", "东京 02", "JP"), lineNode("x", "某地"),
             lineNode("hk", "香港 01", "HK")};
  return f;
}

// "tested" lists the lines that were tried, and "ms" holds the values that came back. A tried line
// that is missing from "ms", or has 0 there, did not answer.
LineResults measured(QMap<QString, int> ms, QStringList tested) { return LineResults{std::move(ms), std::move(tested)}; }

// The offset may have either sign. The flag marks a reading that itself met a certificate date
// problem.
ClockReading offBy(qint64 ms, bool certificateDate = false) {
  return ClockReading{ms, ClockSource::httpDate, certificateDate};
}

// Nothing found: no conflict, policy, helper verdict or consent state, so a case adds just the
// finding it needs.
TunnelPreflight emptyPreflight() { return TunnelPreflight{}; }

}  // namespace

TEST(ConnectionCheckRows, LineRowsWithoutAClockProblem) {
  struct Case {
    const char* name;
    CheckLineFacts facts;
    bool netFailed;
    CheckPhase phase;
    std::optional<LineMeasurement> measurement;
    const char* code;
    const char* detail;
    const char* advice;  // empty: not checked
  };
  auto noTarget = lines();
  noTarget.targetTag.reset();
  auto gone = lines();
  // The tag is set but belongs to none of the nodes, which is a different row from having no
  // target at all.
  gone.targetTag = QStringLiteral("removed");
  auto unnamed = lines();
  unnamed.targetName = QString();
  // The checks run in order: a missing target, then a busy phase, then a failed network, and only
  // then the measurement. A 0 ms value counts as no answer, so three tested lines without a reply
  // give line.allDown; while connected, the same situation stays line.down. For a suggestion a
  // different known region beats speed: hk with 120 ms is named over x with 40 ms. Between jp2 and
  // x, neither of which has that advantage, list order decides and the faster x loses.
  const std::vector<Case> cases = {
      {"no target", noTarget, false, CheckPhase::connected, std::nullopt, "line.none", "尚未选择", ""},
      {"target gone", gone, false, CheckPhase::connected, std::nullopt, "line.gone", "线路已不在订阅里", ""},
      {"connecting", lines(), false, CheckPhase::connecting, std::nullopt, "line.busy", "连接中…", ""},
      {"disconnecting", lines(), false, CheckPhase::disconnecting, std::nullopt, "line.busy", "正在断开…", ""},
      {"local network down", lines(), true, CheckPhase::disconnected, std::nullopt, "line.skipNet", "先解决网络问题", ""},
      {"no measurement", lines(), false, CheckPhase::connected, std::nullopt, "line.testFailed", "测速失败", ""},
      {"test failed", lines(), false, CheckPhase::disconnected, LineTestFailed{}, "line.testFailed", "测速失败", ""},
      {"measured", lines(), false, CheckPhase::connected, measured({{"t", 182}}, {"t"}), "line.ok", "东京 01 · 182 ms", ""},
      {"tag stands for an empty name", unnamed, false, CheckPhase::connected, measured({{"t", 9}}, {"t"}), "line.ok",
       "t · 9 ms", ""},
      {"one tested, no value", lines(), false, CheckPhase::disconnected, measured({}, {"t"}), "line.down",
       "东京 01 · 超时", "当前线路连不上，换条线路试试。"},
      {"three tested, none answered", lines(), false, CheckPhase::disconnected, measured({{"t", 0}}, {"t", "jp2", "x"}),
       "line.allDown", "东京 01 · 超时", "试了 3 条线路都连不上：可能是当前网络限制了代理，换个网络试试；还不行请联系服务商。"},
      {"connected, several tested", lines(), false, CheckPhase::connected, measured({}, {"t", "jp2"}), "line.down",
       "东京 01 · 超时", ""},
      {"another line answered", lines(), false, CheckPhase::connected,
       measured({{"jp2", 80}, {"x", 40}, {"hk", 120}}, {"t", "jp2", "x", "hk"}), "line.downAltOk", "东京 01 · 超时",
       "当前线路连不上，换条线路试试，比如「香港 01」。"},
      {"equal regions keep list order", lines(), false, CheckPhase::connected, measured({{"x", 40}, {"jp2", 80}}, {}),
       "line.downAltOk", "东京 01 · 超时", "当前线路连不上，换条线路试试，比如「东京 02」。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the measurement is set. With the time sensitivity left unset, the missing clock reading
    // adds nothing to the advice.
    const CheckRow r = ConnectionCheckRules::lineRow(c.facts, c.netFailed, c.phase, {.measurement = c.measurement});
    EXPECT_EQ(r.code, QString::fromLatin1(c.code));
    EXPECT_EQ(r.detail, QString::fromUtf8(c.detail));
    // An empty string means that the advice is not compared here, not that it must be empty.
    if (*c.advice) {
      EXPECT_EQ(r.advice, QString::fromUtf8(c.advice));
    }
  }
}

TEST(ConnectionCheckRows, ClockRuleOnMeasuredLines) {
  const LineMeasurement ok = measured({{"t", 182}}, {"t"});
  const LineMeasurement dead = measured({}, {"t"});
  // Takes the inputs by value and fills in the measurement, so the calls below list only their
  // clock fields. The phase defaults to disconnected with a working network, which leaves the
  // clock as the only thing that varies.
  const auto line = [](const LineMeasurement& m, LineRowInputs in, CheckPhase phase = CheckPhase::disconnected) {
    in.measurement = m;
    return ConnectionCheckRules::lineRow(lines(), false, phase, in);
  };

  // Two days behind. The sign does not matter, and a line that answered still becomes a warning,
  // since subscription updates would fail with such a clock.
  const CheckRow severe = line(ok, {.clock = offBy(-2 * 24 * kHour)});
  EXPECT_EQ(severe.code, QStringLiteral("clock.severe"));
  EXPECT_EQ(severe.state, CheckRowState::warning);
  EXPECT_EQ(severe.priority, 80);
  EXPECT_EQ(severe.detail, QStringLiteral("东京 01 · 182 ms · 设备时间不准"));
  // The badge repeats the detail without the line name.
  EXPECT_EQ(severe.badge, QStringLiteral("182 ms · 设备时间不准"));
  EXPECT_EQ(severe.advice,
            QStringLiteral("设备时间和标准时间差了约 2 天，订阅更新等会失败：到系统设置里打开「自动设置时间」。"));

  // 23 hours stays below the limit for the severe rule, and the row must be equal in all its
  // fields to one built without any reading.
  const CheckRow almostDay = line(ok, {.clock = offBy(23 * kHour)});
  EXPECT_EQ(almostDay, line(ok, {}));
  EXPECT_EQ(almostDay.code, QStringLiteral("line.ok"));

  // The same 23 hours now count because a certificate was refused for its date. The advice gives
  // no amount, as the refusal and not the measured offset is the evidence.
  const CheckRow certificate = line(ok, {.clock = offBy(23 * kHour), .certificateDateSeen = true});
  EXPECT_EQ(certificate.code, QStringLiteral("clock.certDate"));
  EXPECT_EQ(certificate.advice, QStringLiteral("设备时间不准，订阅更新等会失败：到系统设置里打开「自动设置时间」。"));
  // The mark may also come with the reading itself, even when the measured offset is zero.
  EXPECT_EQ(line(ok, {.clock = offBy(0, true)}).code, QStringLiteral("clock.certDate"));

  // A failed row keeps its code and gets the clock advice after its own.
  const CheckRow deadAndSevere = line(dead, {.clock = offBy(3 * 24 * kHour)});
  // The dead line stays the main finding, with its own code and priority 40; the clock only adds
  // to the detail, badge and advice.
  EXPECT_EQ(deadAndSevere.code, QStringLiteral("line.down"));
  EXPECT_EQ(deadAndSevere.priority, 40);
  EXPECT_EQ(deadAndSevere.detail, QStringLiteral("东京 01 · 超时 · 设备时间不准"));
  EXPECT_EQ(deadAndSevere.badge, QStringLiteral("超时 · 设备时间不准"));
  EXPECT_EQ(deadAndSevere.advice,
            QStringLiteral("当前线路连不上，换条线路试试。设备时间和标准时间差了约 3 天，订阅更新等会失败：到系统设置里打开「自动设置时间」。"));
  // A test that could not run is treated like a dead line: the certificate mark is appended to its
  // badge too.
  const CheckRow testFailed = ConnectionCheckRules::lineRow(
      lines(), false, CheckPhase::connected, {.measurement = LineTestFailed{}, .certificateDateSeen = true});
  EXPECT_EQ(testFailed.badge, QStringLiteral("测速失败 · 设备时间不准"));

  struct Case {
    const char* name;
    LineRowInputs inputs;
    const char* extra;  // after the row's own advice
  };
  // Smaller offsets matter only for a line known to be time-sensitive; an unset value counts as
  // not sensitive. Amounts are rounded and unsigned: 45 s is 0.75 minutes and prints as 1, -90
  // minutes is 1.5 hours and prints as 2, while 29,999 ms is still too little to mention. Without
  // a reading the user is asked to check the setting, but not when the local network did not pass,
  // since that already explains why no time could be fetched.
  const std::vector<Case> cases = {
      {"45 s off", {.clock = offBy(45'000), .targetTimeSensitive = true}, "另外设备时间差了约 1 分钟，建议在系统设置里打开「自动设置时间」。"},
      {"90 min off", {.clock = offBy(-90 * kMinute), .targetTimeSensitive = true}, "另外设备时间差了约 2 小时，建议在系统设置里打开「自动设置时间」。"},
      {"29 s off", {.clock = offBy(29'999), .targetTimeSensitive = true}, ""},
      {"no reading", {.targetTimeSensitive = true}, "另外这次没能校准时间，请确认系统时间设为自动。"},
      {"no reading, local network not passed", {.localNetworkPassed = false, .targetTimeSensitive = true}, ""},
      {"not time-sensitive", {.clock = offBy(45'000), .targetTimeSensitive = false}, ""},
      {"unknown sensitivity", {.clock = offBy(45'000)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra sentence is joined directly to the row's own advice, without a separator.
    EXPECT_EQ(line(dead, c.inputs).advice, QStringLiteral("当前线路连不上，换条线路试试。") + QString::fromUtf8(c.extra));
  }
  // Neither a passed row nor a failed test gets the extra sentence.
  EXPECT_EQ(line(ok, {.clock = offBy(45'000), .targetTimeSensitive = true}).advice, std::nullopt);
  EXPECT_EQ(ConnectionCheckRules::lineRow(lines(), false, CheckPhase::connected,
                                          {.measurement = LineTestFailed{}, .targetTimeSensitive = true})
                .advice,
            QStringLiteral("这次没能测速，稍后再检查一次。"));
}

TEST(ConnectionCheckRows, ProxyRowsWhileConnectedOrBusy) {
  // The busy row depends on the direction alone: the code is shared and only the text tells
  // connecting from disconnecting.
  EXPECT_EQ(ConnectionCheckRules::proxyBusyRow(CheckPhase::connecting).detail, QStringLiteral("连接中…"));
  const CheckRow leaving = ConnectionCheckRules::proxyBusyRow(CheckPhase::disconnecting);
  EXPECT_EQ(leaving.code, QStringLiteral("proxy.busy"));
  EXPECT_EQ(leaving.detail, QStringLiteral("正在断开…"));

  using A = AccessOutcome;
  // Advice taken over from the local network row, to be shown in place of the general text when
  // that network is the cause.
  const QString localAdvice = QStringLiteral("这个网络要先登录：用浏览器打开任意网页，按提示登录后再连接。");
  struct Case {
    const char* name;
    QStringList apps;
    A domestic;
    std::optional<QString> localAdvice;
    A overseas;
    std::optional<bool> localPassed;
    bool stolen;
    const char* code;
    const char* advice;  // empty: the template's
  };
  // A system proxy taken over by another program wins even when both pages answer. The first
  // non-empty program name is shown, so {"", "Clash", "V2"} names the second entry, and a list of
  // empty names reads like an empty list. Two timeouts make proxy.timeout, but one timeout and one
  // failure make proxy.down. The local advice is used there only if the local network is known to
  // have failed; an unknown result keeps the general text.
  const std::vector<Case> cases = {
      {"taken over, no program", {}, A::ok, std::nullopt, A::ok, true, true, "proxy.sysproxyStolen",
       "系统代理被别的软件改掉了：退出其他代理软件后断开重连。"},
      {"taken over, only empty names", {""}, A::ok, std::nullopt, A::ok, true, true, "proxy.sysproxyStolen",
       "系统代理被别的软件改掉了：退出其他代理软件后断开重连。"},
      {"taken over by a program", {"", "Clash", "V2"}, A::ok, std::nullopt, A::ok, true, true, "proxy.sysproxyStolen",
       "系统代理被别的软件改掉了：退出 Clash 后断开重连。"},
      {"both ok", {}, A::ok, std::nullopt, A::ok, true, false, "proxy.ok", ""},
      {"only domestic", {}, A::ok, std::nullopt, A::failed, true, false, "proxy.overseasDown", ""},
      {"only overseas", {}, A::timedOut, std::nullopt, A::ok, true, false, "proxy.domesticDown", ""},
      {"both timed out", {}, A::timedOut, localAdvice, A::timedOut, false, false, "proxy.timeout", ""},
      {"down, local failed", {}, A::failed, localAdvice, A::timedOut, false, false, "proxy.down",
       "这个网络要先登录：用浏览器打开任意网页，按提示登录后再连接。"},
      {"down, local unknown", {}, A::failed, localAdvice, A::failed, std::nullopt, false, "proxy.down",
       "已连接但上不了网：断开后重新连接一次；还不行就换条线路。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The arguments pair a side's outcome with what belongs to it, so the domestic and overseas
    // outcomes are not adjacent; swapping them would turn overseasDown into domesticDown.
    const CheckRow r =
        ConnectionCheckRules::proxyConnectedRow(c.apps, c.domestic, c.localAdvice, c.overseas, c.localPassed, c.stolen);
    EXPECT_EQ(r.code, QString::fromLatin1(c.code));
    // An empty string leaves the advice to the row's template and skips the comparison.
    if (*c.advice) {
      EXPECT_EQ(r.advice, QString::fromUtf8(c.advice));
    }
  }
}

TEST(ConnectionCheckRows, PreflightRow) {
  // Starts from a preflight without findings and applies one change, so a case shows only what
  // differs. The generic parameter lets the table pass a short lambda for each row.
  const auto pre = [](auto change) {
    TunnelPreflight p = emptyPreflight();
    change(p);
    return p;
  };
  const QString lastText = QStringLiteral("上次没连上");
  struct Case {
    const char* name;
    // Findings are ranked. A missing kernel beats a policy, a helper failure beats a foreign
    // tunnel, and a dead system proxy beats forwarding. Empty program names are ignored: {""} is
    // no conflict, so the foreign proxy behind it is reported instead.
    TunnelPreflight preflight;
    // Counts only if it belongs to the proxy slot: coreCrashed gives pre.lastFailure, while
    // planExpired belongs elsewhere and leaves pre.ready. An earlier permission denial is dropped
    // once consent is granted, because the cause is gone.
    std::optional<FailureCode> last;
    // The same foreign tunnel reads differently by method: in quick mode it is a warning that
    // traffic may be slowed, in TUN mode the advice says that both cannot be connected at once.
    TunnelMethod method;
    // The platform selects the rule set. notInstalled is a problem on the fallback platform, which
    // follows the helper rule, but on macOS the row still says that connecting is possible and
    // that the service will be installed first.
    PlatformKind kind;
    const char* code;
    const char* detail;  // empty: not checked
    const char* advice;  // empty: not checked
  };
  using K = PlatformKind;
  using M = TunnelMethod;
  // With two conflicting programs the detail names the first and adds "等". The TUN row on Windows
  // repeats that in its advice, while the macOS advice names only the first. On macOS the conflict
  // also comes before the foreign tunnel, and a failed installation shows the helper's own detail
  // as the advice.
  const std::vector<Case> cases = {
      {"nothing found", emptyPreflight(), std::nullopt, M::quick, K::windows, "pre.ready", "可以连接", ""},
      {"last failure of the proxy slot", emptyPreflight(), FailureCode::coreCrashed, M::quick, K::windows,
       "pre.lastFailure", "", "上次没连上"},
      {"last failure of another slot", emptyPreflight(), FailureCode::planExpired, M::quick, K::windows, "pre.ready", "", ""},
      {"kernel missing beats the policy", pre([](auto& p) { p.coreMissing = true; p.quickPolicy = QStringLiteral("policy_locked"); }),
       std::nullopt, M::quick, K::windows, "pre.coreMissing", "", ""},
      {"policy with advice", pre([](auto& p) { p.quickPolicy = QStringLiteral("policy_locked"); }), std::nullopt, M::quick,
       K::windows, "pre.policyLocked", "", "管理员锁住了代理设置。请改用虚拟网卡模式。"},
      {"policy of an unknown key", pre([](auto& p) { p.quickPolicy = QStringLiteral("policy_from_mars"); }), std::nullopt,
       M::quick, K::windows, "pre.policyLocked", "", "管理员锁住了代理设置。请改用虚拟网卡模式。"},
      {"policy per machine", pre([](auto& p) { p.quickPolicy = QStringLiteral("policy_per_machine"); }), std::nullopt,
       M::quick, K::windows, "pre.policyLocked", "",
       "管理员把代理设置锁成了「全机生效」。请用管理员身份运行岫珀，或者改用虚拟网卡模式。"},
      {"policy ok", pre([](auto& p) { p.quickPolicy = QStringLiteral("policy_ok"); }), std::nullopt, M::quick, K::windows,
       "pre.ready", "", ""},
      {"no port", pre([](auto& p) { p.portsExhausted = true; }), std::nullopt, M::quick, K::windows, "pre.noPort", "", ""},
      {"quick, foreign tunnel of a known program",
       pre([](auto& p) { p.hasForeignTunnel = true; p.foreignTunnelApps = {"", "WireGuard"}; }), std::nullopt, M::quick,
       K::windows, "pre.otherTunnelQuick", "",
       "电脑上开着「WireGuard」的虚拟网卡，快速模式的流量也会被它接走，可能变慢或连不上：如果连不上，先在 WireGuard 里断开它。"},
      {"quick, foreign tunnel of an unknown program", pre([](auto& p) { p.hasForeignTunnel = true; p.foreignTunnelApps = {""}; }),
       std::nullopt, M::quick, K::windows, "pre.otherTunnelQuick", "",
       "电脑上开着别的 VPN，连接岫珀时会互相抢网络；如果连不上，先在那个软件里断开它。"},
      {"one conflicting program", pre([](auto& p) { p.conflictingApps = {"A"}; }), std::nullopt, M::quick, K::windows,
       "pre.conflict", "检测到 A", ""},
      {"two conflicting programs", pre([](auto& p) { p.conflictingApps = {"A", "B"}; }), std::nullopt, M::tun, K::windows,
       "pre.conflict", "检测到 A 等", "电脑上开着 A 等，两个代理软件会互相抢网络：先退出它（任务管理器里也结束它的后台进程）再连接。"},
      {"only empty program names", pre([](auto& p) { p.conflictingApps = {""}; p.foreignSystemProxy = true; }), std::nullopt,
       M::quick, K::windows, "pre.foreignProxy", "", ""},
      {"TUN, foreign tunnel of an unknown program", pre([](auto& p) { p.hasForeignTunnel = true; p.foreignTunnelApps = {""}; }),
       std::nullopt, M::tun, K::windows, "pre.otherTunnel", "",
       "检测到另一个 VPN 的虚拟网卡正在使用，岫珀没法同时连接。请先断开那个 VPN，再连接岫珀。"},
      {"TUN, helper failure before the tunnel", pre([](auto& p) { p.hasForeignTunnel = true; p.helperVerdict = HelperVerdict::stopped; }),
       std::nullopt, M::tun, K::windows, "pre.helperStopped", "", ""},
      {"TUN, unverified with a key", pre([](auto& p) { p.helperVerdict = HelperVerdict::unverified; p.helperCode = QStringLiteral("identity_account"); }),
       std::nullopt, M::tun, K::windows, "pre.helperUnverified", "",
       "后台服务不是以系统账户运行的，出于安全本次不继续。请重新运行一次岫珀安装程序。"},
      {"TUN, no answer with an unknown key", pre([](auto& p) { p.helperVerdict = HelperVerdict::noAnswer; p.helperCode = QStringLiteral("??"); }),
       std::nullopt, M::tun, K::windows, "pre.helperNoAnswer", "",
       "后台服务没在规定时间内答话。请等几秒再点一次；一直这样就重启电脑试试。"},
      {"TUN, warnings in order", pre([](auto& p) { p.forwarding = true; p.deadSystemProxy = true; }), std::nullopt, M::tun,
       K::windows, "pre.deadProxy", "", ""},
      {"TUN, forwarding", pre([](auto& p) { p.forwarding = true; }), std::nullopt, M::tun, K::windows, "pre.forwarding", "", ""},
      {"denied while consent is granted", pre([](auto& p) { p.consent = VpnConsent::granted; }),
       FailureCode::vpnPermissionDenied, M::tun, K::android, "pre.ready", "", ""},
      {"denied without consent", pre([](auto& p) { p.consent = VpnConsent::notYet; }), FailureCode::vpnPermissionDenied,
       M::tun, K::android, "pre.vpnDenied", "", ""},
      {"revoked", emptyPreflight(), FailureCode::vpnRevoked, M::tun, K::android, "pre.revoked", "", ""},
      {"first consent", pre([](auto& p) { p.consent = VpnConsent::notYet; }), std::nullopt, M::tun, K::android,
       "pre.firstConsent", "", ""},
      {"fallback platform applies the helper rule", pre([](auto& p) { p.helperVerdict = HelperVerdict::notInstalled; }),
       std::nullopt, M::tun, K::fake, "pre.helperMissing", "", ""},
      {"macOS quarantined", pre([](auto& p) { p.helperVerdict = HelperVerdict::quarantined; }), std::nullopt, M::tun,
       K::macos, "pre.quarantined", "", ""},
      {"macOS install failed", pre([](auto& p) { p.helperVerdict = HelperVerdict::installFailed; p.helperDetail = QStringLiteral("签名不对"); }),
       std::nullopt, M::tun, K::macos, "pre.installFailed", "", "签名不对"},
      {"macOS no answer", pre([](auto& p) { p.helperVerdict = HelperVerdict::noAnswer; }), std::nullopt, M::tun, K::macos,
       "pre.helperNoAnswer", "", "连接服务没有响应，请稍后重试。"},
      {"macOS helper too old", pre([](auto& p) { p.helperVerdict = HelperVerdict::helperTooOld; }), std::nullopt, M::tun,
       K::macos, "pre.helperInstall", "可以连接 · 会先升级连接服务", ""},
      {"macOS not installed", pre([](auto& p) { p.helperVerdict = HelperVerdict::notInstalled; }), std::nullopt, M::tun,
       K::macos, "pre.helperInstall", "可以连接 · 首次需安装连接服务", ""},
      {"macOS conflict", pre([](auto& p) { p.conflictingApps = {"A", "B"}; p.hasForeignTunnel = true; }), std::nullopt,
       M::tun, K::macos, "pre.conflict", "检测到 A 等", "电脑上开着 A，两个代理软件会互相抢网络：先退出它再连接。"},
      {"macOS foreign tunnel", pre([](auto& p) { p.hasForeignTunnel = true; }), std::nullopt, M::tun, K::macos,
       "pre.otherVpn", "", "电脑上开着别的 VPN，连接岫珀时会互相抢网络；如果连不上，先在那个软件里断开它。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // lastText is passed in every case, also without a last failure, so the pre.ready rows show
    // that the text alone does not produce a failure row.
    const CheckRow r = ConnectionCheckRules::preflightRow(c.preflight, c.last, lastText, c.method, c.kind);
    EXPECT_EQ(r.code, QString::fromLatin1(c.code));
    // Several rows fix only the code; their texts are compared where a name, a key or the platform
    // changes the wording.
    if (*c.detail) {
      EXPECT_EQ(r.detail, QString::fromUtf8(c.detail));
    }
    if (*c.advice) {
      EXPECT_EQ(r.advice, QString::fromUtf8(c.advice));
    }
  }
}
