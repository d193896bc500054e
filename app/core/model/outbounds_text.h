#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vantor {

// A JSON array text of kernel outbounds, held as immutable shared UTF-8
// bytes. Copies are cheap, and a joined text shares the arrays it was joined
// from instead of copying them: a subscription's outbounds and the merged
// list are one copy in memory. Convert with toString only where a QString is
// needed. Any thread; copies may cross threads.
class OutboundsText final {
 public:
  OutboundsText() = default;  // the empty text
  // The text as UTF-8, malformed UTF-16 replaced.
  OutboundsText(const QString& text);  // NOLINT(google-explicit-constructor): text from the edges
  OutboundsText(const char* utf8) : OutboundsText(fromUtf8(QByteArray(utf8))) {}  // NOLINT(google-explicit-constructor)
  static OutboundsText fromUtf8(QByteArray utf8);

  // Joins array texts without parsing them: none for no text, a single text
  // unchanged, else the trimmed insides of every array that has one, joined
  // with "," inside one pair of brackets.
  static std::optional<OutboundsText> join(const QList<OutboundsText>& texts);

  // The whole text as consecutive spans of bytes, valid while this lives.
  QList<QByteArrayView> spans() const;
  // The array texts it was joined from, as they stand (itself when not
  // joined), valid while this lives.
  QList<QByteArrayView> arrays() const;
  // The whole text; shares the bytes when they are held in one piece.
  QByteArray toUtf8() const;
  QString toString() const;
  qsizetype size() const;  // in UTF-8 bytes
  bool isEmpty() const { return size() == 0; }
  // Holds the very same bytes as `other`, not merely equal ones.
  bool isSharedWith(const OutboundsText& other) const;

  friend bool operator==(const OutboundsText& a, const OutboundsText& b);

  // A value a reader works out from one of arrays() and keeps beside its
  // bytes for as long as any text holds them, so that reading the same
  // bytes again costs nothing. `make` runs once per array (a caller on
  // another thread waits for it); `kind` names the reader, and a value of
  // another kind is replaced. Any thread.
  using Memo = std::shared_ptr<const void>;
  Memo remembered(qsizetype array, const void* kind, const std::function<Memo(QByteArrayView)>& make) const;

 private:
  struct MemoSlot;
  struct Piece {
    QByteArray bytes;
    std::shared_ptr<MemoSlot> memo;  // shared by every text holding these bytes
  };
  static Piece piece(QByteArray bytes);

  // One verbatim text, or (when joined) arrays whose trimmed insides are
  // joined; every such array has a non-empty inside.
  QList<Piece> m_pieces;
  bool m_joined = false;
};

}  // namespace vantor
