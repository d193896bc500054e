/*
 * Keeps the history of automatic starts as JSON text in the key-value store and lets the guard
 * judge it. admit() reads history and flag back, asks the guard, and writes only after an allow or
 * a give-up; noteUserAction() removes both keys. No copy is held in memory, so a decision rests on
 * what the store returns at that moment.
 */
#include "core/runtime/reconnect_guard_ledger.h"

#include <QByteArray>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <variant>

#include "core/model/json_reader.h"

namespace vantor {

namespace {

// Stored times are accepted from the epoch up to the start of the year 10000.
constexpr qint64 kLatestStoredMs = 253'402'300'800'000;

}  // namespace

ReconnectGuardLedger::ReconnectGuardLedger(KeyValueStore& store, DefaultReconnectGuard guard)
    : m_store(store), m_guard(guard) {}

QList<TimePoint> ReconnectGuardLedger::autoStarts(TimePoint now) const {
  const std::optional<QString> text = m_store.getString(QString::fromLatin1(kAutoStartsKey));
  if (!text) return {};
  const auto parsed = readJson(text->toUtf8());
  if (!parsed || !parsed->is_array()) return {};
  QList<TimePoint> starts;
  for (const nlohmann::ordered_json& element : *parsed) {
    qint64 ms = 0;
    if (element.is_number_integer() && !element.is_number_unsigned()) {
      // Signed and unsigned numbers are read apart: the unsigned branch compares before it casts,
      // because a value beyond the qint64 range would turn into a wrong time.
      ms = element.get<qint64>();
    } else if (element.is_number_unsigned() && element.get<quint64>() <= quint64(kLatestStoredMs)) {
      ms = static_cast<qint64>(element.get<quint64>());
    } else {
      continue;
    }
    // The upper bound is exclusive: 253402300800000 passes the unsigned test above and is dropped
    // here, as are negative numbers.
    if (ms < 0 || ms >= kLatestStoredMs) continue;
    starts.append(timeFromEpochMs(ms));
  }
  return DefaultReconnectGuard::inWindow(starts, now);
}

bool ReconnectGuardLedger::suppressed() const {
  return m_store.getBool(QString::fromLatin1(kSuppressedKey)).value_or(false);
}

QCoro::Task<ReconnectDecision> ReconnectGuardLedger::admit(TimePoint now) {
  const QList<TimePoint> starts = autoStarts(now);
  const ReconnectDecision decision = m_guard.decide(starts, now, suppressed());
  if (std::holds_alternative<ReconnectAllow>(decision)) {
    // The array is rewritten from the windowed starts, so older entries leave the store. Starts at
    // 1000 and 2000 with now at 5000 give [1000,2000,5000].
    QStringList items;
    for (const TimePoint t : starts) items << QString::number(epochMsFloor(t));
    items << QString::number(epochMsFloor(now));
    QString text = u'[' + items.join(u',') + u']';
    try {
      co_await m_store.setString(QString::fromLatin1(kAutoStartsKey), std::move(text));
    } catch (...) {
      // A lost write only means the next decision sees older data.
    }
  } else if (std::holds_alternative<ReconnectGiveUp>(decision)) {
    try {
      co_await m_store.setBool(QString::fromLatin1(kSuppressedKey), true);
    } catch (...) {
    }
  }
  co_return decision;
}

QCoro::Task<void> ReconnectGuardLedger::noteUserAction() {
  try {
    co_await m_store.remove(QString::fromLatin1(kAutoStartsKey));
  } catch (...) {
  }
  // A separate try block, so a failed first removal does not keep the flag's removal from being
  // attempted.
  try {
    co_await m_store.remove(QString::fromLatin1(kSuppressedKey));
  } catch (...) {
  }
}

}  // namespace vantor
