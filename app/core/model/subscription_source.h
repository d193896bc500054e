#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"
#include "core/model/field_update.h"
#include "core/model/node_entry.h"
#include "core/model/node_list.h"
#include "core/model/outbounds_text.h"
#include "core/model/subscription_profile.h"
#include "core/model/subscription_status_info.h"
#include "core/model/subscription_user_info.h"
#include "core/model/time_point.h"

namespace vantor {

// How a subscription's custom name was given: typed when adding it, or
// changed later (an edited name ranks above the provider's title).
enum class CustomNameSource { added, edited };

template <>
struct EnumNames<CustomNameSource> {
  static constexpr std::string_view type = "CustomNameSource";
  static constexpr std::array<std::string_view, 2> names{"added", "edited"};
};

// The parameters of SubscriptionSource::copyWith. Absent keeps the old value;
// for the optional fields an explicit none clears it.
struct SubscriptionSourceChanges {
  std::optional<QString> url{};
  std::optional<NodeList> nodes{};
  FieldUpdate<OutboundsText> outboundsJson{};
  FieldUpdate<SubscriptionUserInfo> userInfo{};
  FieldUpdate<TimePoint> userInfoFetchedAt{};
  FieldUpdate<SubscriptionProfile> profile{};
  FieldUpdate<SubscriptionStatusInfo> statusInfo{};
  FieldUpdate<QString> customName{};
  FieldUpdate<CustomNameSource> customNameSource{};
  FieldUpdate<TimePoint> lastRefreshedAt{};
  std::optional<bool> autoUpdate{};
  std::optional<int> frequencyHours{};
};

// One subscription with its nodes, usage, profile and settings.
struct SubscriptionSource {
  QString id{};  // 8-4-4-4-12 upper-case hexadecimal; copy-with never changes it
  QString url{};  // never empty
  NodeList nodes{};
  // The kernel outbound objects of the nodes as one JSON array text. The
  // subscription is complete only with nodes and as many outbounds as nodes.
  std::optional<OutboundsText> outboundsJson{};
  std::optional<SubscriptionUserInfo> userInfo{};
  std::optional<TimePoint> userInfoFetchedAt{};
  std::optional<SubscriptionProfile> profile{};
  std::optional<SubscriptionStatusInfo> statusInfo{};
  std::optional<QString> customName{};
  std::optional<CustomNameSource> customNameSource{};  // meaningful only with a customName
  std::optional<TimePoint> lastRefreshedAt{};  // last successful read
  bool autoUpdate = true;
  int frequencyHours = 24;  // 6, 12, 24 or 48

  bool operator==(const SubscriptionSource&) const = default;

  SubscriptionSource copyWith(const SubscriptionSourceChanges& changes) const;

  // The nodes that are not informational, in order.
  QList<NodeEntry> connectable() const;
};

}  // namespace vantor
