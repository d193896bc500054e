#pragma once

#include <QList>
#include <QString>

#include <initializer_list>
#include <utility>

namespace vantor {

// Request headers in the order they are to go out. A name appears once (any
// letter case): setting it again replaces the value where it stands.
class HttpHeaders {
 public:
  using Entry = std::pair<QString, QString>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) set(e.first, e.second);
  }

  void set(const QString& name, const QString& value) {
    for (Entry& e : m_entries) {
      if (e.first.compare(name, Qt::CaseInsensitive) == 0) {
        e.second = value;
        return;
      }
    }
    m_entries.append({name, value});
  }

  // The value of the header (name in any case), or `fallback`.
  QString value(const QString& name, const QString& fallback = {}) const {
    for (const Entry& e : m_entries) {
      if (e.first.compare(name, Qt::CaseInsensitive) == 0) return e.second;
    }
    return fallback;
  }

  bool isEmpty() const { return m_entries.isEmpty(); }
  qsizetype size() const { return m_entries.size(); }
  void clear() { m_entries.clear(); }
  QList<Entry>::const_iterator begin() const { return m_entries.cbegin(); }
  QList<Entry>::const_iterator end() const { return m_entries.cend(); }

  bool operator==(const HttpHeaders&) const = default;

 private:
  QList<Entry> m_entries;
};

}  // namespace vantor
