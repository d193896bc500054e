/*
 * Works out a subscription's shown name, the freshness of its usage data and whether an update is
 * due. displayName and sourceUserInfoIsFresh unpack a source and pass its parts to the rules on
 * plain values. The current time comes in as an argument, so equal input gives equal answers.
 */
#include "core/subscription/subscription_source_rules.h"

#include <chrono>

#include "core/subscription/subscription_url.h"

namespace vantor {

namespace {

bool nonEmpty(const std::optional<QString>& text) { return text && !text->isEmpty(); }

}  // namespace

QString SubscriptionSourceRules::resolvedName(const std::optional<QString>& customName,
                                              const std::optional<CustomNameSource>& customNameSource,
                                              const std::optional<QString>& title,
                                              const std::optional<QString>& remarksTitle, const QString& url) {
  // A custom name wins outright only when edited. An added name "Home" gives way to a title "Plan
  // A" and gets its turn below once title and remarks are both absent or empty.
  if (nonEmpty(customName) && customNameSource == CustomNameSource::edited) return *customName;
  if (nonEmpty(title)) return *title;
  if (nonEmpty(remarksTitle)) return *remarksTitle;
  if (nonEmpty(customName)) return *customName;
  return SubscriptionUrl::displayHost(url).value_or(url);
}

QString SubscriptionSourceRules::displayName(const SubscriptionSource& source) {
  const std::optional<QString> title = source.profile ? source.profile->title : std::nullopt;
  const std::optional<QString> remarks = source.statusInfo ? source.statusInfo->remarks : std::nullopt;
  return resolvedName(source.customName, source.customNameSource, title, remarks, source.url);
}

bool SubscriptionSourceRules::userInfoIsFresh(const std::optional<TimePoint>& fetchedAt, bool hasUserInfo,
                                              TimePoint now) {
  if (!hasUserInfo || !fetchedAt) return false;
  const auto age = now - *fetchedAt;
  return age >= std::chrono::microseconds(0) && age <= std::chrono::hours(24);
}

bool SubscriptionSourceRules::sourceUserInfoIsFresh(const SubscriptionSource& source, TimePoint now) {
  return userInfoIsFresh(source.userInfoFetchedAt, source.userInfo.has_value(), now);
}

bool SubscriptionSourceRules::isDueForAutoUpdate(const SubscriptionSource& source, TimePoint now) {
  if (!source.autoUpdate) return false;
  if (!source.lastRefreshedAt) return true;
  // Without this, a refresh time ahead of the clock would give a negative age and hold updates
  // back until the clock had caught up by the full interval.
  if (now < *source.lastRefreshedAt) return true;
  return now - *source.lastRefreshedAt >= std::chrono::hours(source.frequencyHours);
}

}  // namespace vantor
