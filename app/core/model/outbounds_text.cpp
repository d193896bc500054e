/*
 * Keeps a JSON array text as a list of shared byte pieces and presents several arrays as one text
 * without copying them. fromUtf8 makes a single verbatim piece with its own memo slot, and join
 * gathers the pieces of several texts, so bytes and remembered values stay shared. A joined text
 * takes shape only in spans, which sets brackets and commas around the trimmed insides; toUtf8,
 * size and comparison build on that. JSON is never parsed here, so brackets are found by position
 * alone.
 */
#include "core/model/outbounds_text.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/model/apple_text.h"

namespace vantor {
namespace {

// The code point that starts at `at` and its length in bytes; a stray or
// cut sequence counts as one byte that is not white space.
std::pair<char32_t, qsizetype> codePointAt(QByteArrayView text, qsizetype at) {
  const auto byte = [&text](qsizetype i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  // The mask keeps the lead byte's payload bits. For E3 80 80 the length is 3, 0xE3 & 0x0F gives
  // 3, and two shifts by six make U+3000.
  char32_t cp = lead & (0x7F >> length);
  for (qsizetype i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  return {cp, length};
}

// The text without white space and line breaks at either end.
QByteArrayView trimmed(QByteArrayView text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end) {
    const auto [cp, length] = codePointAt(text, start);
    if (!AppleText::isWhitespaceOrNewline(cp)) break;
    start += length;
  }
  while (end > start) {
    qsizetype lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const auto [cp, length] = codePointAt(text, lead);
    // The sequence must end exactly at `end`. With a space followed by a stray 0x80 the walk back
    // lands on the space, whose length 1 falls short of `end`, so trimming stops and the stray
    // byte stays.
    if (lead + length != end || !AppleText::isWhitespaceOrNewline(cp)) break;
    end = lead;
  }
  return text.sliced(start, end - start);
}

// The trimmed inside of an array text; empty when it has none.
QByteArrayView inside(QByteArrayView text) {
  const QByteArrayView array = trimmed(text);
  // The first and last bytes are cut off without a look at what they are, so callers must pass an
  // array text. "[ ]" gives an empty view.
  if (array.size() < 2) return {};
  return trimmed(array.sliced(1, array.size() - 2));
}

}  // namespace

// Holds one value at a time. The mutex guards both fields, and `kind` is compared as an address,
// never read through.
struct OutboundsText::MemoSlot {
  std::mutex mutex;
  const void* kind = nullptr;
  Memo value;
};

OutboundsText::Piece OutboundsText::piece(QByteArray bytes) { return Piece{std::move(bytes), std::make_shared<MemoSlot>()}; }

OutboundsText::Memo OutboundsText::remembered(qsizetype array, const void* kind,
                                               const std::function<Memo(QByteArrayView)>& make) const {
  const Piece& held = m_pieces.at(array);
  // The lock stays held while `make` runs, so `make` must not ask for the same array's value
  // again: the mutex is not recursive.
  const std::lock_guard lock(held.memo->mutex);
  // A null value counts as absent, so a `make` that returned null runs again on the next call.
  if (held.memo->kind != kind || !held.memo->value) {
    // The value is stored before its kind; if `make` throws, the old pair still matches.
    held.memo->value = make(held.bytes);
    held.memo->kind = kind;
  }
  return held.memo->value;
}

OutboundsText::OutboundsText(const QString& text) : OutboundsText(fromUtf8(text.toUtf8())) {}

OutboundsText OutboundsText::fromUtf8(QByteArray utf8) {
  OutboundsText out;
  // The empty text has no piece at all, which is why the readers below check m_pieces before
  // taking the first.
  if (utf8.isEmpty()) return out;
  // Held texts keep no spare room: a conversion from UTF-16 leaves room for
  // three bytes a unit.
  if (utf8.capacity() > utf8.size()) utf8.squeeze();
  out.m_pieces.append(piece(std::move(utf8)));
  return out;
}

std::optional<OutboundsText> OutboundsText::join(const QList<OutboundsText>& texts) {
  if (texts.isEmpty()) return std::nullopt;
  if (texts.size() == 1) return texts.first();
  OutboundsText out;
  out.m_joined = true;
  for (const OutboundsText& text : texts) {
    // A joined text's arrays join again as they stand.
    for (const Piece& held : text.m_pieces) {
      // An array such as "[ ]" is left out, or spans would write a comma with nothing beside it.
      // When none remain, the joined text is "[]".
      if (!inside(held.bytes).isEmpty()) out.m_pieces.append(held);
    }
  }
  return out;
}

QList<QByteArrayView> OutboundsText::spans() const {
  QList<QByteArrayView> out;
  if (!m_joined) {
    for (const Piece& held : m_pieces) out.append(held.bytes);
    return out;
  }
  // Three arrays need three insides, two commas and two brackets: 3 * 2 + 1 = 7 spans.
  out.reserve(m_pieces.size() * 2 + 1);
  out.append("[");
  for (qsizetype i = 0; i < m_pieces.size(); ++i) {
    if (i > 0) out.append(",");
    out.append(inside(m_pieces[i].bytes));
  }
  out.append("]");
  return out;
}

QList<QByteArrayView> OutboundsText::arrays() const {
  QList<QByteArrayView> out;
  out.reserve(m_pieces.size());
  for (const Piece& held : m_pieces) out.append(held.bytes);
  return out;
}

QByteArray OutboundsText::toUtf8() const {
  if (!m_joined) return m_pieces.isEmpty() ? QByteArray() : m_pieces.first().bytes;
  const QList<QByteArrayView> parts = spans();
  QByteArray out;
  out.reserve(size());
  for (const QByteArrayView part : parts) out.append(part);
  return out;
}

QString OutboundsText::toString() const {
  if (!m_joined) return m_pieces.isEmpty() ? QString() : QString::fromUtf8(m_pieces.first().bytes);
  return QString::fromUtf8(toUtf8());
}

qsizetype OutboundsText::size() const {
  if (!m_joined) return m_pieces.isEmpty() ? 0 : m_pieces.first().bytes.size();
  qsizetype total = 0;
  for (const QByteArrayView part : spans()) total += part.size();
  return total;
}

bool OutboundsText::isSharedWith(const OutboundsText& other) const {
  if (m_joined != other.m_joined || m_pieces.size() != other.m_pieces.size()) return false;
  for (qsizetype i = 0; i < m_pieces.size(); ++i) {
    const QByteArray& a = m_pieces[i].bytes;
    const QByteArray& b = other.m_pieces[i].bytes;
    if (a.size() != b.size() || a.constData() != b.constData()) return false;
  }
  return true;
}

bool operator==(const OutboundsText& a, const OutboundsText& b) {
  if (a.isSharedWith(b)) return true;
  // Span by span, whatever the pieces: two joins can give the same text.
  const QList<QByteArrayView> x = a.spans();
  const QList<QByteArrayView> y = b.spans();
  qsizetype i = 0, j = 0, at = 0, bt = 0;
  // `at` and `bt` are offsets inside the current spans, and each round compares the stretch both
  // still cover. "[", "1", "]" against the single span "[1]" goes one byte at a time. Used-up and
  // empty spans are skipped first, so `n` is at least 1 and the loop ends.
  while (true) {
    while (i < x.size() && at == x[i].size()) ++i, at = 0;
    while (j < y.size() && bt == y[j].size()) ++j, bt = 0;
    if (i == x.size() || j == y.size()) return i == x.size() && j == y.size();
    const qsizetype n = std::min(x[i].size() - at, y[j].size() - bt);
    if (x[i].sliced(at, n) != y[j].sliced(bt, n)) return false;
    at += n;
    bt += n;
  }
}

}  // namespace vantor
