#include "core/model/node_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

namespace vantor {

// The packed nodes of one part. A node's bytes, from its start: a kind byte,
// then the share link (length, bytes and a zero after them, as every
// QByteArray has), the display name and the tag, each present as its kind
// says. Lengths are base-128 numbers, low digits first.
class NodeList::Part {
 public:
  // Packs nodes from `from` on, as many as one part's offsets can reach,
  // and moves `from` past them.
  static std::shared_ptr<const Part> pack(const QList<NodeEntry>& nodes, qsizetype& from);
  // Adds one node at the end, unless the offsets cannot reach it.
  bool add(const NodeEntry& node);

  qsizetype size() const { return static_cast<qsizetype>(m_starts.size()); }
  qsizetype bytes() const { return m_bytes.size(); }
  NodeEntry at(qsizetype i) const;
  QString tagAt(qsizetype i) const;
  // Whether entry `i` is tagged `tag`, read in place where it can be.
  bool hasTag(qsizetype i, QStringView tag) const;
  void forEachUtf8(const std::function<void(const QString&, QByteArrayView, QByteArrayView)>& fn) const;

 private:
  enum : unsigned char {
    kLinkHeld = 0x01,
    // A name: absent (a null text), UTF-8, or UTF-16 when it is not well formed.
    kNameShift = 1,
    kNameUtf8 = 1,
    kNameUtf16 = 2,
    // A tag: as a name, or the name itself, or "name (N)".
    kTagShift = 3,
    kTagUtf8 = 1,
    kTagUtf16 = 2,
    kTagIsName = 3,
    kTagNumbered = 4,
  };

  static constexpr qsizetype kReach = std::numeric_limits<quint32>::max();

  class Reader;
  void put(const NodeEntry& node);
  void putNumber(quint64 value);
  void putText(const QString& text, unsigned kind);

  QByteArray m_bytes;
  std::vector<quint32> m_starts;
};

namespace {

// The tag's number when it reads "<name> (N)" exactly, N being 2 or more.
std::optional<quint32> tagNumber(const QString& tag, const QString& name) {
  const qsizetype prefix = name.size() + 2;
  if (tag.size() < prefix + 2 || !tag.startsWith(name) || !tag.endsWith(u')')) return std::nullopt;
  if (tag.at(name.size()) != u' ' || tag.at(name.size() + 1) != u'(') return std::nullopt;
  const QStringView digits = QStringView(tag).sliced(prefix, tag.size() - prefix - 1);
  if (digits.size() > 9 || digits.front() == u'0') return std::nullopt;
  quint32 value = 0;
  for (QChar c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<quint32>(c.unicode() - u'0');
  }
  if (value < 2) return std::nullopt;
  return value;
}

QString numberedTag(const QString& name, quint32 number) {
  return name + QStringLiteral(" (") + QString::number(number) + u')';
}

// `length` bytes of `block` from `from`, sharing its storage.
QByteArray sliceOfBlock(QByteArray block, qsizetype from, qsizetype length) {
  QByteArray::DataPointer slice = std::move(block.data_ptr());
  slice.setBegin(slice.data() + from);
  slice.size = length;
  return QByteArray(std::move(slice));
}

}  // namespace

class NodeList::Part::Reader {
 public:
  Reader(const Part& part, qsizetype i)
      : m_part(part), m_at(part.m_bytes.constData() + part.m_starts[static_cast<std::size_t>(i)]) {}

  unsigned char kind() { return static_cast<unsigned char>(*m_at++); }
  quint64 number() {
    quint64 value = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*m_at++);
      value |= static_cast<quint64>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  Utf8Text link() {
    const auto length = static_cast<qsizetype>(number());
    const qsizetype from = m_at - m_part.m_bytes.constData();
    m_at += length + 1;
    return Utf8Text::sharing(sliceOfBlock(m_part.m_bytes, from, length));
  }
  void skipLink() { m_at += static_cast<qsizetype>(number()) + 1; }
  // Past the zero that ends a link's bytes.
  void skipTerminator() { ++m_at; }
  QUtf8StringView utf8() {
    const auto length = static_cast<qsizetype>(number());
    const QUtf8StringView out(m_at, length);
    m_at += length;
    return out;
  }
  // A text of a kind the name and the tag share.
  QString text(unsigned kind) {
    if (kind == kNameUtf8) {
      const auto length = static_cast<qsizetype>(number());
      QString out = QString::fromUtf8(m_at, length);
      m_at += length;
      return out.isNull() ? QStringLiteral("") : out;
    }
    if (kind == kNameUtf16) {
      const auto units = static_cast<qsizetype>(number());
      QString out(units, Qt::Uninitialized);
      std::memcpy(out.data(), m_at, static_cast<std::size_t>(units) * sizeof(char16_t));
      m_at += units * static_cast<qsizetype>(sizeof(char16_t));
      return out.isNull() ? QStringLiteral("") : out;
    }
    return {};
  }

