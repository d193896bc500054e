#pragma once

namespace vantor {

// The result of loading the stored subscriptions.
struct SubscriptionLoadReport {
  bool unreadable = false;   // the state file could not be read and was set aside
  bool unavailable = false;  // the key store was unreachable: nothing loaded, writes refused

  bool operator==(const SubscriptionLoadReport&) const = default;
};

// The result of editing a subscription.
struct SubscriptionEditOutcome {
  bool urlChanged = false;

  bool operator==(const SubscriptionEditOutcome&) const = default;
};

}  // namespace vantor
