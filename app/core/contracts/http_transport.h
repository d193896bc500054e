#pragma once

#include <QCoro/QCoroTask>

#include <optional>

#include "base/async/cancel_token.h"
#include "core/model/http_request_spec.h"
#include "core/model/http_result.h"
#include "core/model/http_transport_exception.h"

namespace vantor {

// Sends one HTTP request. Event-loop thread only.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Completes with the response (any status), or fails with
  // HttpTransportException; a token that has fired fails it with kind cancelled.
  virtual QCoro::Task<HttpResult> send(HttpRequestSpec spec, std::optional<CancelToken> cancel) = 0;
};

}  // namespace vantor
