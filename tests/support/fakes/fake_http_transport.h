#pragma once

#include "core/contracts/http_transport.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// A transport answering from a script; records every request. A token that
// has already fired fails the request at once (unrecorded), as the real
// transport does.
class FakeHttpTransport final : public HttpTransport {
 public:
  FakeTiming timing;
  ScriptedCall<HttpResult, HttpRequestSpec> sendCall{&timing};

  QCoro::Task<HttpResult> send(HttpRequestSpec spec, std::optional<CancelToken> cancel) override {
    if (cancel && cancel->isCancelled()) return refuse();
    return sendCall.answer(std::move(spec));
  }

 private:
  static QCoro::Task<HttpResult> refuse() { throw HttpTransportException::cancelled(); co_return {}; }
};

}  // namespace vantor::test
