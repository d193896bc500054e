/*
 * Inflates gzip members from input cut at any point and hands the output to a sink piece by piece.
 * One zlib stream serves the whole decoder and is reset after each member, while the flags in
 * Stream carry the position from one feed to the next. A zlib error or a refusing sink is final:
 * later feeds return false.
 */
#include "core/net/gzip_decoder.h"

#include <zlib.h>

namespace vantor {

struct GzipDecoder::Stream {
  z_stream z{};
  bool started = false;  // some input since the last member ended
  bool outputPending = false;  // the last call filled its output: more may be waiting
  bool trailing = false;
  int members = 0;
  bool ok = true;
};

GzipDecoder::GzipDecoder() : m_stream(std::make_unique<Stream>()) {
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  m_stream->ok = inflateInit2(&m_stream->z, 16 + MAX_WBITS) == Z_OK;
}

GzipDecoder::~GzipDecoder() { inflateEnd(&m_stream->z); }

bool GzipDecoder::feed(const QByteArray& input, const Sink& sink) {
  Stream& s = *m_stream;
  if (!s.ok || m_stopped) return false;
  if (s.trailing) return true;
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
  s.z.avail_in = static_cast<uInt>(input.size());
  for (;;) {
    if (s.z.avail_in == 0 && !s.outputPending) break;
    // The first member is not tested here, so a body that is not gzip at all fails in inflate
    // instead.
    if (!s.started && s.z.avail_in > 0 && s.z.next_in[0] != 0x1f && s.members > 0) {
      s.trailing = true;  // bytes after the last member that start no new one are ignored
      return true;
    }
    if (s.z.avail_in > 0) s.started = true;
    QByteArray piece(kPieceSize, Qt::Uninitialized);
    s.z.next_out = reinterpret_cast<Bytef*>(piece.data());
    s.z.avail_out = static_cast<uInt>(piece.size());
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      s.ok = false;
      return false;
    }
    const qsizetype produced = piece.size() - s.z.avail_out;
    // With the piece full, zlib may still hold output although the input is used up, so the loop
    // must go round again.
    s.outputPending = s.z.avail_out == 0;
    if (produced > 0) {
      piece.truncate(produced);
      if (!sink(std::move(piece))) {
        m_stopped = true;
        return false;
      }
    }
    if (rc == Z_STREAM_END) {
      s.started = false;
      s.outputPending = false;
      ++s.members;
      if (inflateReset(&s.z) != Z_OK) {
        s.ok = false;
        return false;
      }
    } else if (produced == 0 && rc == Z_BUF_ERROR) {
      break;  // needs more input
    }
  }
  return true;
}

bool GzipDecoder::atMemberEnd() const { return m_stream->ok && !m_stream->started; }

}  // namespace vantor
