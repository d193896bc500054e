#include "core/runtime/latency_memory.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <coroutine>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/loop.h"
#include "base/async/run_heavy.h"
#include "core/model/json_reader.h"
#include "core/storage/key_value_store.h"

namespace vantor {

namespace {

// The range of a calendar date: 100,000,000 days either side of the epoch.
constexpr qint64 kLatestDateMs = 8'640'000'000'000'000;

bool aDate(qint64 ms) { return ms >= -kLatestDateMs && ms <= kLatestDateMs; }

// What an entry's text adds beside its tag, at most: the quotes and brackets,
// a latency, a 16-digit fingerprint and a time.
constexpr qint64 kEntryTextBeyondTag = 56;

constexpr qsizetype kFreedOffLoopFrom = 2000;

// A forget's work per entry and per given fingerprint: a look-up and a compare,
// and a copy of each entry that stays.
constexpr qint64 kForgetWorkPerEntry = 64;

}  // namespace

// A change's place in line: it starts once the changes asked for before it
// have replaced the entries, and lets the next one start once it has too (or
// once its frame is gone, having given up).
class LatencyMemory::Turn {
 public:
  explicit Turn(Completer<void>& last) : m_previous(last.result()) { last = m_mine; }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() { m_mine.complete(); }

  void end() { m_mine.complete(); }

  // Holds a pointer only: harmless as a temporary of a co_await expression.
  struct Wait {
    SharedResult<void>* previous;
    bool await_ready() const noexcept { return previous->isCompleted(); }
    void await_suspend(std::coroutine_handle<> waiter) { previous->operator co_await().await_suspend(waiter); }
    void await_resume() const noexcept {}
  };
  Wait operator co_await() { return Wait{&m_previous}; }

