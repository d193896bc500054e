/*
 * Picks the result row for the local network, subscription and line parts of a connection check,
 * and decides which follow-up measurements are worth making. The row functions are ordered chains
 * of tests in which the first match wins, so moving a test changes what the user is told.
 * Connection snapshots are reduced to a phase and a last failure code, which other rules take as
 * plain arguments. The line rules share one node ordering, by region, for choosing nodes to test
 * and for naming a working alternative. No results are kept between calls; the current time and
 * the measurements are passed in.
 */
#include "core/runtime/connection_check_rules.h"

#include <QDateTime>

#include <algorithm>
#include <vector>

#include "core/model/subscription_fetch_exception.h"

namespace vantor {

namespace {

// probeOutcomeOfError looks for this exact text inside the exception's message, so the wording has
// to stay identical to what the fetch reports; otherwise the certificate-date flag is never set.
const QString kCertificateDateText =
    QStringLiteral("服务器证书已过期或尚未生效，请确认设备日期和时间准确，或联系服务商");

// The day depends on the device's time zone: one instant can fall on different dates on two
// devices.
QDate localCalendarDate(TimePoint t) {
  return QDateTime::fromMSecsSinceEpoch(epochMsFloor(t), Qt::LocalTime).date();
}

// An expiry equal to now already counts as expired; a missing expiry never does.
bool expiredAt(const SubscriptionUserInfo& info, TimePoint now) { return info.expire && *info.expire <= now; }

// An empty optional does not equal 0, so an unknown remainder is not taken as used up.
bool usedUp(const SubscriptionUserInfo& info) { return info.remaining() == 0; }

// The position in the list is the rank, from 0 for HK to 4 for SG; a missing or other code gets 5
// and so comes last.
int regionRank(const std::optional<QString>& code) {
  static const QStringList order{QStringLiteral("HK"), QStringLiteral("TW"), QStringLiteral("JP"),
                                 QStringLiteral("US"), QStringLiteral("SG")};
  const qsizetype at = code ? order.indexOf(*code) : -1;
  return at < 0 ? 5 : static_cast<int>(at);
}

// Visits the nodes that pass `wanted` by region preference, equals in their
// list order, until `visit` returns false. Neither copies nor sorts them: a
// check over ten thousand lines wants only the first few.
template <typename Wanted, typename Visit>
void inPreferenceOrder(const QList<CheckNode>& nodes, Wanted wanted, Visit visit) {
  // Nodes that fail `wanted` keep -1, which no pass below matches; `wanted` runs just once per
  // node.
  std::vector<int> ranks(static_cast<size_t>(nodes.size()), -1);
  // One past the last rank, so the passes below do not run at all when no node is wanted.
  int lowest = 6;
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    if (!wanted(nodes[i])) continue;
    ranks[static_cast<size_t>(i)] = regionRank(nodes[i].regionCode);
    lowest = std::min(lowest, ranks[static_cast<size_t>(i)]);
  }
  // One pass per rank keeps list order among equals. Regions US, unknown, HK have ranks 3, 5, 0,
  // so the third node is visited first, then the first, then the second.
  for (int rank = lowest; rank <= 5; ++rank) {
    for (qsizetype i = 0; i < nodes.size(); ++i) {
      if (ranks[static_cast<size_t>(i)] == rank && !visit(nodes[i])) return;
    }
  }
}

// a ÷ b rounded, halves away from zero (a, b ≥ 0).
qint64 roundedQuotient(qint64 a, qint64 b) { return (a + b / 2) / b; }

constexpr qint64 kDayMs = 86'400'000;
const QString kClockOff = QStringLiteral(" · 设备时间不准");

// Passes a measured line row through the device-clock checks.
CheckRow withClockRule(CheckRow row, const LineRowInputs& in) {
  // -1 when the clock was not measured
  const qint64 offset = in.clock ? (in.clock->offsetMs < 0 ? -in.clock->offsetMs : in.clock->offsetMs) : -1;
  // An unmeasured clock has offset -1 and so falls below both this limit and the 30-second one
  // further down.
  const bool severe = offset >= kDayMs;
  const bool certificateDate = in.certificateDateSeen || (in.clock && in.clock->certificateDateSeen);
  if (severe || certificateDate) {
    // The offset is cut to minutes and then rounded to days: 129,600,000 ms is 2160 minutes, and
    // (2160 + 720) / 1440 gives 2 days.
    const QString advice =
        severe ? QStringLiteral("设备时间和标准时间差了约 %1 天，订阅更新等会失败：到系统设置里打开「自动设置时间」。")
                     .arg(std::max<qint64>(1, roundedQuotient(offset / 60'000, 1440)))
               : QStringLiteral("设备时间不准，订阅更新等会失败：到系统设置里打开「自动设置时间」。");
    // Built before the detail gets its suffix; taken afterwards, a badge that falls back to the
    // detail would carry the suffix twice.
    const QString badge = row.badge.value_or(row.detail) + kClockOff;
    row.detail += kClockOff;
    row.badge = badge;
    // A passed row takes over the clock row's code, state and priority but keeps its own detail. A
    // row in another state keeps its code, and the clock advice is added after its own.
    if (row.state == CheckRowState::passed) {
      const CheckRow clock = ConnectionCheckRules::row(severe ? QStringLiteral("clock.severe") : QStringLiteral("clock.certDate"));
      row.code = clock.code;
      row.state = clock.state;
      row.priority = clock.priority;
      row.advice = advice;
    } else {
      row.advice = row.advice.value_or(QString()) + advice;
    }
    return row;
  }
  // Smaller clock errors are mentioned only beside a real line failure on a time-sensitive target;
  // a test that could not run says nothing about the line.
  if (row.state != CheckRowState::failed || row.code == u"line.testFailed" || in.targetTimeSensitive != true) return row;
  if (offset >= 30'000) {
    // Seconds are rounded to minutes, and 60 minutes or more to hours: 30,000 ms gives 1 minute,
    // while 5,370,000 ms gives 90 minutes and is then shown as 2 hours.
    const qint64 minutes = std::max<qint64>(1, roundedQuotient(offset / 1000, 60));
    const QString span = minutes >= 60 ? QStringLiteral("%1 小时").arg(roundedQuotient(minutes, 60))
                                       : QStringLiteral("%1 分钟").arg(minutes);
    row.advice = row.advice.value_or(QString()) + QStringLiteral("另外设备时间差了约 ") + span +
                 QStringLiteral("，建议在系统设置里打开「自动设置时间」。");
  } else if (!in.clock && in.localNetworkPassed) {
    row.advice = row.advice.value_or(QString()) + QStringLiteral("另外这次没能校准时间，请确认系统时间设为自动。");
  }
  return row;
}

}  // namespace

QString ConnectionCheckRules::gigabytes(qint64 bytes) {
  // Widened to 128 bits because ten times a large byte count does not fit in 64. Negative counts
  // are treated as 0.
  const __int128 tenthsTimesUnit = static_cast<__int128>(bytes < 0 ? 0 : bytes) * 10;
  constexpr __int128 kUnit = __int128(1) << 30;
  __int128 tenths = tenthsTimesUnit / kUnit;
  // Rounds half up to a tenth of 2^30 bytes: 53,687,091 bytes gives "0" and 53,687,092 gives
  // "0.1". A zero tenth is not printed, so exactly 2^30 bytes gives "1".
  if ((tenthsTimesUnit % kUnit) * 2 >= kUnit) ++tenths;
  const auto whole = static_cast<long long>(tenths / 10);
  const auto fraction = static_cast<int>(tenths % 10);
  return fraction == 0 ? QString::number(whole) : QStringLiteral("%1.%2").arg(whole).arg(fraction);
}

QString ConnectionCheckRules::localDate(TimePoint t) { return localCalendarDate(t).toString(QStringLiteral("yyyy-MM-dd")); }

CheckPhase ConnectionCheckRules::checkPhaseOf(const ConnectionSnapshot& s) {
  switch (s.phase) {
    case ConnectionLayerPhase::on:
      return CheckPhase::connected;
    case ConnectionLayerPhase::disconnecting:
      return CheckPhase::disconnecting;
    case ConnectionLayerPhase::connecting:
      // Waiting to reconnect is shown as failed, although the connection layer still calls it
      // connecting.
      return s.reconnectWait ? CheckPhase::failed : CheckPhase::connecting;
    case ConnectionLayerPhase::off:
      break;
  }
  // Reached only for the off phase. The note test matches the one in lastFailureOf, so an off
  // snapshot shown as failed also has a failure code there.
  return s.failure || (s.note && !s.note->isEmpty()) ? CheckPhase::failed : CheckPhase::disconnected;
}

// A recorded failure outranks the note. The result can be empty even when checkPhaseOf says
// failed, namely for a reconnect wait with neither of them, so callers have to test it.
std::optional<FailureCode> ConnectionCheckRules::lastFailureOf(const ConnectionSnapshot& s) {
  if (s.failure) return s.failure->code();
  if (s.note && !s.note->isEmpty()) return FailureCode::tunnelDroppedBySystem;
  return std::nullopt;
}

// Says which row of the check a failure belongs to. shouldProbeSubscription uses it to spot
// failures that a fetch could explain, and preflightRow to repeat only proxy failures; a code left
// to the default case triggers neither.
std::optional<CheckSlot> ConnectionCheckRules::failureSlot(FailureCode code) {
  switch (code) {
    case FailureCode::noNetwork:
      return CheckSlot::localNetwork;
    case FailureCode::planExpired:
    case FailureCode::planExhausted:
    case FailureCode::emptyOutbounds:
    case FailureCode::noNodes:
      return CheckSlot::subscriptions;
    case FailureCode::noConnectionTarget:
    case FailureCode::selectedNodeNotFound:
    case FailureCode::nodeNotInSubscription:
      return CheckSlot::currentNode;
    case FailureCode::vpnPermissionDenied:
    case FailureCode::vpnPrepareInProgress:
    case FailureCode::vpnPrepareFailed:
    case FailureCode::vpnServiceStartFailed:
    case FailureCode::vpnRevoked:
    case FailureCode::tunnelConfigEmpty:
    case FailureCode::vpnEstablishRefused:
    case FailureCode::vpnPermissionMissing:
    case FailureCode::vpnPrepareNeeded:
    case FailureCode::helperNotInstalled:
    case FailureCode::helperInstallCancelled:
    case FailureCode::helperNoAnswer:
    case FailureCode::helperUnverified:
    case FailureCode::helperServiceStopped:
    case FailureCode::helperExitedUnexpectedly:
    case FailureCode::coreMissing:
    case FailureCode::localPortInUse:
    case FailureCode::proxyPolicyLocked:
    case FailureCode::tunnelStartFailed:
    case FailureCode::connectTimeout:
    case FailureCode::otherVpnActive:
    case FailureCode::coreKilled:
    case FailureCode::tunCreateStuck:
    case FailureCode::coreCrashed:
    case FailureCode::tunAddressConflict:
    case FailureCode::coreRefused:
    case FailureCode::kernelFatal:
    case FailureCode::kernelFatalInBackground:
    case FailureCode::tunnelDroppedBySystem:
    case FailureCode::autoReconnectSuspended:
    case FailureCode::platformCallFailed:
      return CheckSlot::proxy;
    default:
      return std::nullopt;
  }
}

CheckRow ConnectionCheckRules::localNetworkRow(PlatformKind kind, const std::optional<PhysicalProbeResult>& probe,
                                               const std::optional<NetworkSnapshot>& network,
                                               const QString& captiveHost) {
  // A snapshot that reports no network settles the row, whatever the probe found.
  if (network && network->kind == NetworkKind::none) return row(QStringLiteral("net.none"));
  if (!probe) return row(QStringLiteral("net.inferred"));
  const auto* reply = std::get_if<CaptiveHttpReply>(&probe->http);
  const auto* failure = std::get_if<CaptiveHttpFailure>(&probe->http);
  // False for every range when there was no HTTP reply, which is what makes the reply accesses
  // behind it valid.
  const auto status = [reply](int from, int to) { return reply && reply->statusCode >= from && reply->statusCode <= to; };
  const bool captiveOk = status(200, 299) && reply->bodyMatched;
  // Only these platforms read a denial as a missing permission; on the others it falls through to
  // the later tests. A good captive reply overrides it.
  if ((kind == PlatformKind::android || kind == PlatformKind::fake) && !captiveOk &&
      ((failure && failure->failure == ProbeFailure::denied) || probe->tcp == ProbeStep::denied)) {
    return row(QStringLiteral("net.denied"));
  }
  if (status(300, 399)) {
    // A redirect within the captive host itself is not taken as a portal and goes on to the tests
    // below, ending with the TCP result. A redirect without a readable host is a portal.
    const std::optional<QString> host = reply->redirectHost();
    if (!host || *host != captiveHost.toLower()) return row(QStringLiteral("net.portal"));
  }
  // A success status with the wrong body means something else answered. Status 511 has to be
  // caught here, before the 400 to 599 test would call it blocked.
  if ((status(200, 299) && !reply->bodyMatched) || status(511, 511)) return row(QStringLiteral("net.portal"));
  if (!captiveOk && probe->portalHint == true) return row(QStringLiteral("net.portal"));
  if (captiveOk) return row(QStringLiteral("net.ok"));
  if (status(400, 599)) return row(QStringLiteral("net.blocked"));
  if (probe->tcp == ProbeStep::ok) {
    return row(probe->dns == ProbeStep::ok ? QStringLiteral("net.okIpOnly") : QStringLiteral("net.dns"));
  }
  // A TCP result other than ok means no internet; without one there is no evidence, so the row is
  // only inferred.
  return row(probe->tcp ? QStringLiteral("net.noInternet") : QStringLiteral("net.inferred"));
}

CheckRow ConnectionCheckRules::subscriptionRow(const CheckSubscriptionFacts& facts, TimePoint now,
                                               const std::optional<SubscriptionProbeOutcome>& outcome) {
  // 1-2.
  if (facts.subscriptionCount <= 0) return row(QStringLiteral("sub.none"));
  if (facts.connectableCount <= 0) return row(QStringLiteral("sub.noLines"));
  const auto* fetched = outcome ? std::get_if<SubscriptionProbeFetched>(&*outcome) : nullptr;
  const auto* failed = outcome ? std::get_if<SubscriptionProbeFailed>(&*outcome) : nullptr;
  // These answers come before the usage tests, so they win even over stored usage that shows the
  // plan as expired.
  if (failed) {
    if (failed->kind == FetchFailureKind::httpStatus && (failed->status == 401 || failed->status == 403)) {
      return row(QStringLiteral("sub.revoked"));
    }
    if (failed->kind == FetchFailureKind::httpStatus && failed->status == 404) return row(QStringLiteral("sub.notFound"));
    if (failed->kind == FetchFailureKind::empty) return row(QStringLiteral("sub.empty"));
    if (failed->kind == FetchFailureKind::blockedByFirewall) return row(QStringLiteral("sub.html"));
  }
  // 3.
  const bool fromProbe = fetched && fetched->userInfo;
  // Usage from the probe replaces the stored one and counts as fresh. A fetch that carried none
  // leaves the stored usage with its own freshness.
  const std::optional<SubscriptionUserInfo> info = fromProbe ? fetched->userInfo : facts.userInfo;
  const bool fresh = fromProbe || facts.userInfoFresh;
  // 4.
  if (info && fresh) {
    if (expiredAt(*info, now)) return row(QStringLiteral("sub.expired"));
    if (usedUp(*info)) return row(QStringLiteral("sub.exhausted"));
  }
  // 5. Stale info that shows the plan over holds also when the probe's
  // answer carried no usage at all: nothing newer says otherwise.
  if (info && !fresh) {
    if (expiredAt(*info, now)) return row(QStringLiteral("sub.maybeExpired"));
    if (usedUp(*info)) return row(QStringLiteral("sub.maybeExhausted"));
  }
  // 6.
  if (failed) {
    if (failed->certificateDate) return row(QStringLiteral("sub.certDate"));
    if (failed->kind == FetchFailureKind::insecureHttp) return row(QStringLiteral("sub.insecure"));
    if (failed->kind == FetchFailureKind::httpStatus && failed->status) {
      return row(QStringLiteral("sub.fetchFailed"), {},
                 QStringLiteral("订阅服务器返回 HTTP %1，已有线路照常能用。").arg(*failed->status));
    }
    return row(QStringLiteral("sub.fetchFailed"));
  }
  // 8.
  if (!fetched && facts.lastError) return row(QStringLiteral("sub.fetchFailed"));
  // 7.
  if (!info) return row(QStringLiteral("sub.ok"));
  const std::optional<qint64> remaining = info->remaining();
  // Below a tenth of a known, positive total: 9 of 100 is low, 20 of 100 is not. The total is
  // tested first, so there is no division by zero.
  if (info->total && *info->total > 0 && remaining && *remaining > 0 &&
      static_cast<long double>(*remaining) / static_cast<long double>(*info->total) < 0.1L) {
    return row(QStringLiteral("sub.low"), {{QStringLiteral("gb"), gigabytes(*remaining)}});
  }
  if (info->expire) {
    // Counts calendar days, not spans of 24 hours: from late on 1 March to early on 4 March is 3
    // days and still warns. The low-data row above wins if both apply.
    const qint64 days = localCalendarDate(now).daysTo(localCalendarDate(*info->expire));
    if (days >= 0 && days <= 3) return row(QStringLiteral("sub.expiring"), {{QStringLiteral("date"), localDate(*info->expire)}});
  }
  QStringList parts;
  if (remaining) parts << QStringLiteral("剩余 ") + gigabytes(*remaining) + QStringLiteral(" GB");
  if (info->expire) {
    parts << localDate(*info->expire) + QStringLiteral(" 到期");
  } else if (info->expireNever) {
    parts << QStringLiteral("长期有效");
  }
  if (parts.isEmpty()) return row(QStringLiteral("sub.ok"));
  return row(QStringLiteral("sub.ok"), {}, std::nullopt, parts.join(QStringLiteral(" · ")));
}

std::optional<SubscriptionProbeFailed> ConnectionCheckRules::probeOutcomeOfError(const std::exception_ptr& error) {
  try {
    // Needs a non-null pointer, as std::rethrow_exception requires. A cancelled fetch gives no
    // outcome at all; other errors without fetch details leave the try block and count as a
    // transport failure.
    std::rethrow_exception(error);
  } catch (const SubscriptionFetchException& e) {
    return SubscriptionProbeFailed{e.kind(), e.statusCode(),
                                   e.kind() == FetchFailureKind::transport && e.message().contains(kCertificateDateText)};
  } catch (const VantorFailure& e) {
    if (e.code() == FailureCode::cancelled) return std::nullopt;
  } catch (...) {
  }
  return SubscriptionProbeFailed{FetchFailureKind::transport, std::nullopt, false};
}

bool ConnectionCheckRules::shouldProbeSubscription(const CheckSubscriptionFacts& facts, bool alreadyProbed,
                                                   bool escalation, std::optional<FailureCode> lastFailure,
                                                   bool localNetworkFailed, TimePoint now, CheckPhase phase) {
  // The first four tests are vetoes that hold even for an escalation; the ones after them are
  // reasons to fetch. Without a reason, the stored facts are taken as good enough.
  if (alreadyProbed || facts.subscriptionCount <= 0 || facts.connectableCount <= 0) return false;
  if (!facts.subscriptionId || !facts.url || facts.url->isEmpty()) return false;
  if (phase == CheckPhase::connecting || phase == CheckPhase::disconnecting) return false;
  if (facts.refreshing || localNetworkFailed) return false;
  if (escalation || facts.lastError || !facts.lastRefreshedAt) return true;
  if (facts.userInfo && !facts.userInfoFresh) return true;
  if (facts.userInfo && (expiredAt(*facts.userInfo, now) || usedUp(*facts.userInfo))) return true;
  return phase == CheckPhase::failed && lastFailure && failureSlot(*lastFailure) == CheckSlot::subscriptions;
}

CheckRow ConnectionCheckRules::lineRow(const CheckLineFacts& facts, bool localNetworkFailed, CheckPhase phase,
                                       const LineRowInputs& inputs) {
  if (!facts.targetTag) return row(QStringLiteral("line.none"));
  if (!facts.targetConnectable()) return row(QStringLiteral("line.gone"));
  if (phase == CheckPhase::connecting) return row(QStringLiteral("line.busy"));
  if (phase == CheckPhase::disconnecting) return row(QStringLiteral("line.busy"), {}, std::nullopt, QStringLiteral("正在断开…"));
  // While connected, the line is still judged by its measurement even if the local network check
  // failed.
  if (phase != CheckPhase::connected && localNetworkFailed) return row(QStringLiteral("line.skipNet"));
  const QString& target = *facts.targetTag;
  const QString name = facts.targetName && !facts.targetName->isEmpty() ? *facts.targetName : target;
  const auto* results = inputs.measurement ? std::get_if<LineResults>(&*inputs.measurement) : nullptr;
  // A missing measurement and one that is not a LineResults both count as a test that could not
  // run.
  if (!results) return withClockRule(row(QStringLiteral("line.testFailed")), inputs);
  // A tag without a result reads as 0, so 0 and below mean no answer and 1 ms is the smallest
  // passing value.
  const int ms = results->ms.value(target, 0);
  if (ms >= 1) return withClockRule(row(QStringLiteral("line.ok"), {{QStringLiteral("name"), name}, {QStringLiteral("ms"), ms}}), inputs);
  // Points into facts.nodes, which outlives this call. The visitor stops at the first match, so
  // the alternative is the preferred region's node, not the fastest one.
  const CheckNode* first = nullptr;
  inPreferenceOrder(
      facts.nodes, [&](const CheckNode& node) { return node.tag != target && results->ms.value(node.tag, 0) >= 1; },
      [&first](const CheckNode& node) {
        first = &node;
        return false;
      });
  if (first) {
    const CheckNode& alt = *first;
    return withClockRule(row(QStringLiteral("line.downAltOk"),
                             {{QStringLiteral("name"), name}, {QStringLiteral("alt"), alt.name.isEmpty() ? alt.tag : alt.name}}),
                         inputs);
  }
  // One tested line is too little to say that all are down, so fewer than two tested keeps the
  // message to the target.
  if (phase == CheckPhase::connected || results->tested.size() < 2) {
    return withClockRule(row(QStringLiteral("line.down"), {{QStringLiteral("name"), name}}), inputs);
  }
  return withClockRule(
      row(QStringLiteral("line.allDown"), {{QStringLiteral("name"), name}, {QStringLiteral("n"), results->tested.size()}}),
      inputs);
}

// Puts the target first, then up to two nodes of its own subscription, then nodes of others, five
// tags at most. Too few nodes elsewhere are not made up from the own subscription.
QStringList ConnectionCheckRules::pickCandidates(const CheckLineFacts& facts) {
  if (!facts.targetTag) return {};
  const QString& target = *facts.targetTag;
  QStringList own;
  inPreferenceOrder(
      facts.nodes,
      [&](const CheckNode& node) { return node.tag != target && node.subscriptionId == facts.targetSubscriptionId; },
      [&own](const CheckNode& node) {
        own << node.tag;
        return own.size() < 2;
      });
  QStringList elsewhere;
  // With one own node there is room for 3 others, with none for 4. The value is at least 2, so the
  // visitor may add a node before it checks the limit.
  const qsizetype room = 4 - own.size();
  inPreferenceOrder(
      facts.nodes,
      [&](const CheckNode& node) { return node.tag != target && node.subscriptionId != facts.targetSubscriptionId; },
      [&elsewhere, room](const CheckNode& node) {
        elsewhere << node.tag;
        return elsewhere.size() < room;
      });
  return QStringList{target} + own + elsewhere;
}

}  // namespace vantor
