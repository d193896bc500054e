#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/async/completer.h"
#include "core/model/http_headers.h"

namespace vantor {

// The body of a response failed; `typeName` names the error for notes.
class DownloadStreamError final : public std::exception {
 public:
  explicit DownloadStreamError(QString typeName) : m_typeName(std::move(typeName)), m_what(m_typeName.toStdString()) {}
  const QString& typeName() const { return m_typeName; }
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  QString m_typeName;
  std::string m_what;
};

// The response was aborted while its body was awaited.
class DownloadAborted final : public std::exception {
 public:
  const char* what() const noexcept override { return "DownloadAborted"; }
};

// One response of a download: status and head, then the body chunk by chunk.
// Chunks arriving before they are asked for wait in a queue (the client
// writes each one to disk as it comes, so the queue stays short).
// Event-loop thread only.
class DownloadResponse {
 public:
  DownloadResponse(int status, QList<std::pair<QString, QString>> headers)
      : m_status(status), m_headers(std::move(headers)) {}
  virtual ~DownloadResponse() = default;

  int status() const { return m_status; }
  // The first value of the header (name in any case), or none.
  std::optional<QString> header(const QString& name) const {
    for (const auto& [n, v] : m_headers) {
      if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    return std::nullopt;
  }

  // The next chunk, or none at the end of the body. Throws DownloadStreamError
  // for a failed body and DownloadAborted once abort() has been called.
  QCoro::Task<std::optional<QByteArray>> nextChunk() {
    while (true) {
      if (m_aborted) throw DownloadAborted();
      if (!m_chunks.empty()) {
        QByteArray chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        co_return chunk;
      }
      if (m_error) std::rethrow_exception(m_error);
      if (m_ended) co_return std::nullopt;
      m_wake = Completer<void>();
      co_await m_wake.result();
    }
  }

  // Stops the transfer and closes the connection at once. Idempotent.
  void abort() {
    if (m_aborted) return;
    m_aborted = true;
    m_chunks.clear();
    closeConnection();
    m_wake.complete();
  }
  bool isAborted() const { return m_aborted; }

  // For the transport: the body as it arrives.
  void pushChunk(QByteArray bytes) {
    if (m_aborted || m_ended || m_error) return;
    m_chunks.push_back(std::move(bytes));
    m_wake.complete();
  }
  void pushEnd() {
    m_ended = true;
    m_wake.complete();
  }
  void pushError(QString typeName) {
    if (!m_error) m_error = std::make_exception_ptr(DownloadStreamError(std::move(typeName)));
    m_wake.complete();
  }

 protected:
  virtual void closeConnection() {}

 private:
  int m_status;
  QList<std::pair<QString, QString>> m_headers;
  std::deque<QByteArray> m_chunks;
  bool m_ended = false;
  bool m_aborted = false;
  std::exception_ptr m_error;
  Completer<void> m_wake;
};

// Sends the GETs of a download. A start offset above 0 adds
// "range: bytes=<offset>-". Failures before the head (time-outs, socket and
// TLS errors) are thrown.
class DownloadTransport {
 public:
  virtual ~DownloadTransport() = default;
  virtual QCoro::Task<std::shared_ptr<DownloadResponse>> get(QUrl url, HttpHeaders headers,
                                                             std::optional<qint64> startOffset) = 0;
};

}  // namespace vantor
