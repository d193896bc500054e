#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace vantor {

// An opened file read in chunks. The reported length is only a hint: a file may grow
// while it is read, and a special file may report any length. Reading failures throw.
// Event-loop thread only.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // The length the file reports; none when it cannot be told.
  virtual std::optional<qint64> reportedLength() = 0;
  // The next chunk of at most `max` bytes; none at the end.
  virtual std::optional<QByteArray> readChunk(qint64 max) = 0;
};

// A local file. Opening failures show on the first read.
std::unique_ptr<ByteStream> openFileStream(const QString& path);

}  // namespace vantor
