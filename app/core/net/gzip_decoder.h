#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

namespace vantor {

// Streaming gzip decoding (several members in a row allowed). Output is
// handed out in pieces of at most kPieceSize bytes, so a consumer that stops
// early never holds more than one piece beyond what it asked for.
class GzipDecoder final {
 public:
  static constexpr qsizetype kPieceSize = 64 * 1024;

  // `sink` returns false to stop decoding at once.
  using Sink = std::function<bool(QByteArray piece)>;

  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // False on corrupt data; also false when the sink stopped (stopped() tells).
  bool feed(const QByteArray& input, const Sink& sink);
  // True when the input so far ends at a member's end (or nothing came).
  bool atMemberEnd() const;
  bool stopped() const { return m_stopped; }

 private:
  struct Stream;
  std::unique_ptr<Stream> m_stream;
  bool m_stopped = false;
};

}  // namespace vantor
