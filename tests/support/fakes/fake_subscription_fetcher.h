/*
 * Hands each fetch and probe to its own scripted call, so the two are scripted and recorded
 * separately while sharing one timing object.
 */
#pragma once

#include <QString>

#include "core/contracts/subscription_fetcher.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// A fetcher answering from a script; records each call's link and identity.
class FakeSubscriptionFetcher final : public SubscriptionFetcher {
 public:
  // Bundles both values because a scripted call records one argument.
  struct FetchArgs {
    QString url;
    FetchIdentity identity = FetchIdentity::primary;
  };

  FakeTiming timing;
  ScriptedCall<FetchedSubscription, FetchArgs> fetchCall{&timing};
  ScriptedCall<FetchedSubscription, QString> probeCall{&timing};

  // The token is ignored, so cancelling it does not change the scripted answer.
  QCoro::Task<FetchedSubscription> fetch(QString url, CancelToken, FetchIdentity identity) override {
    return fetchCall.answer(FetchArgs{std::move(url), identity});
  }
  QCoro::Task<FetchedSubscription> probe(QString url, std::optional<CancelToken>) override {
    return probeCall.answer(std::move(url));
  }
};

}  // namespace vantor::test
