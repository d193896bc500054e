#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

#include "core/storage/persisted_state.h"
#include "core/subscription/default_subscription_repository.h"
#include "support/event_loop.h"
#include "support/failure_of.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_state_store.h"
#include "support/fakes/fake_subscription_fetcher.h"
#include "support/fakes/fake_subscription_parser.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

namespace vantor::test {

// An outbound array text with one node outbound per tag and `extra` outbounds
// of type direct (which are not nodes).
inline QString outboundsFor(const QStringList& tags, int extra = 0) {
  QStringList items;
  for (const QString& tag : tags) {
    items << QStringLiteral(R"({"type":"shadowsocks","tag":"%1","server":"192.0.2.1","server_port":8388})").arg(tag);
  }
  for (int i = 0; i < extra; ++i) items << QStringLiteral(R"({"type":"direct","tag":"direct-%1"})").arg(i);
  return u'[' + items.join(u',') + u']';
}

inline QList<NodeEntry> nodesNamed(const QStringList& names) {
  QList<NodeEntry> out;
  for (const QString& name : names) out.append(NodeEntry{name, name, QStringLiteral("ss://") + name});
  return out;
}

inline ParsedSubscription parsedOf(const QStringList& names) {
  return ParsedSubscription{nodesNamed(names), outboundsFor(names), {}, {}};
}

// A stored subscription whose nodes and outbounds belong together.
inline SubscriptionSource storedSource(const QString& id, const QString& url, const QStringList& names) {
  SubscriptionSource s;
  s.id = id;
  s.url = url;
  s.nodes = nodesNamed(names);
  if (!names.isEmpty()) s.outboundsJson = outboundsFor(names);
  return s;
}

inline QStringList tagsOf(const NodeList& nodes) {
  QStringList out;
  for (const NodeEntry& n : nodes) out << n.tag;
  return out;
}

// A repository over fakes, with every published snapshot recorded.
class RepositoryTest : public ::testing::Test {
 public:
  RepositoryTest() { fetcher.fetchCall.setFallback(FetchedSubscription{QStringLiteral("body"), {}, {}, {}}); }
  // Writes and refreshes still under way finish while the fakes are alive.
  ~RepositoryTest() override { drainPostedWork(); }

  // Loads `state` as the stored state and settles every write.
  void loadState(const PersistedState& state) {
    store.stored = state;
    runTask(repo->load());
    drainPostedWork();
    store.writes.clear();
    published.clear();
  }

  SubscriptionSource source(int index) const { return repo->snapshot().sources.at(index); }

  FakeClock clock;
  FakeStateStore store;
  FakeSubscriptionFetcher fetcher;
  FakeSubscriptionParser parser;
  FakeDiagnosticLog log;
  std::unique_ptr<DefaultSubscriptionRepository> repo =
      std::make_unique<DefaultSubscriptionRepository>(store, fetcher, parser, log, clock);
  QList<SubscriptionsSnapshot> published;
  Subscription listening = repo->snapshots().subscribe([this](const SubscriptionsSnapshot& s) { published << s; });
};

}  // namespace vantor::test
