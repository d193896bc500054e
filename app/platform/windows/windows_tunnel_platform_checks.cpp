// The checks of the Windows tunnel platform: preflight facts, the programs
// in the way, the environment report, the current network, host events and
// the gate in front of the direct physical probe.

#include <QFile>

#include <nlohmann/json.hpp>

#include "base/async/completer.h"
#include "channels/bridge/events.h"
#include "channels/bridge/vpn.h"
#include "channels/bridge/vpn_replies.h"
#include "core/diag/failure_kind.h"
#include "core/model/apple_text.h"
#include "core/model/enum_text.h"
#include "core/model/json_reader.h"
#include "platform/channel_call.h"
#include "platform/desktop/direct_physical_probe.h"
#include "platform/windows/windows_failures.h"
#include "platform/windows/windows_tunnel_platform.h"

namespace vantor {

namespace {

using std::chrono::milliseconds;

// Keeps three answers apart in the report: "-" means the host did not say, which is not the same
// as "false".
QString flagWord(std::optional<bool> value) {
  if (!value) return QStringLiteral("-");
  return *value ? QStringLiteral("true") : QStringLiteral("false");
}

// Waits for the host's reply and hands it to the completer that a timer may also complete. Both
// parameters are taken by value, so this coroutine owns its copies and can go on after a caller
// has given up at its limit. It touches no member of the platform.
QCoro::Task<void> feedCheckReply(QCoro::Task<MethodResult> call, Completer<std::optional<MethodResult>> done) {
  MethodResult result = co_await std::move(call);
  done.complete(std::move(result));
}

// Meant for results that are not a success: an error is shown with its code, such as
// PlatformException(busy), and what remains is a method that no handler took.
QString methodTypeName(const MethodResult& result) {
  return result.isError() ? QStringLiteral("PlatformException(") + QString::fromStdString(result.code) + u')'
                          : QStringLiteral("MissingHandlerException");
}

// What preflight copies into its answer for both methods. With an unreadable reply the fields keep
// these defaults, so the optional facts stay none and do not turn into false.
struct EnvironmentFactsRead {
  bool deadPacOnly = false;
  std::optional<bool> deadSystemProxy;
  std::optional<bool> forwarding;
  std::optional<bool> hasForeignTunnel;
  QStringList apps;
};

// Writes the environment's lines into the given list and returns the facts. An unreadable reply
// gives one "unknown" line and the default facts, so the caller needs no failure path of its own.
EnvironmentFactsRead environmentFactsOf(const std::optional<Value>& reply, QStringList& lines) {
  EnvironmentFactsRead out;
  const std::optional<NetworkEnvironmentFacts> facts =
      reply ? WindowsTunnelPlatform::decodeNetworkEnvironment(*reply) : std::nullopt;
  if (!facts) {
    lines << QStringLiteral("networkEnvironment: unknown");
    return out;
  }
  QString ids = QStringLiteral("-");
  if (facts->foreignTunnels) {
    QStringList items;
    // A tunnel whose program is not known is shown as "?", so programs "a" and "" give "a,?". A
    // list that is present but empty gives an empty text, while "-" stands for a reply without the
    // list.
    for (const ForeignTunnel& t : *facts->foreignTunnels) items << (t.program.isEmpty() ? QStringLiteral("?") : t.program);
    ids = items.join(u',');
  }
  lines << QStringLiteral("networkEnvironment foreignTunnels=") + ids + QStringLiteral(" forwarding=") +
               flagWord(facts->forwarding) + QStringLiteral(" deadSystemProxy=") + flagWord(facts->deadSystemProxy);
  for (const QString& item : facts->detail) lines << QStringLiteral("networkEnvironment ") + item;
  out.deadPacOnly = facts->deadPacOnly;
  out.deadSystemProxy = facts->deadSystemProxy;
  out.forwarding = facts->forwarding;
  if (facts->foreignTunnels) {
    // None means the host gave no list, and false means it gave an empty one.
    out.hasForeignTunnel = !facts->foreignTunnels->isEmpty();
    for (const ForeignTunnel& t : *facts->foreignTunnels) {
      // An unknown program adds an empty name and is not skipped, so entry i of apps belongs to
      // tunnel i of the reply.
      out.apps << (t.program.isEmpty() ? QString() : WindowsFailures::appName(t.program));
    }
  }
  return out;
}

QStringList appNamesOf(const QStringList& ids) {
  QStringList names;
  for (const QString& id : ids) names << WindowsFailures::appName(id);
  return names;
}

const QString kKernelName = QStringLiteral("vantor-core");

}  // namespace

// Sorts the host's items by prefix: a "verdict:" item names programs, a "sysproxy:" or "pac:" item
// marks a proxy, and others are only reported. For example, "verdict: a, unknown-local-proxy, a"
// gives one line, apps holding "a" once, and sawProxy true. A missing or unreadable reply gives
// the single line "conflicts: unknown" and no findings.
NetworkConflicts WindowsTunnelPlatform::decodeConflicts(const std::optional<Value>& reply) {
  NetworkConflicts out;
  const std::optional<QString> text = reply ? valueText(*reply) : std::nullopt;
  bridge::vpn::NetworkConflictsReply conflicts;
  if (!text ||
      bridge::vpn::DecodeNetworkConflicts(text->toStdString(), &conflicts) != bridge::vpn::ReplyDecode::Ok) {
    out.lines << QStringLiteral("conflicts: unknown");
    return out;
  }
  const QString verdictPrefix = QStringLiteral("verdict:");
  for (const std::string& item : conflicts.items) {
    if (item.empty()) continue;
    const std::optional<QString> element = QString::fromStdString(item);
    if (element->startsWith(verdictPrefix)) {
      out.lines << QStringLiteral("conflict: ") + *element;
      // Blanks are cut here and again around each id, so "verdict: none" is matched as "none", and
      // a stray comma yields an empty id that is skipped.
      const QString rest = AppleText::trimWhitespacesAndNewlines(element->mid(verdictPrefix.size()));
      if (rest == u"none") continue;
      for (const QString& raw : rest.split(u',')) {
        const QString id = AppleText::trimWhitespacesAndNewlines(raw);
        if (id.isEmpty()) continue;
        // This id stands for a proxy without a known program, so it sets the proxy mark and must
        // not reach apps, where it would be shown as a program's name.
        if (id == u"unknown-local-proxy") {
          out.sawProxy = true;
        } else if (!out.apps.contains(id)) {
          out.apps << id;
        }
      }
    } else if (element->startsWith(u"sysproxy:") || element->startsWith(u"pac:")) {
      // The proxy's address stays out of the lines.
      out.lines << QStringLiteral("conflict: ") + element->left(element->indexOf(u':')) +
                       QStringLiteral(":<local, address omitted>");
      // The text is cut at its first colon, so "pac:" followed by any address leaves "conflict:
      // pac:<local, address omitted>". The proxy itself still counts as seen.
      out.sawProxy = true;
    } else {
      out.lines << QStringLiteral("conflict: ") + *element;
    }
  }
  return out;
}

// None means the reply could not be read at all. A readable reply with a verdict this platform
// does not accept still gives facts, with the verdict none, so its code and detail reach the
// report.
std::optional<HelperProbeFacts> WindowsTunnelPlatform::decodeHelperProbe(const std::optional<Value>& reply) {
  const std::optional<QString> text = reply ? valueText(*reply) : std::nullopt;
  bridge::vpn::HelperProbeReply probe;
  if (!text || bridge::vpn::DecodeHelperProbe(text->toStdString(), &probe) != bridge::vpn::ReplyDecode::Ok) {
    return std::nullopt;
  }
  HelperProbeFacts facts;
  const auto known = enumFromName<HelperVerdict>(QString::fromStdString(probe.verdict));
  // The last two verdicts belong to another platform's helper.
  if (known && *known != HelperVerdict::quarantined && *known != HelperVerdict::installFailed) facts.verdict = known;
  // An empty text in the reply means the field was not given, and becomes none so that preflight
  // prints "-" or leaves the line out.
  if (!probe.code.empty()) facts.code = QString::fromStdString(probe.code);
  if (!probe.detail.empty()) facts.detail = QString::fromStdString(probe.detail);
  return facts;
}

// Gives none for an unreadable reply, which lets preflight fall back to the other checks. Empty
// detail lines are dropped, and an empty policy becomes none.
std::optional<QuickPreflightFacts> WindowsTunnelPlatform::decodeQuickPreflight(const std::optional<Value>& reply) {
  const std::optional<QString> text = reply ? valueText(*reply) : std::nullopt;
  bridge::vpn::QuickPreflightReply preflight;
  if (!text || bridge::vpn::DecodeQuickPreflight(text->toStdString(), &preflight) != bridge::vpn::ReplyDecode::Ok) {
    return std::nullopt;
  }
  QuickPreflightFacts facts;
  for (const std::string& line : preflight.detail) {
    if (!line.empty()) facts.detail << QString::fromStdString(line);
  }
  if (!preflight.policy.empty()) facts.policy = QString::fromStdString(preflight.policy);
  facts.portsExhausted = preflight.portsExhausted;
  facts.foreignSystemProxy = preflight.foreignSystemProxy;
  return facts;
}

NetworkSnapshot WindowsTunnelPlatform::decodeNetwork(const std::optional<Value>& reply) {
  // A missing reply is read as an empty object and so takes the decoder's defaults. A reply that
  // is present but is not text ends in the default snapshot below.
  const std::optional<QString> text = reply ? valueText(*reply) : std::optional<QString>(QStringLiteral("{}"));
  bridge::vpn::CurrentNetworkReply network;
  if (!text || bridge::vpn::DecodeCurrentNetwork(text->toStdString(), &network) != bridge::vpn::ReplyDecode::Ok) {
    return NetworkSnapshot{};
  }
  NetworkSnapshot snapshot;
  // Just these four kinds are taken over. A name that is unknown, or known but not among them,
  // leaves the snapshot's default kind, while the other fields are still read.
  const auto known = enumFromName<NetworkKind>(QString::fromStdString(network.kind));
  if (known && (*known == NetworkKind::wifi || *known == NetworkKind::ethernet || *known == NetworkKind::cellular ||
                *known == NetworkKind::none)) {
    snapshot.kind = *known;
  }
  snapshot.expensive = network.expensive;
  if (!network.iface.empty()) snapshot.interfaceName = QString::fromStdString(network.iface);
  return snapshot;
}

// Sends one call and waits for the reply or the limit, whichever comes first. Each way of getting
// no usable value adds one line to the list and gives none. The list is shared because several
// calls run at once: each holds it, and their lines come in the order in which the calls end.
QCoro::Task<std::optional<Value>> WindowsTunnelPlatform::askJson(std::string method, milliseconds limit,
                                                                 std::shared_ptr<QStringList> lines) {
  // Taken before the method name is moved into the call, since the lines below still need it.
  const QString name = QString::fromStdString(method);
  Completer<std::optional<MethodResult>> done;
  TimerHandle timer = m_clock.singleShot(limit, [done]() mutable { done.complete(std::nullopt); });
  // The task is not awaited: it runs on by itself and delivers through the completer. Awaiting it
  // here would make the limit useless, because a host that does not reply would hold the caller.
  feedCheckReply(m_vpn.invokeMethod(std::move(method), Value()), done);
  const std::optional<MethodResult> result = co_await done.result();
  if (!result) {
    *lines << name + QStringLiteral(": no answer within ") + QString::number(limit.count()) + QStringLiteral(" ms");
    co_return std::nullopt;
  }
  if (!result->isSuccess()) {
    *lines << name + QStringLiteral(" failed: ") + methodTypeName(*result);
    co_return std::nullopt;
  }
  // A null success counts as no answer, so the decoders do not get a null value from here.
  if (result->result.isNull()) {
    *lines << name + QStringLiteral(": null reply");
    co_return std::nullopt;
  }
  co_return result->result;
}

// Looks at the disk at each call, so a kernel file added or removed while the program runs is
// noticed. It tells that the file exists, not that it can be run.
bool WindowsTunnelPlatform::kernelPresent() const { return QFile::exists(m_paths.coreExe); }

// All calls are sent before the first co_await, and a QCoro task starts when it is made, so the
// waits overlap: TUN takes about 5.5 s at most, not 4 + 3 + 5.5 = 12.5 s. After that co_await just
// locals and static decoders are used. A new step there that needs a member must test m_alive
// first, as reportNetwork does.
QCoro::Task<TunnelPreflight> WindowsTunnelPlatform::preflight(TunnelMethod method) {
  auto lines = std::make_shared<QStringList>();
  *lines << QStringLiteral("preflight method=") + enumName(method);
  auto conflictsCall = askJson(bridge::vpn::kDetectNetworkConflicts, milliseconds(4000), lines);
  auto environmentCall = askJson(bridge::vpn::kNetworkEnvironment, milliseconds(3000), lines);
  TunnelPreflight out;
  // No call below asks about consent, so it stays unknown for both methods.
  out.consent = VpnConsent::unknown;

  if (method == TunnelMethod::tun) {
    auto helperCall = askJson(bridge::vpn::kHelperProbe, milliseconds(5500), lines);
    const std::optional<Value> conflictsReply = co_await std::move(conflictsCall);
    const std::optional<Value> environmentReply = co_await std::move(environmentCall);
    const std::optional<Value> helperReply = co_await std::move(helperCall);
    const std::optional<HelperProbeFacts> helper = decodeHelperProbe(helperReply);
    if (helper) {
      *lines << QStringLiteral("helperProbe verdict=") +
                    (helper->verdict ? enumName(*helper->verdict) : QStringLiteral("unknown")) +
                    QStringLiteral(" code=") + helper->code.value_or(QStringLiteral("-"));
      if (helper->detail) *lines << QStringLiteral("helperProbe detail: ") + *helper->detail;
      out.helperVerdict = helper->verdict;
      out.helperCode = helper->code;
    }
    const NetworkConflicts conflicts = decodeConflicts(conflictsReply);
    *lines << conflicts.lines;
    const EnvironmentFactsRead facts = environmentFactsOf(environmentReply, *lines);
    // sawProxy is either none or true, so testing that it has a value is enough here. The line
    // records why a proxy seen by the conflict check is missing from the result.
    if (facts.deadPacOnly && conflicts.sawProxy) {
      *lines << QStringLiteral("foreignSystemProxy suppressed: only a dead loopback PAC (D11)");
    }
    out.hasForeignTunnel = facts.hasForeignTunnel;
    out.conflictingApps = appNamesOf(conflicts.apps);
    // With deadPacOnly set the fact becomes none and not false: the proxy finding is withdrawn,
    // and no claim is made that there is none.
    out.foreignSystemProxy = facts.deadPacOnly ? std::nullopt : conflicts.sawProxy;
    out.foreignTunnelApps = facts.apps;
    out.forwarding = facts.forwarding;
    out.deadSystemProxy = facts.deadSystemProxy;
    // Copied last, when the three calls have ended and each has added its lines. A line added to
    // the shared list after this would not reach the caller.
    out.lines = *lines;
    co_return out;
  }

  try {
    const bool present = kernelPresent();
    *lines << (present ? QStringLiteral("core present (") : QStringLiteral("core MISSING (")) + kKernelName + u')';
    // Set inside the try block, so if the check throws, the field keeps its default and the
    // remaining facts are still gathered.
    out.coreMissing = !present;
  } catch (const std::exception& e) {
    *lines << QStringLiteral("core check failed: ") + failureKindName(e);
  }
  auto quickCall = askJson(bridge::vpn::kQuickPreflight, milliseconds(3000), lines);
  const std::optional<Value> conflictsReply = co_await std::move(conflictsCall);
  const std::optional<Value> environmentReply = co_await std::move(environmentCall);
  const std::optional<Value> quickReply = co_await std::move(quickCall);
  const std::optional<QuickPreflightFacts> quick = decodeQuickPreflight(quickReply);
  if (quick) {
    *lines << QStringLiteral("quickPreflight policy=") + quick->policy.value_or(QStringLiteral("-")) +
                  QStringLiteral(" portsExhausted=") + flagWord(quick->portsExhausted) +
                  QStringLiteral(" foreignSystemProxy=") + flagWord(quick->foreignSystemProxy);
    for (const QString& item : quick->detail) *lines << QStringLiteral("quickPreflight ") + item;
    out.quickPolicy = quick->policy;
    out.portsExhausted = quick->portsExhausted;
  }
  const NetworkConflicts conflicts = decodeConflicts(conflictsReply);
  *lines << conflicts.lines;
  const EnvironmentFactsRead facts = environmentFactsOf(environmentReply, *lines);
  out.hasForeignTunnel = facts.hasForeignTunnel;
  out.conflictingApps = appNamesOf(conflicts.apps);
  // The quick check's own answer wins whenever it is given, even when it is false: false there and
  // true from the conflict check give false. The conflict check decides only when the quick reply
  // is unreadable or silent on this.
  out.foreignSystemProxy = quick && quick->foreignSystemProxy ? quick->foreignSystemProxy : conflicts.sawProxy;
  out.foreignTunnelApps = facts.apps;
  out.forwarding = facts.forwarding;
  out.deadSystemProxy = facts.deadSystemProxy;
  out.lines = *lines;
  co_return out;
}

// The lines go into a list that nobody reads. A failed call gives an empty list, which the caller
// cannot tell from finding no programs.
QCoro::Task<QStringList> WindowsTunnelPlatform::conflictingApps() {
  const std::optional<Value> reply =
      co_await askJson(bridge::vpn::kDetectNetworkConflicts, milliseconds(4000), std::make_shared<QStringList>());
  co_return appNamesOf(decodeConflicts(reply).apps);
}

QCoro::Task<QStringList> WindowsTunnelPlatform::environmentReport() {
  QStringList lines;
  lines << (kernelPresent() ? QStringLiteral("core: present (") : QStringLiteral("core: MISSING (")) + kKernelName + u')';
  lines << QStringLiteral("active method: ") + (m_activeMethod ? enumName(*m_activeMethod) : QStringLiteral("none"));
  QString failure;
  try {
    const Value reply = co_await callChannel(m_vpn, bridge::vpn::kDetectNetworkConflicts);
    // A null reply counts as an empty list, so it adds no conflict line and is not reported as a
    // failure.
    const std::optional<QString> text = reply.isNull() ? std::optional<QString>(QStringLiteral("[]")) : valueText(reply);
    if (!text) {
      failure = QStringLiteral("reply of type ") + QString::fromLatin1(valueTypeName(reply.type()));
    } else {
      std::string error;
      const std::optional<nlohmann::ordered_json> doc = readJson(text->toUtf8(), &error);
      if (!doc) {
        failure = QStringLiteral("FormatException: ") + QString::fromStdString(error);
      } else if (doc->is_array()) {
        // A readable document that is not an array adds neither conflict lines nor a failure.
        for (const auto& item : *doc) {
          // Text items are shown as they are, others as compact JSON. The replace handler matters
          // because dump would otherwise throw on invalid UTF-8, and the catch blocks below do not
          // take that exception.
          lines << QStringLiteral("conflict: ") +
                       QString::fromStdString(item.is_string()
                                                  ? item.get<std::string>()
                                                  : item.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        }
      }
    }
  } catch (const PlatformException& e) {
    failure = QString::fromUtf8(e.what());
  } catch (const MissingHandlerException& e) {
    failure = QString::fromUtf8(e.what());
  }
  // One line for whichever step failed. The kernel and method lines written before the call are
  // kept.
  if (!failure.isEmpty()) lines << QStringLiteral("detectNetworkConflicts failed: ") + failure;
  co_return lines;
}

// A refused or unhandled call gives the default snapshot, so reportNetwork can compare and publish
// the result without a failure path.
QCoro::Task<NetworkSnapshot> WindowsTunnelPlatform::currentNetwork() {
  try {
    const Value reply = co_await callChannel(m_vpn, bridge::vpn::kCurrentNetwork);
    co_return decodeNetwork(reply.isNull() ? std::nullopt : std::optional<Value>(reply));
  } catch (const PlatformException&) {
  } catch (const MissingHandlerException&) {
  }
  co_return NetworkSnapshot{};
}

// The host's events are taken from the first call on, since the handler is set here and not
// before. The flag keeps later calls from setting it again.
Broadcaster<PlatformEvent>& WindowsTunnelPlatform::events() {
  if (!m_eventsWired) {
    m_eventsWired = true;
    m_eventsChannel.setMethodCallHandler([this](MethodCall call, MethodReply reply) {
      if (call.method == bridge::events::kWake) {
        // In each branch the host is answered before the event is published, so its reply does not
        // wait for the subscribers' work.
        reply.success();
        m_events.publish(DeviceWoke{});
      } else if (call.method == bridge::events::kClockChanged) {
        reply.success();
        m_events.publish(SystemClockChanged{});
      } else if (call.method == bridge::events::kNetwork) {
        reply.success();
        onNetworkEvent();
      } else {
        reply.notImplemented(std::string(bridge::events::kChannel) + " 不认识 " + call.method);
      }
    });
  }
  return m_events;
}

// Puts a new timer in the place of the last one. This relies on a replaced TimerHandle cancelling
// its timer: events at 0 ms and 1000 ms then give one report at 2500 ms.
void WindowsTunnelPlatform::onNetworkEvent() {
  m_networkDebounce = m_clock.singleShot(kNetworkDebounce, [this] { reportNetwork(); });
}

// Runs detached from the timer, so the platform may be destroyed while it waits. It holds its own
// share of the flag and tests it before touching a member.
QCoro::Task<void> WindowsTunnelPlatform::reportNetwork() {
  const std::shared_ptr<bool> alive = m_alive;
  const NetworkSnapshot snapshot = co_await currentNetwork();
  if (!*alive) co_return;
  // The first snapshot is published in any case, because m_lastNetwork is still none. Later ones
  // are published when they differ, so a burst of events that ends on the same network stays
  // silent.
  if (m_lastNetwork == snapshot) co_return;
  m_lastNetwork = snapshot;
  m_events.publish(NetworkChanged{snapshot});
}

// Lets the probe run only when TUN is known to be disconnected or quick mode is active with no TUN
// state kept. None is also the answer when the gate holds the probe back, so a caller cannot read
// it as a failed probe.
QCoro::Task<std::optional<PhysicalProbeResult>> WindowsTunnelPlatform::physicalProbe(PhysicalProbeRequest request,
                                                                                     CancelToken cancel) {
  bool tunnelMayCarry = false;
  if (m_lastTunState) {
    // Any state but disconnected blocks the probe, including those of a tunnel that is just
    // starting or stopping.
    tunnelMayCarry = *m_lastTunState != TunnelState::disconnected;
  } else if (m_activeMethod != TunnelMethod::quick) {
    Completer<std::optional<MethodResult>> done;
    TimerHandle timer = m_clock.singleShot(kProbeLimit, [done]() mutable { done.complete(std::nullopt); });
    feedCheckReply(m_vpn.invokeMethod(bridge::vpn::kStatus, Value()), done);
    const std::optional<MethodResult> peek = co_await done.result();
    std::optional<TunnelStatusDetail> detail;
    if (peek && peek->isSuccess()) detail = decodeTunnelDetail(peek->result);
    // Kept so that the next probe decides from memory and does not ask the host again.
    if (detail) m_lastTunState = detail->state;
    // A peek without an answer cannot rule the tunnel out.
    tunnelMayCarry = !detail || detail->state != TunnelState::disconnected;
  }
  // Cancellation is tested here, after the status question, because that may have taken up to 3 s.
  if (tunnelMayCarry || cancel.isCancelled()) co_return std::nullopt;
  co_return co_await m_physicalProbe(std::move(request), std::move(cancel));
}

}  // namespace vantor
