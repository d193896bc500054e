/*
 * Starts, steers, watches and stops a Windows connection that runs in one of two ways, quick mode
 * or tun, by calling a host over the m_vpn channel. m_activeMethod says which way is in use; the
 * other calls branch on it, and while it is unset the stop and status calls try quick mode first,
 * then tun. Text replies go through decoders that give none for what they cannot read, while
 * refused commands are thrown as VantorFailure with a technical detail. A run begins with start,
 * which clears what the last one left; each later queryStatus updates that state, and
 * withDropFailure works out from it why a connection ended.
 */
#include "platform/windows/windows_tunnel_platform.h"

#include <QDir>
#include <QFile>

#include <cmath>

#include "base/async/completer.h"
#include "channels/bridge/events.h"
#include "channels/bridge/vpn.h"
#include "channels/bridge/vpn_replies.h"
#include "core/model/enum_text.h"
#include "core/runtime/connection_check_rules.h"
#include "platform/channel_call.h"
#include "platform/desktop/core_cli.h"
#include "platform/desktop/core_url_test_run.h"
#include "platform/desktop/desktop_retest_one.h"
#include "platform/desktop/direct_physical_probe.h"
#include "platform/unsupported/unsupported_tunnel_platform.h"
#include "platform/windows/windows_failures.h"

