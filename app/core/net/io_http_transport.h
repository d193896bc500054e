#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/async/clock.h"
#include "core/contracts/http_transport.h"
#include "core/net/http_client.h"

namespace vantor {

// Makes a new, unconfigured HTTP client; its TLS trust is the factory's choice.
using HttpClientFactory = std::function<std::unique_ptr<HttpClient>()>;

// Clients from HttpClient::create: the process-wide trust once one is installed.
HttpClientFactory defaultHttpClientFactory();

// The HTTP transport of the core: every request gets its own client from the
// factory (nothing is shared between requests), follows at most 10 redirects
// itself and never to plain HTTP, caps the body, honours the cancel token and
// the total deadline, and fails only with HttpTransportException. Time limits
// run on the given clock, which must outlive every request. Any number of
// requests may run at once. Event-loop thread only.
class IoHttpTransport final : public HttpTransport {
 public:
  static constexpr int kMaxRedirects = 10;

  IoHttpTransport(Clock& clock, HttpClientFactory clientFactory,
                  HttpClient::ProxySelector proxySelector = nullptr);

  QCoro::Task<HttpResult> send(HttpRequestSpec spec, std::optional<CancelToken> cancel) override;

 private:
  Clock& m_clock;
  HttpClientFactory m_clientFactory;
  HttpClient::ProxySelector m_proxySelector;
};

}  // namespace vantor
