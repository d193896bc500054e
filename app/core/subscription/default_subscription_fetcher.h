#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

#include "base/async/clock.h"
#include "core/contracts/http_transport.h"
#include "core/contracts/subscription_fetcher.h"
#include "core/diag/diagnostic_log.h"
#include "core/model/http_result.h"

namespace vantor {

// Downloads one subscription link over HTTPS with one of two user agents
// and turns the response into the decoded body with its usage, profile and
// status lines, or a SubscriptionFetchException with a fixed user text.
// Logs under "subscription"; never logs the link. The transport, log and
// clock must outlive every call. Event-loop thread only.
class DefaultSubscriptionFetcher final : public SubscriptionFetcher {
 public:
  static constexpr qint64 kMaxBodyBytes = 8 * 1024 * 1024;
  static constexpr qint64 kProbeMaxBodyBytes = 64 * 1024;
  static constexpr std::chrono::milliseconds kFetchTimeout{20'000};
  static constexpr std::chrono::milliseconds kProbeTimeout{8'000};
  static constexpr std::chrono::milliseconds kProbeDeadline{15'000};

  DefaultSubscriptionFetcher(HttpTransport& transport, QString userAgent, QString legacyUserAgent, DiagnosticLog& log,
                             const Clock& clock);

  QCoro::Task<FetchedSubscription> fetch(QString url, CancelToken cancel, FetchIdentity identity) override;
  // Tries the legacy agent once more for the failures the ladder retries.
  QCoro::Task<FetchedSubscription> probe(QString url, std::optional<CancelToken> cancel) override;

  // The user's reason for a transport failure of kind other: its Chinese
  // sentence, or a generic one for an empty or English text.
  static QString userReason(const QString& text);
  // Starts (after a byte-order mark and blanks) with "<".
  static bool bodyLooksLikeHtml(const QByteArray& bytes);

 private:
  enum class Mode { fetch, probe };
  QCoro::Task<HttpResult> download(QString url, std::optional<CancelToken> cancel, QString userAgent, Mode mode);
  QCoro::Task<FetchedSubscription> interpret(HttpResult result, bool cutBodyAccepted);
  QCoro::Task<FetchedSubscription> probeOnce(QString url, std::optional<CancelToken> cancel, QString userAgent);

  HttpTransport& m_transport;
  QString m_userAgent;
  QString m_legacyUserAgent;
  DiagnosticLog& m_log;
  const Clock& m_clock;
};

}  // namespace vantor