namespace vantor {

namespace {

using std::chrono::milliseconds;
namespace vpn = bridge::vpn;

// Gives one text for failure details, such as "tun0 (a.exe), tun1 (?)"; the question mark stands
// for a tunnel whose program is not known.
QString tunnelsText(const QList<ForeignTunnel>& tunnels) {
  QStringList items;
  for (const ForeignTunnel& t : tunnels) {
    items << t.iface + QStringLiteral(" (") + (t.program.isEmpty() ? QStringLiteral("?") : t.program) + u')';
  }
  return items.join(QStringLiteral(", "));
}

// The refusal text naming the first program known.
QString otherVpnMessage(const QList<ForeignTunnel>& tunnels) {
  // Tunnels without a program are skipped, so for an unnamed tunnel followed by one of a.exe the
  // text names a.exe. Only when none has a program is the nameless text used.
  for (const ForeignTunnel& t : tunnels) {
    if (!t.program.isEmpty()) return ConnectionCheckRules::windowsOtherVpnTunnel(WindowsFailures::appName(t.program));
  }
  return ConnectionCheckRules::windowsOtherVpnTunnel(std::nullopt);
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The message is left empty and the cause goes into the detail, as operation, colon, then the
// exception's text.
VantorFailure channelFailure(const QString& op, const std::exception& e) {
  return VantorFailure(FailureCode::platformCallFailed, QString(),
                       QStringLiteral("平台调用失败：") + op + QStringLiteral(": ") + errorText(e));
}

// Passes the answer of a call to a completer that the timer in invokeWithin also holds. Both
// parameters are taken by value, so they live in this coroutine's frame after invokeWithin has
// returned.
QCoro::Task<void> feed(QCoro::Task<MethodResult> call, Completer<std::optional<MethodResult>> done) {
  MethodResult result = co_await std::move(call);
  done.complete(std::move(result));
}

// The answer, or none when it does not come within `limit` (the call goes on, unheard).
QCoro::Task<std::optional<MethodResult>> invokeWithin(MethodChannel channel, std::string method, Value arguments,
                                                      Clock& clock, milliseconds limit) {
  Completer<std::optional<MethodResult>> done;
  TimerHandle timer = clock.singleShot(limit, [done]() mutable { done.complete(std::nullopt); });
  // Deliberately not awaited: the call starts here and runs beside the timer, and the first of the
  // two to complete `done` gives the answer. Awaiting it would make the wait as long as the call
  // and the limit useless.
  feed(channel.invokeMethod(std::move(method), std::move(arguments)), done);
  co_return co_await done.result();
}

// The code of a quick-mode reply that could not be read (a call that failed
// has kChannelErrorCode).
constexpr std::string_view kBadQuickReplyCode = "bad_reply";

// The reply text of a quick-mode call as the host wrote it; a call that
// failed reads as a failure record.
QCoro::Task<std::string> fastModeReply(QCoro::Task<Value> call) {
  QString failure;
  try {
    const Value reply = co_await std::move(call);
    // A null reply is passed on as an empty JSON object, so the caller's decoder judges it like
    // any other text. A reply that is neither null nor text takes the failure path below.
    if (reply.isNull()) co_return std::string("{}");
    if (const std::string* text = reply.asString()) co_return *text;
    failure = QStringLiteral("reply of type ") + QString::fromLatin1(valueTypeName(reply.type()));
  } catch (const PlatformException& e) {
    failure = errorText(e);
  } catch (const MissingHandlerException& e) {
    failure = errorText(e);
  }
  // The failure is written in the same form as a host reply, so callers decode one kind of text.
  // Its code, kChannelErrorCode, is what lets quickStop tell a call that failed from a refusal by
  // the host.
  co_return vpn::EncodeQuickResult({false, std::string(kChannelErrorCode), failure.toStdString(), 0});
}

// Turns any text into a usable result: a decoded reply as it is, text that is not JSON as a
// channel error with the parser's message, and JSON that does not decode as kBadQuickReplyCode.
// The last two have ok false and port 0.
vpn::QuickResultReply quickResultOf(const std::string& text) {
  vpn::QuickResultReply reply;
  std::string error;
  switch (vpn::DecodeQuickResult(text, &reply, &error)) {
    case vpn::ReplyDecode::Ok: return reply;
    case vpn::ReplyDecode::NotJson: return {false, std::string(kChannelErrorCode), "FormatException: " + error, 0};
    default: return {false, std::string(kBadQuickReplyCode), "", 0};
  }
}

// The reply structures use empty text for an absent field; this turns it into none, so callers can
// test for presence.
std::optional<QString> nonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return QString::fromStdString(text);
}

}  // namespace

// No last exit means no failure, even when a message is present. With exit "x" and message "y" the
// detail reads "helper lastExit x: y"; an absent message counts as empty text.
std::optional<VantorFailure> TunnelStatusDetail::exitFailure() const {
  if (!lastExit) return std::nullopt;
  const QString message = lastExitMsg.value_or(QString());
  return WindowsFailures::failure(*lastExit, message,
                                  QStringLiteral("helper lastExit ") + *lastExit + QStringLiteral(": ") + message);
}

// Any listed tunnel is enough for a failure, also one without a program; the message names the
// first known program and the detail lists them all.
std::optional<VantorFailure> TunnelStatusDetail::otherVpnFailure() const {
  if (foreignTunnels.isEmpty()) return std::nullopt;
  return VantorFailure(FailureCode::otherVpnActive, otherVpnMessage(foreignTunnels),
                       QStringLiteral("helper foreignTunnels: ") + tunnelsText(foreignTunnels));
}

// Takes the paths from the process's environment and gives no probe runner, so the other
// constructor sets up the direct probe.
WindowsTunnelPlatform::WindowsTunnelPlatform(MessengerEndpoint& module, Clock& clock, WindowsQuickControl& quickControl,
                                             QString appDir)
    : WindowsTunnelPlatform(module, clock, quickControl,
                            WindowsPaths::of(QProcessEnvironment::systemEnvironment(), std::move(appDir))) {}

// Members are initialised in the order the class declares them, not in the order of this list.
// m_appDir must be declared before m_paths, or it would be copied from paths that were already
// moved away.
WindowsTunnelPlatform::WindowsTunnelPlatform(MessengerEndpoint& module, Clock& clock, WindowsQuickControl& quickControl,
                                             WindowsPaths paths, PhysicalProbeRunner physicalProbe)
    : m_vpn(module, vpn::kChannel),
      m_eventsChannel(module, bridge::events::kChannel),
      m_clock(clock),
      m_quick(quickControl),
      m_appDir(paths.appDir),
      m_paths(std::move(paths)),
      m_physicalProbe(std::move(physicalProbe)) {
  if (!m_physicalProbe) {
    m_directProbe = std::make_unique<DirectPhysicalProbe>(clock);
    // The lambda holds a bare pointer to the probe that m_directProbe owns, so m_directProbe must
    // not be reset or replaced while m_physicalProbe can still be called.
    m_physicalProbe = [probe = m_directProbe.get()](PhysicalProbeRequest request, CancelToken cancel) {
      return probe->run(std::move(request), std::move(cancel));
    };
  }
}

// Coroutines waiting on a call hold their own share of m_alive and read it when they resume, so
// the flag is set false before the members go. The event handler is taken off only if it was set.
WindowsTunnelPlatform::~WindowsTunnelPlatform() {
  *m_alive = false;
  if (m_eventsWired) m_eventsChannel.setMethodCallHandler({});
}

QString WindowsTunnelPlatform::kernelPath() const { return m_paths.coreExe; }

// All or nothing: a reply that is not text, does not decode, or names a state TunnelState does not
// have gives none, so callers never see a detail with a made-up state.
std::optional<TunnelStatusDetail> WindowsTunnelPlatform::decodeTunnelDetail(const Value& reply) {
  const std::string* text = reply.asString();
  vpn::TunnelStatusReply status;
  if (!text || vpn::DecodeTunnelStatus(*text, &status) != vpn::ReplyDecode::Ok) return std::nullopt;
  const auto state = enumFromName<TunnelState>(QString::fromStdString(status.state));
  if (!state) return std::nullopt;
  TunnelStatusDetail detail{*state};
  detail.asked = status.asked;
  detail.phase = nonEmpty(status.phase);
  detail.lastExit = nonEmpty(status.lastExit);
  detail.lastExitMsg = nonEmpty(status.lastExitMsg);
  for (const vpn::ForeignTunnelEntry& tunnel : status.foreignTunnels) {
    detail.foreignTunnels.append({QString::fromStdString(tunnel.app), QString::fromStdString(tunnel.iface)});
  }
  return detail;
}

// Gives none when the reply cannot be read at all; facts that the reply leaves out stay unset
// inside the result.
std::optional<NetworkEnvironmentFacts> WindowsTunnelPlatform::decodeNetworkEnvironment(const Value& reply) {
  const std::optional<QString> text = valueText(reply);
  vpn::NetworkEnvironmentReply environment;
  if (!text || vpn::DecodeNetworkEnvironment(text->toStdString(), &environment) != vpn::ReplyDecode::Ok) {
    return std::nullopt;
  }
  NetworkEnvironmentFacts facts;
  // Keeps two cases apart: an unset list means the host did not report on tunnels, an empty one
  // that it reported none. startTun refuses only on a list with entries.
  if (environment.foreignTunnels) {
    facts.foreignTunnels.emplace();
    for (const vpn::ForeignTunnelEntry& tunnel : *environment.foreignTunnels) {
      facts.foreignTunnels->append({QString::fromStdString(tunnel.app), QString::fromStdString(tunnel.iface)});
    }
  }
  facts.forwarding = environment.forwarding;
  facts.deadSystemProxy = environment.deadSystemProxy;
  facts.deadPacOnly = environment.deadPacOnly;
  // Empty lines are dropped so that the joined text in startTun has no bare separators.
  for (const std::string& line : environment.detail) {
    if (!line.empty()) facts.detail << QString::fromStdString(line);
  }
  return facts;
}

std::optional<TrafficSample> WindowsTunnelPlatform::decodeStats(const Value& reply) {
  const std::optional<QString> text = valueText(reply);
  vpn::StatsReply stats;
  if (!text || !vpn::DecodeStats(text->toStdString(), &stats)) return std::nullopt;
  return TrafficSample{stats.up, stats.down};
}

// Only quick mode is checked, as it needs the core's file on disk; tun passes straight through. As
// this is a coroutine, the failure reaches the caller when the task is awaited.
QCoro::Task<void> WindowsTunnelPlatform::prepare(TunnelMethod method) {
  if (method == TunnelMethod::quick && !QFile::exists(kernelPath())) {
    throw WindowsFailures::failure(QStringLiteral("core_missing"), QString(), QStringLiteral("missing ") + kernelPath());
  }
  co_return;
}

QCoro::Task<void> WindowsTunnelPlatform::start(TunnelStartRequest request) {
  // These must be cleared before the first call goes out. A stop flag left from the last run would
  // keep withDropFailure from recording why this one ended, and a leftover m_seenConnected would
  // make a start that never connected look like a dropped connection.
  m_seenConnected = false;
  m_stopRequested = false;
  m_dropFailure.reset();
  m_lastDetail.reset();
  m_exitKind.reset();
  m_activeConfig = request.config;
  if (request.method == TunnelMethod::quick) {
    co_await startQuick(request.config);
  } else {
    co_await startTun(request.config);
  }
}

QCoro::Task<void> WindowsTunnelPlatform::startTun(QByteArray config) {
  // Set before the first wait, so that a stop, abort or status query arriving during the start
  // already goes the tun way.
  m_activeMethod = TunnelMethod::tun;
  const std::optional<MethodResult> environment =
      co_await invokeWithin(m_vpn, vpn::kNetworkEnvironment, Value(), m_clock, kProbeLimit);
  // The check can only refuse the start, never hold it up for long: with no answer within
  // kProbeLimit, a failed call or an unreadable reply, the start goes on.
  if (environment && environment->isSuccess()) {
    const auto facts = decodeNetworkEnvironment(environment->result);
    if (facts && facts->foreignTunnels && !facts->foreignTunnels->isEmpty()) {
      QString detail = QStringLiteral("networkEnvironment: foreign tunnel(s) ") + tunnelsText(*facts->foreignTunnels);
      // With one tunnel and two detail lines this gives "networkEnvironment: foreign tunnel(s)
      // tun0 (a.exe); first | second".
      if (!facts->detail.isEmpty()) detail += QStringLiteral("; ") + facts->detail.join(QStringLiteral(" | "));
      throw VantorFailure(FailureCode::otherVpnActive, otherVpnMessage(*facts->foreignTunnels), detail);
    }
  }

  m_lastTunState = TunnelState::connecting;
  // The failure is carried out of the handler because C++ does not allow co_await inside a catch
  // block, and namedForeignTunnel below has to wait for a status reply.
  std::optional<VantorFailure> failure;
  try {
    co_await callChannelWithText(m_vpn, vpn::kStart, vpn::kConfigKey, std::move(config));
  } catch (const PlatformException& e) {
    m_lastTunState.reset();
    failure = WindowsFailures::failure(e.codeText(), e.messageText(),
                                       QStringLiteral("start ") + e.codeText() + QStringLiteral(": ") +
                                           (e.message() ? e.messageText() : QStringLiteral("null")));
  } catch (const MissingHandlerException& e) {
    m_lastTunState.reset();
    // Thrown at once, without the status lookup below: the exception says the channel has no
    // handler for the call.
    throw channelFailure(QStringLiteral("start"), e);
  }
  if (!failure) co_return;
  // If the host's status shows another VPN's tunnel, that is thrown as the cause instead;
  // otherwise the failure of the start stands.
  if (std::optional<VantorFailure> named = co_await namedForeignTunnel(*failure)) throw *named;
  throw *failure;
}

// Looks for a foreign tunnel behind a failed start and gives a failure naming it, or none to keep
// the first one. The failure is taken by value because it is read again after the wait.
QCoro::Task<std::optional<VantorFailure>> WindowsTunnelPlatform::namedForeignTunnel(VantorFailure failure) {
  switch (failure.code()) {
    // For these codes the start's own failure is kept and no status is asked for.
    case FailureCode::otherVpnActive:
    case FailureCode::helperNotInstalled:
    case FailureCode::helperServiceStopped:
    case FailureCode::helperUnverified:
      co_return std::nullopt;
    default:
      break;
  }
  const std::optional<MethodResult> status = co_await invokeWithin(m_vpn, vpn::kStatus, Value(), m_clock, kProbeLimit);
  if (!status || !status->isSuccess()) co_return std::nullopt;
  const std::optional<TunnelStatusDetail> detail = decodeTunnelDetail(status->result);
  if (!detail) co_return std::nullopt;
  // Kept for withDropFailure too, which reads the last exit and the asked flag from it.
  m_lastDetail = detail;
  const std::optional<VantorFailure> other = detail->otherVpnFailure();
  if (!other) co_return std::nullopt;
  // The new detail keeps both causes, the start's first: "start x: y; helper foreignTunnels: tun0
  // (?)". Without a detail the name of the failure code takes its place.
  const QString before = failure.detail() ? *failure.detail() : enumName(failure.code());
  co_return VantorFailure(FailureCode::otherVpnActive, other->message(),
                          before + QStringLiteral("; ") + other->detail().value_or(QString()));
}

QCoro::Task<void> WindowsTunnelPlatform::startQuick(QByteArray config) {
  // Throws when the core's file is absent, before m_activeMethod is changed or the host is called.
  co_await prepare(TunnelMethod::quick);
  m_activeMethod = TunnelMethod::quick;
  // From here on the configuration that ensureFree returned is used, not the caller's, together
  // with the endpoint that came with it. The endpoint is activated only after the host has
  // accepted, so a refused start leaves m_quick without it.
  const QuickControlCheck checked = m_quick.ensureFree(config);
  const vpn::QuickResultReply reply = quickResultOf(
      co_await fastModeReply(callChannelWithText(m_vpn, vpn::kFastModeEnable, vpn::kConfigKey, checked.config)));
  if (reply.ok) {
    m_quickPort = reply.port;
    m_quick.activate(checked.endpoint);
    co_return;
  }
  const QString code = QString::fromStdString(reply.code);
  QString detail = QStringLiteral("fastModeEnable ") + code + u' ' + QString::fromStdString(reply.detail);
  // A host that echoes the configuration must not carry the controller's secret into a failure.
  if (checked.endpoint && !checked.endpoint->secret.isEmpty()) detail.replace(checked.endpoint->secret, QStringLiteral("***"));
  throw WindowsFailures::failure(code, QString(), detail);
}

QCoro::Task<WindowsTunnelPlatform::QuickStop> WindowsTunnelPlatform::quickStop() {
  const vpn::QuickResultReply reply = quickResultOf(co_await fastModeReply(callChannel(m_vpn, vpn::kFastModeDisable)));
  QuickStop outcome;
  // A host that says quick mode is not on counts as stopped, so stopping twice succeeds.
  outcome.stopped = reply.ok || reply.code == vpn::kNotOnCode;
  if (outcome.stopped) {
    m_quickPort = 0;
    // A reply that names its own code becomes a refusal. A failed call or an unreadable reply
    // gives neither stopped nor refusal, and callers then just report false.
    m_quick.deactivate();
  } else if (reply.code != kChannelErrorCode && reply.code != kBadQuickReplyCode) {
    const QString code = QString::fromStdString(reply.code);
    outcome.refusal = WindowsFailures::failure(
        code, QString(), QStringLiteral("fastModeDisable ") + code + u' ' + QString::fromStdString(reply.detail));
  }
  co_return outcome;
}

// Never throws for a channel error: a null reply or true means stopped, while false, a value of
// another type or a failed call all give false.
QCoro::Task<bool> WindowsTunnelPlatform::tunStop() {
  try {
    const Value reply = co_await callChannel(m_vpn, vpn::kStop);
    co_return reply.isNull() || reply.asBool() == std::optional<bool>(true);
  } catch (const PlatformException&) {
  } catch (const MissingHandlerException&) {
  }
  co_return false;
}

QCoro::Task<bool> WindowsTunnelPlatform::abortStart() {
  // Set before the wait, so that a status query answered meanwhile does not record the stop as a
  // drop.
  m_stopRequested = true;
  // Quick mode has no abort call of its own; switching it off serves for both.
  if (m_activeMethod == TunnelMethod::quick) co_return (co_await quickStop()).stopped;
  try {
    const Value reply = co_await callChannel(m_vpn, vpn::kAbortStart);
    // Unlike in tunStop, a null reply counts as false here; only an explicit true is success.
    co_return reply.asBool().value_or(false);
  } catch (const PlatformException&) {
  } catch (const MissingHandlerException&) {
  }
  co_return false;
}

QCoro::Task<bool> WindowsTunnelPlatform::stop(StopReason) {
  m_stopRequested = true;
  if (m_activeMethod == TunnelMethod::tun) co_return co_await tunStop();
  const QuickStop quick = co_await quickStop();
  bool tunStopped = true;
  // Reached with no method known as well, for instance when stop comes before any start or status
  // query. Both ways are then stopped, and a quick mode refusal is thrown only after the tun stop
  // has been tried.
  if (m_activeMethod != TunnelMethod::quick) tunStopped = co_await tunStop();
  // Quick mode still on leaves the user's system proxy pointing at it: say why.
  if (quick.refusal) throw *quick.refusal;
  co_return quick.stopped && tunStopped;
}

// Quick mode asks m_quick directly; otherwise, also with no method known, the call goes to the
// host. Returning normally means the switch was accepted, and a refusal or a failed call is
// thrown.
QCoro::Task<void> WindowsTunnelPlatform::switchNode(QString tag) {
  if (m_activeMethod == TunnelMethod::quick) {
    const std::optional<QString> refused = co_await m_quick.selectNode(tag);
    if (!refused) co_return;
    // The refusal text becomes the message, and the transport's last error, if there is one, goes
    // into the detail.
    const std::optional<QString>& transport = m_quick.lastError();
    throw VantorFailure(FailureCode::switchNodeFailed, *refused,
                        QStringLiteral("quick switchNode") + (transport ? QStringLiteral(": ") + *transport : QString()));
  }
  Value arguments = Value::Map{{vpn::kTagKey, textValue(tag)}};
  Value reply;
  try {
    reply = co_await callChannel(m_vpn, vpn::kSwitchNode, std::move(arguments));
  } catch (const PlatformException& e) {
    throw channelFailure(QStringLiteral("switchNode"), e);
  } catch (const MissingHandlerException& e) {
    throw channelFailure(QStringLiteral("switchNode"), e);
  }
  const std::optional<QString> word = valueText(reply);
  // Three outcomes: kOk succeeds, kFail is a refusal by the core, and any other answer is reported
  // as the tunnel not running, with the word itself or a dump of the value in the detail.
  if (word == QLatin1String(vpn::kOk)) co_return;
  if (word == QLatin1String(vpn::kFail)) throw VantorFailure(FailureCode::switchNodeFailed, QStringLiteral("内核拒绝切到线路: ") + tag);
  throw VantorFailure(FailureCode::platformCallFailed, QStringLiteral("隧道没在运行，switchNode 没有执行"),
                      QStringLiteral("switchNode → ") + (word ? *word : QString::fromStdString(reply.debugText())));
}

QCoro::Task<void> WindowsTunnelPlatform::setMode(RoutingMode mode) {
  // The enum's name is the word sent both ways, so renaming a RoutingMode value changes what the
  // core and the host receive.
  const QString modeWord = enumName(mode);
  if (m_activeMethod == TunnelMethod::quick) {
    const std::optional<QString> refused = co_await m_quick.setMode(modeWord);
    if (!refused) co_return;
    const std::optional<QString>& transport = m_quick.lastError();
    throw VantorFailure(FailureCode::setModeFailed, *refused,
                        QStringLiteral("quick setMode") + (transport ? QStringLiteral(": ") + *transport : QString()));
  }
  Value arguments = Value::Map{{vpn::kModeKey, textValue(modeWord)}};
  Value reply;
  try {
    reply = co_await callChannel(m_vpn, vpn::kSetMode, std::move(arguments));
  } catch (const PlatformException& e) {
    throw channelFailure(QStringLiteral("setMode"), e);
  } catch (const MissingHandlerException& e) {
    throw channelFailure(QStringLiteral("setMode"), e);
  }
  const std::optional<QString> answer = valueText(reply);
  if (answer == QLatin1String(vpn::kOk)) co_return;
  if (answer == QLatin1String(vpn::kFail)) throw VantorFailure(FailureCode::setModeFailed, QStringLiteral("内核拒绝切到模式: ") + modeWord);
  throw VantorFailure(FailureCode::platformCallFailed, QStringLiteral("隧道没在运行，setMode 没有执行"),
                      QStringLiteral("setMode → ") + (answer ? *answer : QString::fromStdString(reply.debugText())));
}

QCoro::Task<void> WindowsTunnelPlatform::reload(QByteArray) {
  throw UnsupportedOperationException(QStringLiteral("Windows 不支持热重载(hotReload=false)，规则变化走断开重连"));
  // Makes the function a coroutine, so the exception is delivered when the task is awaited and not
  // thrown at the call.
  co_return;
}

// Gives none when the tun call fails or its reply cannot be read, so a caller must not take none
// for zero traffic.
QCoro::Task<std::optional<TrafficSample>> WindowsTunnelPlatform::trafficRate() {
  if (m_activeMethod == TunnelMethod::quick) co_return co_await m_quick.trafficRate();
  try {
    const Value reply = co_await callChannel(m_vpn, vpn::kStats);
    co_return decodeStats(reply);
  } catch (const PlatformException&) {
  } catch (const MissingHandlerException&) {
  }
  co_return std::nullopt;
}

QCoro::Task<void> WindowsTunnelPlatform::setClockOffsetMs(qint64 ms) {
  m_clockOffsetMs = ms;
  co_return;
}

QCoro::Task<std::optional<TunnelStatusReport>> WindowsTunnelPlatform::quickStatus() {
  const std::shared_ptr<bool> alive = m_alive;
  vpn::QuickStatusReply reply;
  // A failed call reads as a failure record, which is no status.
  const std::string answer = co_await fastModeReply(callChannel(m_vpn, vpn::kFastModeStatus));
  // The alive flag is tested first, since the object may be gone after the wait; up to here only
  // locals are touched.
  if (!*alive || vpn::DecodeQuickStatus(answer, &reply) != vpn::ReplyDecode::Ok) {
    co_return std::nullopt;
  }
  TunnelStatusReport report;
  if (reply.running) {
    report.state = TunnelState::connected;
    // A running reply without a port keeps the known one: after a start on port 2080, a reply with
    // port 0 leaves 2080.
    if (reply.port > 0) m_quickPort = reply.port;
    m_exitKind.reset();
  } else {
    report.state = TunnelState::disconnected;
    m_quickPort = 0;
    // withDropFailure reads this to tell killed, crashed and asked apart, so it must be set before
    // the report gets there.
    m_exitKind = nonEmpty(reply.exitKind);
  }
  co_return report;
}

QCoro::Task<std::optional<TunnelStatusReport>> WindowsTunnelPlatform::tunStatus() {
  const std::shared_ptr<bool> alive = m_alive;
  Value reply;
  try {
    reply = co_await callChannel(m_vpn, vpn::kStatus);
  } catch (const PlatformException&) {
    co_return std::nullopt;
  } catch (const MissingHandlerException&) {
    co_return std::nullopt;
  }
  // Must come before the members below are written, as the object may have been destroyed during
  // the call.
  if (!*alive) co_return std::nullopt;
  const std::optional<TunnelStatusDetail> detail = decodeTunnelDetail(reply);
  if (!detail) co_return std::nullopt;
  m_lastDetail = detail;
  m_lastTunState = detail->state;
  TunnelStatusReport report;
  report.state = detail->state;
  // The phase is passed on only while connecting; in other states it is left out even if the host
  // sent one.
  if (detail->state == TunnelState::connecting) report.phase = detail->phase;
  if (auto other = detail->otherVpnFailure()) report.otherVpnFailure = other->clone();
  co_return report;
}

QCoro::Task<std::optional<TunnelStatusReport>> WindowsTunnelPlatform::queryStatus() {
  // The platform may go while a call is out: nothing of it is touched after.
  const std::shared_ptr<bool> alive = m_alive;
  std::optional<TunnelStatusReport> raw;
  if (m_activeMethod == TunnelMethod::quick) {
    raw = co_await quickStatus();
  } else if (m_activeMethod == TunnelMethod::tun) {
    raw = co_await tunStatus();
  } else {
    // With no method known, quick mode is asked first and adopted only if connected. Otherwise tun
    // is asked and adopted in any state but disconnected. If neither is adopted the method stays
    // unset and the next query asks both again.
    const std::optional<TunnelStatusReport> quick = co_await quickStatus();
    if (!*alive) co_return std::nullopt;
    if (quick && quick->state == TunnelState::connected) {
      m_activeMethod = TunnelMethod::quick;
      raw = quick;
    } else {
      raw = co_await tunStatus();
      if (raw && raw->state != TunnelState::disconnected) m_activeMethod = TunnelMethod::tun;
    }
  }
  if (!*alive) co_return std::nullopt;
  co_return withDropFailure(std::move(raw));
}

// Follows the reports of one run: it notes when a connection was seen and, on a disconnected
// report, picks the reason to attach. It relies on m_exitKind or m_lastDetail having been updated
// by the same query.
std::optional<TunnelStatusReport> WindowsTunnelPlatform::withDropFailure(std::optional<TunnelStatusReport> report) {
  if (!report) return std::nullopt;
  if (report->state == TunnelState::connected) m_seenConnected = true;
  if (report->state == TunnelState::disconnected) {
    const bool quick = m_activeMethod == TunnelMethod::quick;
    std::optional<VantorFailure> candidate;
    if (quick) {
      if (m_exitKind == QLatin1String(vpn::kExitKilled)) {
        candidate = VantorFailure(FailureCode::coreKilled, QString(),
                                  QStringLiteral("quick mode: vantor-core was ended by another program "
                                                 "(fastModeStatus exitKind=killed)"));
      } else if (m_exitKind == QLatin1String(vpn::kExitCrashed)) {
        candidate = VantorFailure(FailureCode::coreCrashed, QString(),
                                  QStringLiteral("quick mode: vantor-core exited by itself (fastModeStatus exitKind=crashed)"));
      }
    } else if (m_lastDetail) {
      candidate = m_lastDetail->exitFailure();
    }
    // A named cause outranks the asked flag: a tun detail with both a last exit and asked set is
    // treated as a failure, not as a requested stop.
    const bool asked = !candidate && (quick ? m_exitKind == QLatin1String(vpn::kExitAsked) : (m_lastDetail && m_lastDetail->asked));
    // After a stop or abort from the app no new reason is recorded, though one recorded earlier
    // stays attached.
    if (!m_stopRequested) {
      if (m_seenConnected && asked) {
        m_dropFailure.reset();
      } else if (m_seenConnected) {
        // Without a named cause, a connection that was seen and then ended is still reported,
        // under a general code whose detail tells quick mode from tun.
        m_dropFailure = candidate ? candidate->clone()
                                  : std::make_shared<const VantorFailure>(
                                        FailureCode::helperExitedUnexpectedly, QString(),
                                        quick ? QStringLiteral("quick mode: vantor-core exited while connected "
                                                               "(fastModeStatus running=false, no stop requested)")
                                              : QStringLiteral("tun: VantorHelper reports the tunnel stopped while "
                                                               "connected (no stop requested)"));
      } else if (asked) {
        m_dropFailure = std::make_shared<const VantorFailure>(
            FailureCode::cancelled, QString(),
            quick ? QStringLiteral("quick mode: stopped from outside before the app saw it connected "
                                   "(fastModeStatus exitKind=asked)")
                  : QStringLiteral("tun: VantorHelper (v5+) answered stopped without a last exit before the app saw "
                                   "it connected"));
      } else if (candidate) {
        m_dropFailure = candidate->clone();
      }
    }
    // The next drop needs a new connected report first. m_dropFailure is not cleared with it, so
    // the reason can still go out with later reports.
    m_seenConnected = false;
  }
  if (m_dropFailure) report->dropFailure = m_dropFailure;
  return report;
}

}  // namespace vantor
