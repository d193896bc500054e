/*
 * Turns the current subscriptions, connection, latency and preferences into the state the
 * interface shows, and also makes the tray and latency models. The costly part is turning node
 * names into flags and facts, so compose keeps one memo per subscription and reuses it while the
 * node list is the same. When many nodes need resolving, lists shown before go to a worker and
 * keep their old view; the result is stored on return and m_resolved is called so that a new state
 * can be composed. Tickets tell a current worker result from an outdated one. Flags resolved on
 * the loop sit in a separate cache that pruneFlags keeps in bounds.
 */
#include "core/engine/engine_composer.h"

#include <QStringList>

#include <algorithm>
#include <utility>

#include "base/async/run_heavy.h"
#include "base/async/unawaited.h"
#include "core/contracts/presentation_rules.h"
#include "core/contracts/region_resolver.h"
#include "core/contracts/user_facing_messages.h"
#include "core/engine/engine_rules.h"
#include "core/model/node_text_info_parser.h"
#include "core/subscription/subscription_source_rules.h"

namespace vantor {

namespace {

// flags is filled only by the worker. On the loop it stays empty, because cachedFlag stores what
// it resolves in m_flags.
struct ResolvedNodes {
  std::optional<NodeTextInfo> facts;
  QList<NodeView> views;
  QHash<QString, NodeFlag> flags;
};

// The text parser gets the names of all nodes, but informational ones get no view. A list of three
// with one informational node gives three names to parse and two views.
template <typename FlagOf>
ResolvedNodes resolveNodes(const NodeList& nodes, FlagOf&& flagOf) {
  QStringList names;
  names.reserve(nodes.size());
  ResolvedNodes out;
  out.views.reserve(nodes.size());
  for (const NodeEntry& node : nodes) {
    names.append(node.displayName);
    if (node.informational()) continue;
    NodeFlag flag = flagOf(node.displayName);
    out.views.append(NodeView{node.tag, std::move(flag.name), std::move(flag.flagCode)});
  }
  out.facts = NodeTextInfoParser::parse(names);
  return out;
}

}  // namespace

EngineComposer::EngineComposer(std::shared_ptr<const RegionResolver> regions, const UserFacingMessages& messages,
                               const PresentationRules& presentation)
    : m_regions(std::move(regions)), m_messages(messages), m_presentation(presentation) {}

EngineState EngineComposer::compose(const Inputs& in) {
  const SubscriptionsSnapshot& subscriptions = in.subscriptions;
  pruneFlags(subscriptions);

  // Resolving a name takes microseconds: thousands of new ones would hold the
  // loop for longer than a frame.
  qsizetype unmet = 0;
  // Adds up the nodes whose memo is missing or belongs to another list. The total decides, so
  // several lists that are each below kNodesResolvedOffLoop can reach it together.
  for (const SubscriptionSource& source : subscriptions.sources) {
    if (in.removingIds.contains(source.id)) continue;
    const auto memo = m_nodeText.constFind(source.id);
    if (memo == m_nodeText.cend() || !memo->nodes.isSharedWith(source.nodes)) unmet += source.nodes.size();
  }
  const bool offLoop = unmet >= kNodesResolvedOffLoop;

  EngineState state;
  // Memos of subscriptions no longer shown are dropped with them, and what a
  // worker brings back for them is not taken.
  Carried carried;
  carried.memos.reserve(subscriptions.sources.size());
  state.subscriptions.reserve(subscriptions.sources.size());
  for (const SubscriptionSource& source : subscriptions.sources) {
    if (in.removingIds.contains(source.id)) continue;
    state.subscriptions.append(viewOf(source, subscriptions, in.latency.round, offLoop, carried));
  }
  // Swapped in only after the loop, because memoOf and cachedFlag still read the previous memos
  // while the views are being built.
  m_nodeText = std::move(carried.memos);
  m_resolving = std::move(carried.resolving);

  // The selection is reported only if a visible subscription lists the tag. If its subscription is
  // being removed, or the tag belongs to an informational node, selectedTag stays empty.
  if (subscriptions.selectedTag) {
    const QString& tag = *subscriptions.selectedTag;
    for (const SubscriptionView& view : std::as_const(state.subscriptions)) {
      const bool listed =
          std::any_of(view.nodes.cbegin(), view.nodes.cend(), [&](const NodeView& node) { return node.tag == tag; });
      if (listed) {
        state.selectedTag = tag;
        break;
      }
    }
  }

  // Worked out once because it helps to decide the display phase. The text itself is passed on
  // only if that phase comes out as failed.
  const std::optional<QString> failure = failureText(in);
  state.automaticSelection = in.prefs.automaticSelection;
  state.phase = m_presentation.displayPhase(in.connection.phase, failure);
  if (state.phase == DisplayPhase::failed) state.failureText = failure;
  if (in.connection.phase == ConnectionLayerPhase::on) state.connectedSince = in.connection.connectedSince;
  state.prefs = in.prefs;
  // Overwrites the saved mode in the copy just made, so the state shows the mode the connection
  // really uses.
  state.prefs.routingMode = in.connection.effectiveMode;
  state.rules = in.rules;
  state.notificationsBlockedBySystem = in.notificationsBlockedBySystem;
  return state;
}

// Either reuses the memo, keeps the old one while a worker runs, or resolves the list on the spot.
// The returned reference points into carried.memos; viewOf reads from it before the next
// subscription is inserted.
const EngineComposer::NodeTextMemo& EngineComposer::memoOf(const SubscriptionSource& source, bool offLoop,
                                                           Carried& carried) {
  const auto found = m_nodeText.constFind(source.id);
  if (found != m_nodeText.cend() && found->nodes.isSharedWith(source.nodes)) {
    return *carried.memos.insert(source.id, *found);
  }
  // A subscription shown before keeps its view until the worker is done; one
  // never shown is resolved here, so that it is neither left out nor shown empty.
  if (offLoop && found != m_nodeText.cend()) {
    const auto running = m_resolving.constFind(source.id);
    // A worker already busy with this very list keeps its ticket, so repeated composes do not
    // start the same job again.
    if (running != m_resolving.cend() && running->nodes.isSharedWith(source.nodes)) {
      carried.resolving.insert(source.id, *running);
    } else {
      // A new ticket makes any earlier job for this subscription outdated. The entry becomes part
      // of m_resolving when compose ends, and the worker's result is checked against it there.
      carried.resolving.insert(source.id, Resolving{source.nodes, ++m_tickets});
      runUnawaited(resolveOnWorker(source.id, source.nodes, m_tickets));
    }
    // The old memo is carried with its old node list, so the next compose still sees that it does
    // not match and keeps waiting or asks again.
    return *carried.memos.insert(source.id, *found);
  }
  ResolvedNodes resolved = resolveNodes(source.nodes, [this](const QString& name) { return cachedFlag(name); });
  return *carried.memos.insert(source.id,
                               NodeTextMemo{source.nodes, std::move(resolved.facts), std::move(resolved.views), {}});
}

// The id and the list are taken by value because the coroutine outlives the compose call that
// started it.
QCoro::Task<void> EngineComposer::resolveOnWorker(QString id, NodeList nodes, quint64 ticket) {
  const LifetimeToken life = m_lifetime.token();
  // Captures its own share of the resolver and not this object, so the job stays valid if the
  // composer is destroyed. It fills a local table because m_flags belongs to the loop.
  auto resolve = [regions = m_regions](const NodeList& list) {
    QHash<QString, NodeFlag> flags;
    flags.reserve(list.size());
    ResolvedNodes out = resolveNodes(list, [&](const QString& name) {
      auto it = flags.constFind(name);
      // A name that occurs three times in the list is resolved once and found in the table twice.
      if (it == flags.cend()) it = flags.insert(name, regions->flagOf(name));
      return *it;
    });
    out.flags = std::move(flags);
    return out;
  };
  // The size given is one above kHeavyThreshold and not the list's own, because a short list can
  // arrive here too when the sum over all subscriptions was large.
  QCoro::Task<ResolvedNodes> resolving = runHeavy(std::move(resolve), nodes, kHeavyThreshold + 1);
  std::optional<ResolvedNodes> resolved;
  try {
    resolved = co_await std::move(resolving);
  } catch (...) {
    // Out of memory at worst: the next compose tries again.
  }
  if (life.expired()) co_return;
  // Replaced again, or gone, meanwhile: a later compose asked for what it shows.
  const auto running = m_resolving.constFind(id);
  if (running == m_resolving.cend() || running->ticket != ticket) co_return;
  // Removed before the result is looked at, so that a failed job is not taken for a running one
  // and the next compose can start another.
  m_resolving.erase(running);
  if (!resolved) co_return;
  NodeTextMemo memo{std::move(nodes), std::move(resolved->facts), std::move(resolved->views),
                    std::move(resolved->flags)};
  // The earlier list's thousands of texts are freed on a worker.
  const auto shown = m_nodeText.find(id);
  if (shown == m_nodeText.end()) {
    m_nodeText.insert(id, std::move(memo));
  } else {
    // The exchange puts the new memo in place first and hands only the old one over for release.
    releaseOffLoop(std::exchange(*shown, std::move(memo)));
  }
  // Called once the memo is stored, so a compose started from it already finds the new views. The
  // callback may be unset.
  if (m_resolved) m_resolved();
}

SubscriptionView EngineComposer::viewOf(const SubscriptionSource& source, const SubscriptionsSnapshot& subscriptions,
                                        const LatencyRoundState& round, bool offLoop, Carried& carried) {
  SubscriptionView view;
  view.id = source.id;
  view.displayName = SubscriptionSourceRules::displayName(source);
  view.url = source.url;

  const NodeTextMemo& memo = memoOf(source, offLoop, carried);
  // Nodes and parsed facts come from the same memo and so match each other, even if both still
  // describe the earlier list while a worker is busy.
  view.nodes = memo.views;

  const SubscriptionMetadata metadata = EngineRules::metadata(memo.facts, source.statusInfo, source.userInfo);
  view.totalGb = metadata.totalGb;
  view.usedGb = metadata.usedGb;
  view.remainingGb = metadata.remainingGb;
  view.expireAt = metadata.expireAt;
  view.longTerm = metadata.longTerm;
  view.autoUpdate = source.autoUpdate;
  view.frequencyHours = source.frequencyHours;
  view.lastRefreshedAt = source.lastRefreshedAt;
  view.refreshing = subscriptions.refreshing.contains(source.id);
  view.testing = round.showsTesting(source.id);
  const auto error = subscriptions.errors.constFind(source.id);
  if (error != subscriptions.errors.constEnd()) view.lastError = m_messages.error(*error);
  return view;
}

// A connection failure comes first, and for it a message about the plan takes precedence over the
// general description. Without a failure a note is used, and without a note there is no text.
std::optional<QString> EngineComposer::failureText(const Inputs& in) const {
  if (in.connection.failure) {
    if (auto plan = planMessage(in.subscriptions, in.now)) return plan;
    return m_messages.describe(*in.connection.failure);
  }
  // An empty connection note counts as none: with "" there and an engine note set, the engine note
  // is shown.
  const std::optional<QString>& note =
      in.connection.note && !in.connection.note->isEmpty() ? in.connection.note : in.engineNote;
  if (!note) return std::nullopt;
  return m_messages.error(*note);
}

std::optional<QString> EngineComposer::planMessage(const SubscriptionsSnapshot& subscriptions, TimePoint now) const {
  // Looks at the subscription behind the connection target and falls back on the selected tag.
  // With neither, or with a tag no source owns, there is no plan message.
  std::optional<QString> tag = subscriptions.connectionTarget();
  if (!tag) tag = subscriptions.selectedTag;
  if (!tag) return std::nullopt;
  const std::optional<SubscriptionSource> source = subscriptions.sourceOfTag(*tag);
  if (!source) return std::nullopt;
  // Whether the stored user information is still fresh is passed along, so the presentation rules
  // can take its age into account.
  return m_presentation.planFailureMessage(source->userInfo, SubscriptionSourceRules::sourceUserInfoIsFresh(*source, now),
                                           now);
}

TrayModel EngineComposer::trayModel(const EngineState& state, const SubscriptionsSnapshot& subscriptions,
                                    ConnectionLayerPhase phase) {
  TrayModel model;
  switch (phase) {
    case ConnectionLayerPhase::off: model.connStatus = TrayConnStatus::stopped; break;
    case ConnectionLayerPhase::connecting: model.connStatus = TrayConnStatus::starting; break;
    case ConnectionLayerPhase::on: model.connStatus = TrayConnStatus::running; break;
    case ConnectionLayerPhase::disconnecting: model.connStatus = TrayConnStatus::stopping; break;
  }
  const std::optional<QString> target = subscriptions.connectionTarget();
  // Depends on the connection target alone, whereas the name shown prefers the selected tag. A tag
  // can therefore be named while canConnect is false.
  model.canConnect = target.has_value();
  const std::optional<QString> tag = state.selectedTag ? state.selectedTag : target;
  if (tag) {
    pruneFlags(subscriptions);
    // Found by its tag alone: reading every entry before it costs milliseconds.
    const qsizetype at = subscriptions.merged.nodes.indexOfTag(*tag);
    // A tag missing from the merged list gives a negative index, and the model's node keeps its
    // default.
    if (at >= 0) model.node = cachedFlag(subscriptions.merged.nodes.at(at).displayName).name;
  }
  return model;
}

LatencyView EngineComposer::latencyView(const LatencySnapshot& latest, QMap<QString, int> remembered,
                                        QSet<QString> retesting) {
  LatencyView view;
  view.results = latest.results;
  view.remembered = std::move(remembered);
  // A round that is only pending or requested already counts as testing, so the view does not wait
  // for the first measurement.
  view.testingAll = latest.round.running || latest.round.pending || latest.round.requestedBy.has_value();
  view.retesting = std::move(retesting);
  return view;
}

NodeFlag EngineComposer::flagOf(const QString& displayName, const SubscriptionsSnapshot& subscriptions) {
  // Lets the cache react to a changed node list before another name may be added to it.
  pruneFlags(subscriptions);
  return cachedFlag(displayName);
}

void EngineComposer::pruneFlags(const SubscriptionsSnapshot& subscriptions) {
  const NodeList& nodes = subscriptions.merged.nodes;
  // An unchanged list returns here, which keeps the frequent calls from compose, the tray and
  // flagOf cheap. The first call is let through whatever the list is.
  if (m_flagNodesSeen && nodes.isSharedWith(m_flagNodes)) return;
  m_flagNodesSeen = true;
  m_flagNodes = nodes;
  // Names with changing figures in them (traffic left, dates) would otherwise
  // pile up for as long as the program runs. Sifting is a pass over every listed
  // name, so it waits until the cache holds more than twice as many: a list that
  // comes and goes (an import taken back) keeps its names resolved, and a change
  // costs the pass only once in a while.
  if (m_flags.size() <= 2 * nodes.size() + kFlagSlack) return;
  // With 1000 listed nodes this is reached once the cache holds more than 2000 plus kFlagSlack
  // names. Afterwards only names still listed remain.
  QSet<QString> current;
  current.reserve(nodes.size());
  for (const NodeEntry& node : nodes) current.insert(node.displayName);
  for (auto it = m_flags.begin(); it != m_flags.end();) {
    if (current.contains(it.key())) {
      ++it;
    } else {
      // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
      it = m_flags.erase(it);
    }
  }
}

// Looks in the loop's own cache, then in the memos, and only then asks the resolver and stores the
// answer. A flag found in a memo is not copied to m_flags, so it lasts only as long as that memo.
NodeFlag EngineComposer::cachedFlag(const QString& displayName) {
  const auto it = m_flags.constFind(displayName);
  if (it != m_flags.constEnd()) return *it;
  // The names of a list resolved on a worker are found with it.
  for (const NodeTextMemo& memo : std::as_const(m_nodeText)) {
    const auto known = memo.flags.constFind(displayName);
    if (known != memo.flags.constEnd()) return *known;
  }
  return *m_flags.insert(displayName, m_regions->flagOf(displayName));
}

}  // namespace vantor