 private:
  const Part& m_part;
  const char* m_at;
};

void NodeList::Part::putNumber(quint64 value) {
  while (value >= 0x80) {
    m_bytes.append(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  m_bytes.append(static_cast<char>(value));
}

void NodeList::Part::putText(const QString& text, unsigned kind) {
  if (kind == kNameUtf8) {
    const QByteArray utf8 = text.toUtf8();
    putNumber(static_cast<quint64>(utf8.size()));
    m_bytes.append(utf8);
  } else if (kind == kNameUtf16) {
    putNumber(static_cast<quint64>(text.size()));
    m_bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * static_cast<qsizetype>(sizeof(char16_t)));
  }
}

void NodeList::Part::put(const NodeEntry& node) {
  const auto textKind = [](const QString& text) -> unsigned {
    if (text.isNull()) return 0;
    return text.isValidUtf16() ? kNameUtf8 : kNameUtf16;
  };
  const unsigned nameKind = textKind(node.displayName);
  unsigned tagKind = textKind(node.tag);
  std::optional<quint32> number;
  if (tagKind != 0 && nameKind != 0) {
    if (node.tag == node.displayName) {
      tagKind = kTagIsName;
    } else if ((number = tagNumber(node.tag, node.displayName))) {
      tagKind = kTagNumbered;
    }
  }
  const bool linkHeld = !node.rawLink.utf8().isNull();
  m_bytes.append(static_cast<char>((linkHeld ? kLinkHeld : 0) | nameKind << kNameShift | tagKind << kTagShift));
  if (linkHeld) {
    putNumber(static_cast<quint64>(node.rawLink.size()));
    m_bytes.append(node.rawLink.utf8());
    m_bytes.append('\0');
  }
  putText(node.displayName, nameKind);
  if (tagKind == kTagNumbered) {
    putNumber(*number);
  } else {
    putText(node.tag, tagKind);
  }
}

std::shared_ptr<const NodeList::Part> NodeList::Part::pack(const QList<NodeEntry>& nodes, qsizetype& from) {
  auto part = std::make_shared<Part>();
  // Short names and a link: about a link's length and a dozen bytes a node.
  qsizetype estimate = 0;
  for (qsizetype i = from; i < nodes.size(); ++i) estimate += nodes[i].rawLink.size() + 16;
  part->m_bytes.reserve(estimate);
  part->m_starts.reserve(static_cast<std::size_t>(nodes.size() - from));
  for (; from < nodes.size() && part->add(nodes[from]); ++from) {
  }
  part->m_bytes.squeeze();
  part->m_starts.shrink_to_fit();
  return part;
}

bool NodeList::Part::add(const NodeEntry& node) {
  const qsizetype start = m_bytes.size();
  if (start > kReach) return false;
  put(node);
  m_starts.push_back(static_cast<quint32>(start));
  return true;
}

NodeEntry NodeList::Part::at(qsizetype i) const {
  Reader reader(*this, i);
  const unsigned char kind = reader.kind();
  NodeEntry out;
  if (kind & kLinkHeld) out.rawLink = reader.link();
  out.displayName = reader.text((kind >> kNameShift) & 0x3);
  const unsigned tagKind = (kind >> kTagShift) & 0x7;
  if (tagKind == kTagIsName) {
    out.tag = out.displayName;
  } else if (tagKind == kTagNumbered) {
    out.tag = numberedTag(out.displayName, static_cast<quint32>(reader.number()));
  } else {
    out.tag = reader.text(tagKind);
  }
  return out;
}

QString NodeList::Part::tagAt(qsizetype i) const {
  Reader reader(*this, i);
  const unsigned char kind = reader.kind();
  if (kind & kLinkHeld) reader.skipLink();
  const unsigned tagKind = (kind >> kTagShift) & 0x7;
  const unsigned nameKind = (kind >> kNameShift) & 0x3;
  if (tagKind == kTagIsName) return reader.text(nameKind);
  if (tagKind == kTagNumbered) {
    const QString name = reader.text(nameKind);
    return numberedTag(name, static_cast<quint32>(reader.number()));
  }
  // The name is read past.
  reader.text(nameKind);
  return reader.text(tagKind);
}

bool NodeList::Part::hasTag(qsizetype i, QStringView tag) const {
  Reader reader(*this, i);
  const unsigned char kind = reader.kind();
  if (kind & kLinkHeld) reader.skipLink();
  const unsigned tagKind = (kind >> kTagShift) & 0x7;
  const unsigned nameKind = (kind >> kNameShift) & 0x3;
  if (nameKind != kNameUtf8 || tagKind == 0 || tagKind == kTagUtf16) return tagAt(i) == tag;
  const QUtf8StringView name = reader.utf8();
  if (tagKind == kTagIsName) return QAnyStringView::equal(name, tag);
  if (tagKind == kTagUtf8) return QAnyStringView::equal(reader.utf8(), tag);
  // "<name> (N)": the digits before the closing bracket are N's, written
  // without leading zeros.
  const quint64 number = reader.number();
  if (!tag.endsWith(u')')) return false;
  const qsizetype close = tag.size() - 1;
  qsizetype open = close;
  while (open > 0 && tag[open - 1] >= u'0' && tag[open - 1] <= u'9') --open;
  const QStringView digits = tag.sliced(open, close - open);
  if (digits.isEmpty() || digits.size() > 9 || digits.front() == u'0') return false;
  if (open < 2 || tag[open - 1] != u'(' || tag[open - 2] != u' ') return false;
  quint64 value = 0;
  for (QChar c : digits) value = value * 10 + static_cast<quint64>(c.unicode() - u'0');
  return value == number && QAnyStringView::equal(name, tag.first(open - 2));
}

void NodeList::Part::forEachUtf8(
    const std::function<void(const QString&, QByteArrayView, QByteArrayView)>& fn) const {
  for (qsizetype i = 0; i < size(); ++i) {
    Reader reader(*this, i);
    const unsigned char kind = reader.kind();
    QByteArrayView link;
    if (kind & kLinkHeld) {
      const QUtf8StringView bytes = reader.utf8();
      link = QByteArrayView(bytes.data(), bytes.size());
      reader.skipTerminator();
    }
    const unsigned nameKind = (kind >> kNameShift) & 0x3;
    const unsigned tagKind = (kind >> kTagShift) & 0x7;
    QByteArray converted;
    QByteArrayView name;
    QString nameText;
    if (nameKind == kNameUtf8) {
      const QUtf8StringView bytes = reader.utf8();
      name = QByteArrayView(bytes.data(), bytes.size());
      if (tagKind == kTagIsName || tagKind == kTagNumbered) nameText = QString::fromUtf8(name);
    } else if (nameKind == kNameUtf16) {
      nameText = reader.text(nameKind);
      converted = nameText.toUtf8();
      name = converted;
    }
    QString tag;
    if (tagKind == kTagIsName) {
      tag = nameText.isNull() ? QStringLiteral("") : nameText;
    } else if (tagKind == kTagNumbered) {
      tag = numberedTag(nameText, static_cast<quint32>(reader.number()));
    } else {
      tag = reader.text(tagKind);
    }
    fn(tag, name, link);
  }
}

const NodeEntry NodeList::const_iterator::operator*() const { return (*m_parts)[m_part]->at(m_index); }

NodeList::const_iterator& NodeList::const_iterator::operator++() {
  if (++m_index == (*m_parts)[m_part]->size()) {
    ++m_part;
    m_index = 0;
  }
  return *this;
}

NodeList NodeList::join(const QList<NodeList>& lists) {
  NodeList out;
  qsizetype parts = 0;
  for (const NodeList& list : lists) parts += list.m_parts.size();
  out.m_parts.reserve(parts);
  for (const NodeList& list : lists) out.append(list);
  return out;
}

qsizetype NodeList::byteSize() const {
  qsizetype out = 0;
  for (const std::shared_ptr<const Part>& part : m_parts) out += part->bytes();
  return out;
}

NodeList NodeList::partList(qsizetype part) const {
  NodeList out;
  out.m_parts.append(m_parts.at(part));
  out.m_size = m_parts.at(part)->size();
  return out;
}

const NodeList::Part& NodeList::partOf(qsizetype& i) const {
  Q_ASSERT(i >= 0 && i < m_size);
  for (const std::shared_ptr<const Part>& part : m_parts) {
    if (i < part->size()) return *part;
    i -= part->size();
  }
  Q_UNREACHABLE();
  return *m_parts.first();
}

const NodeEntry NodeList::at(qsizetype i) const {
  const Part& part = partOf(i);
  return part.at(i);
}

QString NodeList::tagAt(qsizetype i) const {
  const Part& part = partOf(i);
  return part.tagAt(i);
}

qsizetype NodeList::indexOfTag(const QString& tag) const {
  qsizetype before = 0;
  for (const std::shared_ptr<const Part>& part : m_parts) {
    for (qsizetype i = 0; i < part->size(); ++i) {
      if (part->hasTag(i, tag)) return before + i;
    }
    before += part->size();
  }
  return -1;
}

QStringList NodeList::tags() const {
  QStringList out;
  out.reserve(m_size);
  for (const std::shared_ptr<const Part>& part : m_parts) {
    for (qsizetype i = 0; i < part->size(); ++i) out.append(part->tagAt(i));
  }
  return out;
}

void NodeList::forEachUtf8(
    const std::function<void(const QString& tag, QByteArrayView name, QByteArrayView link)>& fn) const {
  for (const std::shared_ptr<const Part>& part : m_parts) part->forEachUtf8(fn);
}

QList<NodeEntry> NodeList::toList() const {
  QList<NodeEntry> out;
  out.reserve(m_size);
  for (const NodeEntry& node : *this) out.append(node);
  return out;
}

void NodeList::append(const NodeEntry& node) {
  // No other list can see the last part while this one alone holds it and
  // its part list: it grows in place, so appending one by one stays linear.
  if (!m_parts.isEmpty() && m_parts.isDetached() && m_parts.constLast().use_count() == 1) {
    // Pairs with the release of the last other hold, on whichever thread.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (const_cast<Part&>(*m_parts.constLast()).add(node)) {
      ++m_size;
      return;
    }
  }
  // A small shared last part is copied with the node, so that appends to
  // copies in turn do not leave a trail of tiny parts; beside a large one the
  // node starts a part of its own, which the appends after this one grow.
  constexpr qsizetype kCopiedBelow = 256;
  QList<NodeEntry> nodes;
  if (!m_parts.isEmpty() && m_parts.constLast()->size() < kCopiedBelow) {
    const Part& last = *m_parts.constLast();
    nodes.reserve(last.size() + 1);
    for (qsizetype i = 0; i < last.size(); ++i) nodes.append(last.at(i));
    m_size -= last.size();
    m_parts.removeLast();
  }
  nodes.append(node);
  append(nodes);
}

void NodeList::append(const QList<NodeEntry>& nodes) {
  qsizetype from = 0;
  while (from < nodes.size()) m_parts.append(Part::pack(nodes, from));
  m_size += nodes.size();
}

void NodeList::append(const NodeList& nodes) {
  m_parts.append(nodes.m_parts);
  m_size += nodes.m_size;
}

qsizetype NodeList::removeWhere(const std::function<bool(const NodeEntry&)>& predicate) {
  NodeList out;
  qsizetype removed = 0;
  for (const std::shared_ptr<const Part>& part : std::as_const(m_parts)) {
    QList<NodeEntry> kept;
    qsizetype lostHere = 0;
    for (qsizetype i = 0; i < part->size(); ++i) {
      NodeEntry node = part->at(i);
      if (predicate(node)) {
        if (lostHere++ == 0) {
          for (qsizetype j = 0; j < i; ++j) kept.append(part->at(j));
        }
      } else if (lostHere > 0) {
        kept.append(std::move(node));
      }
    }
    removed += lostHere;
    if (lostHere == 0) {
      out.m_parts.append(part);
      out.m_size += part->size();
    } else {
      out.append(kept);
    }
  }
  if (removed > 0) *this = std::move(out);
  return removed;
}

bool NodeList::operator==(const NodeList& other) const {
  if (m_size != other.m_size) return false;
  if (m_parts.isSharedWith(other.m_parts) || m_parts == other.m_parts) return true;
  return std::equal(begin(), end(), other.begin());
}

}  // namespace vantor
