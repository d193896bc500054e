#pragma once

#include <QByteArrayView>
#include <QList>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>

#include "core/model/node_entry.h"

namespace vantor {

// A read-mostly sequence of node entries, kept packed: each node's texts sit
// in one byte block of its part (names as UTF-8, a tag that repeats its name
// or numbers it as "name (N)" held as that number), with one offset a node
// beside it. Entries are made on reading and hold no reference into the
// list, except that a share link shares the block's bytes.
//
// Joining lists shares their parts instead of copying them, so a merge costs
// one step per list, not one per node. Copies are cheap and never see each
// other's changes. Iterates in order; indexing walks the parts (few).
class NodeList {
 public:
  class Part;

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = NodeEntry;
    using difference_type = qsizetype;
    // Made on reading: const, so that a write to one fails to compile
    // instead of changing nothing.
    using reference = const NodeEntry;
    // An entry held for `->`.
    struct pointer {
      NodeEntry entry;
      const NodeEntry* operator->() const { return &entry; }
    };

    const_iterator() = default;
    const NodeEntry operator*() const;
    pointer operator->() const { return pointer{**this}; }
    const_iterator& operator++();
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
    const_iterator(const QList<std::shared_ptr<const Part>>* parts, qsizetype part) : m_parts(parts), m_part(part) {}
    const QList<std::shared_ptr<const Part>>* m_parts = nullptr;
    qsizetype m_part = 0;
    qsizetype m_index = 0;
  };
  using iterator = const_iterator;
  using value_type = NodeEntry;
  using size_type = qsizetype;

  NodeList() = default;
  NodeList(const QList<NodeEntry>& nodes) { append(nodes); }  // NOLINT: a list is a one-part node list
  NodeList(std::initializer_list<NodeEntry> nodes) : NodeList(QList<NodeEntry>(nodes)) {}

  // The lists laid end to end, their parts shared.
  static NodeList join(const QList<NodeList>& lists);

  const_iterator begin() const { return {&m_parts, 0}; }
  const_iterator end() const { return {&m_parts, m_parts.size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  qsizetype size() const { return m_size; }
  qsizetype count() const { return m_size; }
  bool isEmpty() const { return m_size == 0; }
  bool empty() const { return m_size == 0; }
  const NodeEntry first() const { return at(0); }
  const NodeEntry at(qsizetype i) const;
  const NodeEntry operator[](qsizetype i) const { return at(i); }
  // Only the tag of entry `i`, without making the rest.
  QString tagAt(qsizetype i) const;
  // The first entry tagged `tag`, read by tags alone; -1 when there is none.
  qsizetype indexOfTag(const QString& tag) const;
  bool containsTag(const QString& tag) const { return indexOfTag(tag) >= 0; }
  QStringList tags() const;
  // The entries as one plain list.
  QList<NodeEntry> toList() const;
  // Each entry's tag, display name in UTF-8 (as QString::toUtf8 gives it)
  // and share link bytes, in order, without making the entry: for work that
  // wants the bytes. The views last until `fn` returns.
  void forEachUtf8(const std::function<void(const QString& tag, QByteArrayView name, QByteArrayView link)>& fn) const;

  // Appending one entry grows the last part in place while no copy holds it:
  // a list built one entry at a time costs one step an entry.
  void append(const NodeEntry& node);
  void append(const QList<NodeEntry>& nodes);
  void append(const NodeList& nodes);
  NodeList& operator+=(const QList<NodeEntry>& nodes) {
    append(nodes);
    return *this;
  }
  NodeList& operator+=(const NodeList& nodes) {
    append(nodes);
    return *this;
  }
  friend NodeList operator+(NodeList a, const NodeList& b) {
    a.append(b);
    return a;
  }
  // Parts that lose no entry stay shared.
  template <typename Predicate>
  qsizetype removeIf(Predicate predicate) {
    return removeWhere([&predicate](const NodeEntry& node) { return bool(predicate(node)); });
  }
  // The parts the list is made of: joined lists share them. A part's key
  // names it while any list holds it, and its entries never change meanwhile.
  qsizetype partCount() const { return m_parts.size(); }
  const void* partKey(qsizetype part) const { return m_parts.at(part).get(); }
  // Part `part` alone, shared.
  NodeList partList(qsizetype part) const;
  // The bytes its parts hold the nodes' texts in.
  qsizetype byteSize() const;
  // Own storage of its own, as a new list has.
  void detach() { m_parts.detach(); }
  // The same storage: a list not changed since it was copied.
  bool isSharedWith(const NodeList& other) const { return m_parts.isSharedWith(other.m_parts); }
  // Names the storage while it is held: a new list has a new key.
  const void* storageKey() const { return m_parts.constData(); }

  bool operator==(const NodeList& other) const;
  friend bool operator==(const NodeList& a, const QList<NodeEntry>& b) { return a == NodeList(b); }

 private:
  const Part& partOf(qsizetype& i) const;
  qsizetype removeWhere(const std::function<bool(const NodeEntry&)>& predicate);

  // Never an empty part; a part changes only while this list alone holds it.
  QList<std::shared_ptr<const Part>> m_parts;
  qsizetype m_size = 0;
};

}  // namespace vantor
