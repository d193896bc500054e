#pragma once

#include <QList>

#include <initializer_list>
#include <iterator>

#include "core/model/node_entry.h"

namespace vantor {

// A read-mostly sequence of node entries made of whole lists laid end to end.
// Joining the subscriptions' lists shares them instead of copying their
// entries, so a merge costs one step per list, not one per node. Iterates in
// order; indexing walks the lists (few).
class NodeList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NodeEntry;
    using difference_type = qsizetype;
    using pointer = const NodeEntry*;
    using reference = const NodeEntry&;

    const_iterator() = default;
    reference operator*() const { return (*m_parts)[m_part][m_index]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++m_index == (*m_parts)[m_part].size()) {
        ++m_part;
        m_index = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const {
      return m_part == other.m_part && m_index == other.m_index;
    }

   private:
    friend class NodeList;
    const_iterator(const QList<QList<NodeEntry>>* parts, qsizetype part) : m_parts(parts), m_part(part) {}
    const QList<QList<NodeEntry>>* m_parts = nullptr;
    qsizetype m_part = 0;
    qsizetype m_index = 0;
  };
  using iterator = const_iterator;
  using value_type = NodeEntry;
  using size_type = qsizetype;

  NodeList() = default;
  NodeList(QList<NodeEntry> nodes) { append(std::move(nodes)); }  // NOLINT: a list is a one-part node list
  NodeList(std::initializer_list<NodeEntry> nodes) : NodeList(QList<NodeEntry>(nodes)) {}

  // The parts laid end to end; each part's entries are shared, not copied.
  static NodeList join(const QList<QList<NodeEntry>>& parts);

  const_iterator begin() const { return {&m_parts, 0}; }
  const_iterator end() const { return {&m_parts, m_parts.size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  qsizetype size() const { return m_size; }
  qsizetype count() const { return m_size; }
  bool isEmpty() const { return m_size == 0; }
  bool empty() const { return m_size == 0; }
  const NodeEntry& first() const { return m_parts.first().first(); }
  const NodeEntry& at(qsizetype i) const;
  const NodeEntry& operator[](qsizetype i) const { return at(i); }
  // One flat list: shared when the list is a single part, else a copy.
  QList<NodeEntry> toList() const;

  void append(const NodeEntry& node);
  void append(QList<NodeEntry> nodes);
  NodeList& operator+=(QList<NodeEntry> nodes) {
    append(std::move(nodes));
    return *this;
  }
  template <typename Predicate>
  qsizetype removeIf(Predicate predicate) {
    QList<NodeEntry> kept = toList();
    const qsizetype removed = kept.removeIf(predicate);
    if (removed > 0) *this = NodeList(std::move(kept));
    return removed;
  }
  // Own storage of its own, as a new list has.
  void detach() { m_parts.detach(); }
  // The same storage: a list not changed since it was copied.
  bool isSharedWith(const NodeList& other) const { return m_parts.isSharedWith(other.m_parts); }

  bool operator==(const NodeList& other) const;
  friend bool operator==(const NodeList& a, const QList<NodeEntry>& b) { return a == NodeList(b); }

 private:
  QList<QList<NodeEntry>> m_parts;  // never an empty part
  qsizetype m_size = 0;
};

}  // namespace vantor
