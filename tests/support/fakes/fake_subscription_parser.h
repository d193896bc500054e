#pragma once

#include "core/contracts/subscription_parser.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// A parser answering from a script; records every text it was given.
//   parser.parseCall.push(ParsedSubscription{...});
//   parser.parseCall.pushFailure(VantorFailure(FailureCode::noNodes, "..."));
class FakeSubscriptionParser final : public SubscriptionParser {
 public:
  FakeTiming timing;
  ScriptedCall<ParsedSubscription, QString> parseCall{&timing};

  QCoro::Task<ParsedSubscription> parse(QString text) override { return parseCall.answer(std::move(text)); }
};

}  // namespace vantor::test
