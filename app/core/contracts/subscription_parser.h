#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "core/model/parsed_subscription.h"

namespace vantor {

// Turns a subscription text into nodes and outbounds (through the kernel).
class SubscriptionParser {
 public:
  virtual ~SubscriptionParser() = default;

  // Fails with VantorFailure, and nothing else, when the text or the kernel call goes wrong.
  virtual QCoro::Task<ParsedSubscription> parse(QString text) = 0;
};

}  // namespace vantor
