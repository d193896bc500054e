#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace vantor {

// Values per node tag in the order the tags were first seen; a later value
// for a tag replaces the earlier one in place.
template <typename V>
class NodeValues {
 public:
  void set(const QString& tag, V value) {
    ++m_revision;
    if (auto it = m_index.constFind(tag); it != m_index.cend()) {
      m_entries[*it].second = std::move(value);
      return;
    }
    m_index.insert(tag, m_entries.size());
    m_entries.append({tag, std::move(value)});
  }
  std::optional<V> value(const QString& tag) const {
    if (auto it = m_index.constFind(tag); it != m_index.cend()) return m_entries.at(*it).second;
    return std::nullopt;
  }
  bool contains(const QString& tag) const { return m_index.contains(tag); }
  qsizetype size() const { return m_entries.size(); }
  bool isEmpty() const { return m_entries.isEmpty(); }
  const QList<std::pair<QString, V>>& entries() const { return m_entries; }
  auto begin() const { return m_entries.cbegin(); }
  auto end() const { return m_entries.cend(); }

  // Raised by every set: a copy with the same revision holds the same
  // values, and one whose revision rose by as many as its size only gained
  // entries at the end.
  quint64 revision() const { return m_revision; }

  bool operator==(const NodeValues& other) const { return m_entries == other.m_entries; }

 private:
  quint64 m_revision = 0;
  QList<std::pair<QString, V>> m_entries;
  QHash<QString, qsizetype> m_index;
};

// What the kernel has printed so far during a URL test: one JSON object per
// standard-output line (a result per node, then a closing line) and the last
// standard-error lines for diagnostics. Unreadable lines are counted, never
// fatal.
class UrlTestOutput final {
 public:
  static constexpr int kStderrTailLines = 8;

  // One standard-output line.
  void readLine(const QString& line);
  // One standard-error line; blank lines are skipped.
  void readStderrLine(const QString& line);

  // Delay in ms per node (negative: the measurement failed).
  const NodeValues<int>& results() const { return m_results; }
  // The kernel's reason per node, where it gave one.
  const NodeValues<QString>& reasons() const { return m_reasons; }
  bool sawDoneLine() const { return m_sawDoneLine; }
  std::optional<qint64> total() const { return m_total; }
  // The closing line said the kernel's own overall limit ended the test.
  bool kernelTimeout() const { return m_kernelTimeout; }
  int nonJsonLines() const { return m_nonJsonLines; }
  // The last non-empty standard-error lines, trimmed, oldest first, with
  // credentials hidden.
  const QStringList& stderrTail() const { return m_stderrTail; }

 private:
  NodeValues<int> m_results;
  NodeValues<QString> m_reasons;
  bool m_sawDoneLine = false;
  std::optional<qint64> m_total;
  bool m_kernelTimeout = false;
  int m_nonJsonLines = 0;
  QStringList m_stderrTail;
  // The last standard-error lines as printed, blank ones too: masking a line
  // looks at the lines above it.
  QStringList m_stderrContext;
};

}  // namespace vantor
