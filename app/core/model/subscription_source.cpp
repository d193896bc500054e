/*
 * Makes changed copies of a subscription and filters its nodes; the original is never modified.
 */
#include "core/model/subscription_source.h"

namespace vantor {

SubscriptionSource SubscriptionSource::copyWith(const SubscriptionSourceChanges& c) const {
  // Starting from a full copy carries over the id, which the changes cannot name.
  SubscriptionSource s = *this;
  if (c.url) s.url = *c.url;
  if (c.nodes) s.nodes = *c.nodes;
  // applyTo is given the old value because these fields can be kept, replaced or cleared, while a
  // plain optional such as `url` can only keep or replace.
  s.outboundsJson = c.outboundsJson.applyTo(outboundsJson);
  s.userInfo = c.userInfo.applyTo(userInfo);
  s.userInfoFetchedAt = c.userInfoFetchedAt.applyTo(userInfoFetchedAt);
  s.profile = c.profile.applyTo(profile);
  s.statusInfo = c.statusInfo.applyTo(statusInfo);
  s.customName = c.customName.applyTo(customName);
  s.customNameSource = c.customNameSource.applyTo(customNameSource);
  s.lastRefreshedAt = c.lastRefreshedAt.applyTo(lastRefreshedAt);
  if (c.autoUpdate) s.autoUpdate = *c.autoUpdate;
  if (c.frequencyHours) s.frequencyHours = *c.frequencyHours;
  return s;
}

QList<NodeEntry> SubscriptionSource::connectable() const {
  QList<NodeEntry> result;
  for (const NodeEntry& node : nodes) {
    if (!node.informational()) result.append(node);
  }
  return result;
}

}  // namespace vantor
