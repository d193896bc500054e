#pragma once

#include <QString>

#include <variant>

namespace vantor {

// The code holds a subscription address.
struct QrSubscriptionUrl {
  QString url{};
  bool operator==(const QrSubscriptionUrl&) const = default;
};
// The code holds one node's share link.
struct QrSingleNode {
  bool operator==(const QrSingleNode&) const = default;
};
// The code holds no subscription address.
struct QrNotSubscription {
  bool operator==(const QrNotSubscription&) const = default;
};

using QrCandidate = std::variant<QrSubscriptionUrl, QrSingleNode, QrNotSubscription>;

}  // namespace vantor
