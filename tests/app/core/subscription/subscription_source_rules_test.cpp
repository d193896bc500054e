/*
 * Checks the rules that derive a subscription's display name, the freshness of its usage data and
 * whether an automatic update is due. The functions get the current time as an argument, so the
 * tests use one fixed moment and step to either side of each limit.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/subscription/subscription_source_rules.h"

using namespace vantor;
using namespace std::chrono_literals;

namespace {

const TimePoint kNewYear2025 = timeFromEpochMs(1'735'689'600'000);  // 2025-01-01 00:00 UTC

// Has an id and a link only, so the tests start from the last fallback for the name, the host of
// the link.
SubscriptionSource plainSource() {
  SubscriptionSource s;
  s.id = "00000000-0000-4000-8000-000000000000";
  s.url = "https://sub.example.com/api?token=abc";
  return s;
}

}  // namespace

TEST(SubscriptionSourceRules, DisplayName) {
  SubscriptionSource s = plainSource();
  EXPECT_EQ(SubscriptionSourceRules::displayName(s), "sub.example.com");

  s.profile = SubscriptionProfile{QString("Provider"), std::nullopt};
  s.statusInfo = SubscriptionStatusInfo{};
  s.statusInfo->remarks = QString("Remarks");
  EXPECT_EQ(SubscriptionSourceRules::displayName(s), "Provider");

  s.customName = QString("Mine");
  s.customNameSource = CustomNameSource::added;
  // A name given while adding gives way to the provider's title; only an edited one goes before
  // it.
  EXPECT_EQ(SubscriptionSourceRules::displayName(s), "Provider");
  s.customNameSource = CustomNameSource::edited;
  EXPECT_EQ(SubscriptionSourceRules::displayName(s), "Mine");

  s.customNameSource = std::nullopt;
  // An empty title counts as missing. The remarks come next, still ahead of a custom name without
  // a source.
  s.profile->title = QString();
  EXPECT_EQ(SubscriptionSourceRules::displayName(s), "Remarks");
  s.statusInfo = std::nullopt;
  EXPECT_EQ(SubscriptionSourceRules::displayName(s), "Mine");
  s.customName = QString();
  EXPECT_EQ(SubscriptionSourceRules::displayName(s), "sub.example.com");

  // Text without a host is shown as it is.
  EXPECT_EQ(SubscriptionSourceRules::resolvedName(std::nullopt, std::nullopt, std::nullopt, std::nullopt, "not a url"),
            "not a url");
}

TEST(SubscriptionSourceRules, UserInfoFreshness) {
  const std::optional<TimePoint> none;
  // Both ends of the window belong to it: exactly 24 hours old is fresh, a microsecond more is
  // not, and neither is a time in the future.
  EXPECT_TRUE(SubscriptionSourceRules::userInfoIsFresh(kNewYear2025 - 24h, true, kNewYear2025));
  EXPECT_FALSE(SubscriptionSourceRules::userInfoIsFresh(kNewYear2025 - 24h - 1us, true, kNewYear2025));
  EXPECT_TRUE(SubscriptionSourceRules::userInfoIsFresh(kNewYear2025, true, kNewYear2025));
  EXPECT_FALSE(SubscriptionSourceRules::userInfoIsFresh(kNewYear2025 + 1us, true, kNewYear2025));
  EXPECT_FALSE(SubscriptionSourceRules::userInfoIsFresh(kNewYear2025 - 1h, false, kNewYear2025));
  EXPECT_FALSE(SubscriptionSourceRules::userInfoIsFresh(none, true, kNewYear2025));

  SubscriptionSource s = plainSource();
  s.userInfoFetchedAt = kNewYear2025 - 1h;
  // A fetch time alone is not enough; there must be usage data it refers to.
  EXPECT_FALSE(SubscriptionSourceRules::sourceUserInfoIsFresh(s, kNewYear2025));
  s.userInfo = SubscriptionUserInfo{};
  EXPECT_TRUE(SubscriptionSourceRules::sourceUserInfoIsFresh(s, kNewYear2025));
}

TEST(SubscriptionSourceRules, DueForAutoUpdate) {
  SubscriptionSource s = plainSource();
  s.frequencyHours = 24;
  EXPECT_TRUE(SubscriptionSourceRules::isDueForAutoUpdate(s, kNewYear2025));  // never refreshed
  s.lastRefreshedAt = kNewYear2025 - 23h - 59min;
  EXPECT_FALSE(SubscriptionSourceRules::isDueForAutoUpdate(s, kNewYear2025));
  s.lastRefreshedAt = kNewYear2025 - 24h;
  EXPECT_TRUE(SubscriptionSourceRules::isDueForAutoUpdate(s, kNewYear2025));
  // A refresh time in the future counts as due. Otherwise updates would stop until the clock
  // caught up.
  s.lastRefreshedAt = kNewYear2025 + 1min;  // clock set back
  EXPECT_TRUE(SubscriptionSourceRules::isDueForAutoUpdate(s, kNewYear2025));
  s.frequencyHours = 6;
  s.lastRefreshedAt = kNewYear2025 - 6h + 1us;
  EXPECT_FALSE(SubscriptionSourceRules::isDueForAutoUpdate(s, kNewYear2025));
  // Switched off wins even over never having been refreshed.
  s.autoUpdate = false;
  s.lastRefreshedAt = std::nullopt;
  EXPECT_FALSE(SubscriptionSourceRules::isDueForAutoUpdate(s, kNewYear2025));
}
