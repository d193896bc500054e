#pragma once

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

#include "base/async/completer.h"
#include "base/async/lifetime.h"
#include "core/model/time_point.h"

namespace vantor {

class KeyValueStore;

// One remembered measurement: when, of which form of the node, and the
// latency (0 or less: the node failed; -1 from a single-node retest).
struct LatencyEntry {
  TimePoint at{};
  QString fingerprint{};
  int ms = 0;

  bool operator==(const LatencyEntry&) const = default;
};

// The remembered entries by node tag, in insertion order.
struct LatencyEntries {
  QStringList order{};
  QHash<QString, LatencyEntry> byTag{};

  bool operator==(const LatencyEntries&) const = default;
  void set(const QString& tag, const LatencyEntry& entry);
};

// The last measured latency of each node across runs, valid only while the
// node keeps the fingerprint it had when measured. Lives in one preference
// text; read on first use, then the authority for the process: a change
// shows in `entries` at once, while the text of a big memory is made on a
// worker and written after; a later change's text replaces one not yet
// written. A forget of a big memory is worked out on a worker: changes asked
// for meanwhile wait for it, so each applies to the entries its predecessors
// left. Bounded: entries of absent nodes expire, and only so many of them
// are kept; the stored text holds the newest entries that fit kMaxStoredBytes,
// so that it never crowds the user's settings out of the preference file it
// shares with them. Event-loop thread only; the store must outlive it.
class LatencyMemory {
 public:
  static constexpr const char* kKey = "latency.remembered.v1";
  // An entry of a node the subscriptions no longer list is kept this long.
  static constexpr std::chrono::hours kAbsentNodeLifetime{24 * 30};
  // Beyond this many entries, the oldest of absent nodes are dropped.
  static constexpr int kMaxEntries = 2000;
  // The most the stored text may take, counted as it stands quoted inside a
  // JSON document (each quote and backslash escaped): half of what a
  // preference file may hold, the rest left to the settings.
  static constexpr qint64 kMaxStoredBytes = 2 * 1024 * 1024;
  // The most entries and results of a round gone over in one turn of the
  // loop: a count, so that what a turn holds is the same on any machine.
  static constexpr qsizetype kRoundStepsPerTurn = 512;

  // Tag to fingerprint; none for a tag that is not among the current nodes.
  using FingerprintOf = std::function<std::optional<QString>(const QString& tag)>;

  explicit LatencyMemory(KeyValueStore& store);

  const LatencyEntries& entries();
  // Tag to ms of the entries measured by now whose node still has the same fingerprint.
  QMap<QString, int> visible(const FingerprintOf& fingerprintOf, TimePoint now);
  // A complete round replaces the values of every current node; an
  // incomplete one only adds. An empty table writes nothing. A big round
  // takes a few turns of the loop to land; the changes asked for after it
  // land after it, in order.
  QCoro::Task<void> recordRound(QMap<QString, int> results, bool complete, FingerprintOf fingerprintOf, TimePoint now,
                                QSet<QString> connectableTags);
  QCoro::Task<void> recordOne(QString tag, int ms, FingerprintOf fingerprintOf, TimePoint now);
  // Removes the entries whose stored fingerprint equals the one given for their tag.
  QCoro::Task<void> forget(QMap<QString, QString> fingerprints);
  // The entries `forget` leaves; none when it would remove nothing.
  static std::optional<LatencyEntries> forgotten(const LatencyEntries& entries, const QMap<QString, QString>& fingerprints);

  // The stored form of `entries`: {"v":1,"nodes":{"<tag>":[ms,"<fp>",<epoch ms>]}},
  // in their order. When they do not all fit `maxBytes` (counted as for
  // kMaxStoredBytes), the oldest are left out first, and of equal times the
  // earliest added.
  static QString encode(const LatencyEntries& entries, qint64 maxBytes = kMaxStoredBytes);
  // Reads a stored text; anything damaged or foreign is skipped, never thrown.
  static LatencyEntries decode(const QString& text);

 private:
  class Turn;

  // Adds `e` to `out` if it is to be kept at `now`; `absent` gains it if its node is gone.
  static void keep(const QString& tag, const LatencyEntry& e, const FingerprintOf& fingerprintOf, TimePoint now,
                   LatencyEntries& out, QSet<QString>& absent);
  // The entries to keep at `now`; `absent` gains the kept ones whose node is gone.
  LatencyEntries kept(const FingerprintOf& fingerprintOf, TimePoint now, QSet<QString>& absent);
  static void bound(LatencyEntries& entries, const QSet<QString>& absent, TimePoint now);
  // Replaces the entries, which ends `turn`, then writes them.
  QCoro::Task<void> save(LatencyEntries next, Turn& turn);

  KeyValueStore& m_store;
  std::optional<LatencyEntries> m_entries;
  // Raised by every save: a text made on a worker is written only while it is the latest.
  quint64 m_saves = 0;
  // Ends when the last change asked for has replaced the entries.
  Completer<void> m_lastChange;
  Lifetime m_lifetime;
};

}  // namespace vantor
