#pragma once

#include "base/async/clock.h"
#include "core/net/io_http_transport.h"
#include "core/update/download_transport.h"

namespace vantor {

// Streaming GETs for package downloads over a new HTTP client per request
// from the factory (the strict-TLS one in the program): no decompression, no
// redirects, no keep-alive, 20 s for connecting and 20 s for the head, on
// the given clock. The body closes the client when it ends; abort closes it
// at once. The clock must outlive every request.
class IoDownloadTransport final : public DownloadTransport {
 public:
  static constexpr std::chrono::milliseconds kLimit{20'000};
  // Up to this much of a body is read and handed on in one piece.
  static constexpr qint64 kReadChunk = 1024 * 1024;

  IoDownloadTransport(Clock& clock, HttpClientFactory clientFactory);

  QCoro::Task<std::shared_ptr<DownloadResponse>> get(QUrl url, HttpHeaders headers,
                                                     std::optional<qint64> startOffset) override;

 private:
  Clock& m_clock;
  HttpClientFactory m_clientFactory;
};

}  // namespace vantor
