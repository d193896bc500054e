#pragma once

#include <QByteArray>
#include <QList>

namespace vantor::test {

// A zip archive built in memory: stored entries with their local headers,
// the central directory and the end record, plus an optional archive comment.
// Names are taken as raw bytes, so tests can store any name.
struct ZipFixture {
  struct Entry {
    QByteArray name;
    QByteArray data;
    quint32 mode = 0;  // Unix mode bits (0100755 …); 0 stores none
  };
  QList<Entry> entries;
  QByteArray comment;

  QByteArray bytes() const;

  // Offset of the end record inside bytes().
  qint64 endRecordOffset() const;
  // Offset of the central directory inside bytes().
  qint64 centralDirectoryOffset() const;
  // Writes a little-endian number of `width` bytes over `bytes` at `at`.
  static void patch(QByteArray& bytes, qint64 at, quint32 value, int width);
};

}  // namespace vantor::test