 private:
  SharedResult<void> m_previous;
  Completer<void> m_mine;
};

void LatencyEntries::set(const QString& tag, const LatencyEntry& entry) {
  const qsizetype before = byTag.size();
  byTag.insert(tag, entry);
  if (byTag.size() != before) order.append(tag);
}

LatencyMemory::LatencyMemory(KeyValueStore& store) : m_store(store) { m_lastChange.complete(); }

const LatencyEntries& LatencyMemory::entries() {
  if (!m_entries) m_entries = decode(m_store.getString(QString::fromLatin1(kKey)).value_or(QString()));
  return *m_entries;
}

LatencyEntries LatencyMemory::decode(const QString& text) {
  LatencyEntries out;
  if (text.isEmpty()) return out;
  const QByteArray utf8 = text.toUtf8();
  const std::optional<nlohmann::ordered_json> doc = readJson(utf8);
  if (!doc || !doc->is_object()) return out;
  const auto v = doc->find("v");
  const auto nodes = doc->find("nodes");
  if (v == doc->end() || !v->is_number_integer() || v->get<qint64>() != 1) return out;
  if (nodes == doc->end() || !nodes->is_object()) return out;
  for (const auto& [name, value] : nodes->items()) {
    if (!value.is_array() || value.size() != 3) continue;
    const auto& ms = value[0];
    const auto& fingerprint = value[1];
    const auto& at = value[2];
    if (!ms.is_number_integer() || !fingerprint.is_string() || !at.is_number_integer()) continue;
    // A value beyond an int or a time beyond the calendar is damage: that entry only is skipped.
    if (ms.is_number_unsigned() ? ms.get<quint64>() > quint64(INT_MAX) : (ms.get<qint64>() < INT_MIN || ms.get<qint64>() > INT_MAX)) {
      continue;
    }
    if (at.is_number_unsigned() && at.get<quint64>() > quint64(kLatestDateMs)) continue;
    if (!aDate(at.get<qint64>())) continue;
    out.set(QString::fromStdString(name),
            LatencyEntry{timeFromEpochMs(at.get<qint64>()), QString::fromStdString(fingerprint.get<std::string>()),
                         static_cast<int>(ms.get<qint64>())});
  }
  return out;
}

namespace {

// What a text takes written inside a JSON string: its UTF-8 bytes, and one
// more for each quote and backslash. JSON text has no raw control characters.
qint64 quotedBytes(std::string_view text) {
  return static_cast<qint64>(text.size() + std::count(text.begin(), text.end(), '"') +
                             std::count(text.begin(), text.end(), '\\'));
}

}  // namespace

QString LatencyMemory::encode(const LatencyEntries& entries, qint64 maxBytes) {
  // Written member by member: a JSON object tree looks every key up linearly.
  const auto quoted = [](const QString& text) {
    return nlohmann::ordered_json(text.toStdString()).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  constexpr std::string_view kHead = R"({"v":1,"nodes":{)";
  constexpr std::string_view kEnd = "}}";
  std::vector<std::string> members;
  std::vector<qint64> times;
  members.reserve(entries.order.size());
  times.reserve(entries.order.size());
  qint64 total = quotedBytes(kHead) + quotedBytes(kEnd);
  for (const QString& tag : entries.order) {
    const LatencyEntry& e = entries.byTag[tag];
    std::string member = quoted(tag);
    member += ":[";
    member += std::to_string(e.ms);
    member += ',';
    member += quoted(e.fingerprint);
    member += ',';
    member += std::to_string(epochMsFloor(e.at));
    member += ']';
    total += quotedBytes(member) + 1;  // and its comma
    members.push_back(std::move(member));
    times.push_back(epochMsFloor(e.at));
  }
  std::vector<bool> left(members.size(), false);
  if (total > maxBytes) {
    // Newest first, and of equal times the last added: kept while they fit.
    std::vector<std::size_t> newest(members.size());
    std::iota(newest.begin(), newest.end(), std::size_t{0});
    std::sort(newest.begin(), newest.end(),
              [&times](std::size_t a, std::size_t b) { return times[a] != times[b] ? times[a] > times[b] : a > b; });
    qint64 kept = quotedBytes(kHead) + quotedBytes(kEnd);
    std::size_t i = 0;
    for (; i < newest.size(); ++i) {
      const qint64 size = quotedBytes(members[newest[i]]) + 1;
      if (kept + size > maxBytes) break;
      kept += size;
    }
    for (; i < newest.size(); ++i) left[newest[i]] = true;
  }
  std::string out(kHead);
  bool first = true;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (left[i]) continue;
    if (!first) out += ',';
    first = false;
    out += members[i];
  }
  out += kEnd;
  return QString::fromStdString(out);
}

void LatencyMemory::keep(const QString& tag, const LatencyEntry& e, const FingerprintOf& fingerprintOf, TimePoint now,
                        LatencyEntries& out, QSet<QString>& absent) {
  if (e.at > now) return;
  const std::optional<QString> current = fingerprintOf(tag);
  if (current && *current != e.fingerprint) return;
  if (!current) absent.insert(tag);
  out.order.append(tag);
  out.byTag.insert(tag, e);
}

LatencyEntries LatencyMemory::kept(const FingerprintOf& fingerprintOf, TimePoint now, QSet<QString>& absent) {
  const LatencyEntries& all = entries();
  LatencyEntries out;
  for (const QString& tag : all.order) keep(tag, *all.byTag.constFind(tag), fingerprintOf, now, out, absent);
  return out;
}

QMap<QString, int> LatencyMemory::visible(const FingerprintOf& fingerprintOf, TimePoint now) {
  QMap<QString, int> out;
  const LatencyEntries& all = entries();
  for (const QString& tag : all.order) {
    const LatencyEntry& e = all.byTag[tag];
    if (e.at > now) continue;
    const std::optional<QString> current = fingerprintOf(tag);
    if (current && *current == e.fingerprint) out.insert(tag, e.ms);
  }
  return out;
}

void LatencyMemory::bound(LatencyEntries& entries, const QSet<QString>& absent, TimePoint now) {
  if (absent.isEmpty()) return;
  struct Aged {
    QString tag;
    TimePoint at;
  };
  QList<Aged> aged;
  QSet<QString> drop;
  for (const QString& tag : entries.order) {
    if (!absent.contains(tag)) continue;
    const LatencyEntry& e = *entries.byTag.constFind(tag);
    if (now - e.at > kAbsentNodeLifetime) {
      drop.insert(tag);
    } else {
      aged.append({tag, e.at});
    }
  }
  const qsizetype excess = entries.order.size() - drop.size() - kMaxEntries;
  if (excess > 0) {
    // Only absent nodes make room, oldest first: the current nodes' values
    // are what the memory is for, and the subscriptions bound their number.
    std::stable_sort(aged.begin(), aged.end(), [](const Aged& a, const Aged& b) { return a.at < b.at; });
    for (qsizetype i = 0; i < excess && i < aged.size(); ++i) drop.insert(aged[i].tag);
  }
  if (drop.isEmpty()) return;
  // Taken out in place: the thousands of kept entries stay where they are.
  entries.order.removeIf([&drop](const QString& tag) { return drop.contains(tag); });
  for (const QString& tag : std::as_const(drop)) entries.byTag.remove(tag);
}

QCoro::Task<void> LatencyMemory::recordRound(QMap<QString, int> results, bool complete, FingerprintOf fingerprintOf,
                                             TimePoint now, QSet<QString> connectableTags) {
  if (results.isEmpty()) co_return;
  const LifetimeToken life = m_lifetime.token();
  Turn turn(m_lastChange);
  co_await turn;
  if (life.expired()) co_return;
  // A round of thousands of nodes is gone over a slice at a time; the
  // changes asked for meanwhile wait for it, so none is lost or undone.
  LatencyEntries all = entries();
  QSet<QString> absent;
  LatencyEntries next;
  // Room for all at once: growing the table would move its entries within one turn.
  next.order.reserve(all.order.size() + results.size());
  next.byTag.reserve(all.order.size() + results.size());
  qsizetype steps = 0;
  for (const QString& tag : std::as_const(all.order)) {
    if (++steps % kRoundStepsPerTurn == 0) {
      co_await yieldToLoop();
      if (life.expired()) co_return;
    }
    // Dropped before anything else is looked up: a complete round drops most.
    if (complete && connectableTags.contains(tag)) continue;
    keep(tag, *all.byTag.constFind(tag), fingerprintOf, now, next, absent);
  }
  for (auto it = results.cbegin(); it != results.cend(); ++it) {
    if (++steps % kRoundStepsPerTurn == 0) {
      co_await yieldToLoop();
      if (life.expired()) co_return;
    }
    if (std::optional<QString> fp = fingerprintOf(it.key())) {
      // A node that came back while the round was gone over is no longer absent.
      absent.remove(it.key());
      next.set(it.key(), LatencyEntry{now, std::move(*fp), it.value()});
    }
  }
  bound(next, absent, now);
  // This copy must not be the last hold on the entries it replaces: freeing them is a worker's job.
  all = LatencyEntries{};
  QCoro::Task<void> saving = save(std::move(next), turn);
  co_await std::move(saving);
}

QCoro::Task<void> LatencyMemory::recordOne(QString tag, int ms, FingerprintOf fingerprintOf, TimePoint now) {
  const std::optional<QString> fp = fingerprintOf(tag);
  if (!fp) co_return;
  const LifetimeToken life = m_lifetime.token();
  Turn turn(m_lastChange);
  co_await turn;
  if (life.expired()) co_return;
  QSet<QString> absent;
  LatencyEntries next = kept(fingerprintOf, now, absent);
  next.set(tag, LatencyEntry{now, *fp, ms});
  bound(next, absent, now);
  QCoro::Task<void> saving = save(std::move(next), turn);
  co_await std::move(saving);
}

std::optional<LatencyEntries> LatencyMemory::forgotten(const LatencyEntries& entries,
                                                      const QMap<QString, QString>& fingerprints) {
  const auto matches = [&](const QString& tag) {
    const auto given = fingerprints.constFind(tag);
    return given != fingerprints.cend() && *given == entries.byTag.constFind(tag)->fingerprint;
  };
  if (std::none_of(entries.order.cbegin(), entries.order.cend(), matches)) return std::nullopt;
  LatencyEntries out;
  out.order.reserve(entries.order.size());
  out.byTag.reserve(entries.byTag.size());
  for (const QString& tag : entries.order) {
    if (matches(tag)) continue;
    out.order.append(tag);
    out.byTag.insert(tag, *entries.byTag.constFind(tag));
  }
  return out;
}

QCoro::Task<void> LatencyMemory::forget(QMap<QString, QString> fingerprints) {
  if (fingerprints.isEmpty()) co_return;
  const LifetimeToken life = m_lifetime.token();
  Turn turn(m_lastChange);
  co_await turn;
  if (life.expired()) co_return;
  // A removed subscription's nodes against the whole memory: tens of
  // thousands of look-ups, made on a worker. Changes asked for meanwhile wait
  // for this one, so none is lost and no forgotten entry comes back.
  struct Inputs {
    LatencyEntries entries;
    QMap<QString, QString> fingerprints;
  };
  const LatencyEntries& all = entries();
  const qint64 size = (all.order.size() + fingerprints.size()) * kForgetWorkPerEntry;
  const auto work = [](const Inputs& in) { return forgotten(in.entries, in.fingerprints); };
  QCoro::Task<std::optional<LatencyEntries>> working = runHeavy(work, Inputs{all, std::move(fingerprints)}, size);
  std::optional<LatencyEntries> next = co_await std::move(working);
  if (life.expired() || !next) co_return;
  QCoro::Task<void> saving = save(std::move(*next), turn);
  co_await std::move(saving);
}

QCoro::Task<void> LatencyMemory::save(LatencyEntries next, Turn& turn) {
  // The thousands of entries a round replaces are freed on a worker, at no cost to the loop.
  if (m_entries && m_entries->order.size() >= kFreedOffLoopFrom) {
    releaseOffLoop(std::exchange(*m_entries, std::move(next)));
  } else {
    m_entries = std::move(next);
  }
  turn.end();
  const quint64 save = ++m_saves;
  qint64 size = 0;
  for (const QString& tag : m_entries->order) size += tag.size() + kEntryTextBeyondTag;
  QString text;
  if (size > kHeavyThreshold) {
    const LifetimeToken life = m_lifetime.token();
    // The worker reads its own copy, which shares the entries until the next change.
    const auto encodeAll = [](const LatencyEntries& entries) { return encode(entries); };
    QCoro::Task<QString> encoding = runHeavy(encodeAll, *m_entries, size);
    text = co_await std::move(encoding);
    // A later save writes newer entries; this text must not land after it.
    if (life.expired() || save != m_saves) co_return;
  } else {
    text = encode(*m_entries);
  }
  try {
    co_await m_store.setString(QString::fromLatin1(kKey), text);
  } catch (...) {
    // The store has logged it; the entries stay in memory for this run.
  }
}

}  // namespace vantor
