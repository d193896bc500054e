#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"
#include "core/model/time_point.h"

namespace vantor {

// Three days before a subscription expires, and the moment it does.
enum class ExpiryReminderKind { soon, due };

template <>
struct EnumNames<ExpiryReminderKind> {
  static constexpr std::string_view type = "ExpiryReminderKind";
  static constexpr std::array<std::string_view, 2> names{"soon", "due"};
};

// One planned reminder of a subscription's expiry.
struct ExpiryReminder {
  QString id{};  // "subscription.expiry.<subscription id>.<kind name>"
  ExpiryReminderKind kind = ExpiryReminderKind::soon;
  QString subscriptionId{};
  TimePoint fireAt{};
  TimePoint expiresAt{};
  std::optional<QString> name{};  // the subscription's name for the text

  bool operator==(const ExpiryReminder&) const = default;

  // id + "@" + fireAt in whole seconds since the epoch: a moved expiry makes a new key.
  QString key() const;
  // "ExpiryReminder(<id> @ <fireAt in ISO-8601>)".
  QString toString() const;
};

}  // namespace vantor
