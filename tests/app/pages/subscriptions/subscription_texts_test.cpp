/*
 * Checks how a subscription's fields become the texts, tags and colours of its card and detail
 * sheet. The date-dependent tests share a fixture that pins the time zone and passes a fixed
 * today, so results do not depend on the machine or the day of the run. Expected texts come from
 * the English table, except for numbers and dates, which are spelled out. Missing or unusable
 * figures have to turn into a "not provided" text or an absent progress value.
 */
#include <QTimeZone>

#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "pages/subscriptions/subscription_texts.h"
#include "support/qt_printers.h"
#include "support/scoped_time_zone.h"

namespace vantor {
namespace {

using Fields = ui::Subscription::Fields;

const AppLocalizations& subscriptionsEn() { return VantorL10n::l10n(UiLocale(QStringLiteral("en"))); }

// Today in Shanghai is 2025-03-07; it is still 2025-03-06 in UTC at 07:30 local.
class CardTest : public testing::Test {
 protected:
  // Holds for the whole test. The local() helper builds times in the current zone, so its results
  // are Shanghai times only while this member lives.
  test::ScopedTimeZone zone{"Asia/Shanghai"};
  const QDate today{2025, 3, 7};

  static QDateTime local(int day, int hour, int minute) { return QDateTime(QDate(2025, 3, day), QTime(hour, minute)); }
  // Leaves every other field at its default, so a card built from it can get its tags from the
  // usage alone.
  static Fields usage(std::optional<double> used, std::optional<double> total) {
    Fields f;
    f.used = used;
    f.total = total;
    return f;
  }
  PackageCard card(const Fields& f) const { return packageCard(f, subscriptionsEn(), today); }
};

TEST(FormatGigabytes, RoundsToOneDecimalAtMost) {
  EXPECT_EQ(formatGigabytes(3.26), "3.3");
  EXPECT_EQ(formatGigabytes(99.96), "100");
  EXPECT_EQ(formatGigabytes(12), "12");
  EXPECT_EQ(formatGigabytes(3.04), "3");
}

// The low tag appears with 5 of 100 left but not with 10 left. Overuse is clamped: 101 of 100
// leaves 0 GB and a progress of 1.0, not 1.01. A total of 0 counts as used up, which also avoids
// dividing by it, while a negative or NaN figure is treated as if it had not been sent.
TEST_F(CardTest, UsageAndTags) {
  struct Case {
    const char* what;
    Fields fields;
    QString remaining;
    std::optional<double> progress;
    bool barError;
    QStringList tags;
  };
  // Without a total there is nothing to subtract from, so the reported remainder is shown, but no
  // progress can be worked out.
  Fields reportedOnly;
  reportedOnly.remaining = 3.04;
  const Case cases[] = {
      {"95 of 100", usage(95, 100), "5 GB", 0.95, false, {subscriptionsEn().subsLow()}},
      {"90 of 100", usage(90, 100), "10 GB", 0.9, false, {}},
      {"101 of 100", usage(101, 100), "0 GB", 1.0, true, {subscriptionsEn().subsUsedUp()}},
      {"0 of 0", usage(0, 0), "0 GB", 1.0, true, {subscriptionsEn().subsUsedUp()}},
      {"no total, reported remaining", reportedOnly, "3 GB", std::nullopt, false, {}},
      {"negative used is absent", usage(-1, 100), subscriptionsEn().commonNotProvided(), std::nullopt, false, {}},
      {"NaN total is absent", usage(5, std::nan("")), subscriptionsEn().commonNotProvided(), std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    const PackageCard k = card(c.fields);
    EXPECT_EQ(k.remaining, c.remaining) << c.what;
    EXPECT_EQ(k.progress.has_value(), c.progress.has_value()) << c.what;
    // The presence of both values was compared just above; this guard only prevents reading an
    // empty optional after a mismatch.
    if (k.progress && c.progress) {
      EXPECT_DOUBLE_EQ(*k.progress, *c.progress) << c.what;
    }
    EXPECT_EQ(k.barInErrorColour, c.barError) << c.what;
    EXPECT_EQ(k.tags, c.tags) << c.what;
  }
  EXPECT_EQ(card(usage(95, 100)).progressText, "95%");
}

// The expiring tag covers today and the next three calendar days: the 7th, 8th and 10th get it,
// the 11th does not, even at midnight. Any time on the 6th is already expired.
TEST_F(CardTest, ExpiryTagsCountLocalCalendarDays) {
  struct Case {
    QDateTime expiry;
    QStringList tags;
    QString text;
  };
  // 00:30 on the 8th in Shanghai is still the 7th in UTC: the local day counts.
  const Case cases[] = {
      {local(7, 23, 59), {subscriptionsEn().subsExpiring()}, "2025-03-07"},
      {local(8, 0, 30), {subscriptionsEn().subsExpiring()}, "2025-03-08"},
      {local(10, 12, 0), {subscriptionsEn().subsExpiring()}, "2025-03-10"},
      {local(11, 0, 0), {}, "2025-03-11"},
      {local(6, 23, 0), {subscriptionsEn().subsExpired()}, "2025-03-06"},
  };
  for (const Case& c : cases) {
    Fields f = usage(10, 100);
    // The card receives UTC and must convert back. 00:30 on the 8th arrives as 16:30 on the 7th,
    // so reading the date without conversion would show the wrong day.
    f.expiry = c.expiry.toUTC();
    const PackageCard k = card(f);
    EXPECT_EQ(k.tags, c.tags) << c.text.toStdString();
    EXPECT_EQ(k.expiry, c.text);
  }
  Fields expired = usage(10, 100);
  expired.expiry = local(6, 8, 0);
  // Only 10 of 100 is used, so the error colour comes from the expiry and not from the traffic.
  EXPECT_TRUE(card(expired).barInErrorColour);
  EXPECT_TRUE(card(expired).tagsInErrorColour);
}

TEST_F(CardTest, ExpiryWithoutADate) {
  Fields longTerm;
  longTerm.longTerm = true;
  EXPECT_EQ(card(longTerm).expiry, subscriptionsEn().subsLongTerm());
  EXPECT_TRUE(card(longTerm).hasInfo);
  // A concrete date wins over the long-term flag.
  Fields datedLongTerm = longTerm;
  datedLongTerm.expiry = local(20, 0, 0);
  EXPECT_EQ(card(datedLongTerm).expiry, "2025-03-20");
  // Used traffic is still shown when the total is missing, and it is enough for the row to keep
  // its own figure.
  Fields usedOnly = usage(4, std::nullopt);
  EXPECT_EQ(card(usedOnly).expiry, subscriptionsEn().commonNotProvided());
  EXPECT_EQ(card(usedOnly).total, subscriptionsEn().commonNotProvided());
  EXPECT_EQ(card(usedOnly).used, "4 GB");
  EXPECT_FALSE(card(Fields{}).hasInfo);
}

// The tags have a fixed order: failure, traffic, expiry. The failed update colours the tag line,
// but the bar keeps its normal colour because the data is neither used up nor expired.
TEST_F(CardTest, AFailedUpdateLowDataAndCloseExpiryShowAllThreeInTheErrorColour) {
  Fields f = usage(95, 100);
  f.lastError = QStringLiteral("订阅更新失败");
  f.expiry = local(9, 10, 0);
  const PackageCard k = card(f);
  EXPECT_EQ(k.tagLine(), subscriptionsEn().subsUpdateFailed() + " · " + subscriptionsEn().subsLow() + " · " + subscriptionsEn().subsExpiring());
  EXPECT_TRUE(k.tagsInErrorColour);
  EXPECT_FALSE(k.barInErrorColour);
}

TEST_F(CardTest, FooterShowsServersAndTheLastUpdate) {
  Fields f;
  f.nodes = {ui::ProxyNode{}, ui::ProxyNode{}};
  EXPECT_EQ(card(f).serverCount, subscriptionsEn().serverCount(2));
  EXPECT_EQ(card(f).updated, subscriptionsEn().updatedAt(subscriptionsEn().commonNotProvided()));
  // An update from today shows only its time, after conversion from UTC; one from another day
  // carries the date as well. A running update replaces both.
  f.lastUpdate = local(7, 9, 5).toUTC();
  EXPECT_EQ(card(f).updated, subscriptionsEn().updatedAt("09:05"));
  f.lastUpdate = local(6, 9, 5);
  EXPECT_EQ(card(f).updated, subscriptionsEn().updatedAt("2025-03-06 09:05"));
  f.updating = true;
  EXPECT_EQ(card(f).updated, subscriptionsEn().commonUpdating());
}

// Besides the width of 650, the scale has its own limit: 2000 at scale 1.6 still amounts to 1250
// unscaled, yet it gives one column, while 1.5 gives two. Android stays at one column even at 700.
TEST(SubscriptionColumns, TwoFrom650AtScaleOneOnDesktops) {
  EXPECT_EQ(subscriptionColumns(VantorPlatform::windows, 650, 1.0), 2);
  EXPECT_EQ(subscriptionColumns(VantorPlatform::windows, 649, 1.0), 1);
  EXPECT_EQ(subscriptionColumns(VantorPlatform::windows, 2000, 1.6), 1);
  EXPECT_EQ(subscriptionColumns(VantorPlatform::windows, 2000, 1.5), 2);
  EXPECT_EQ(subscriptionColumns(VantorPlatform::android, 700, 1.0), 1);
}

TEST_F(CardTest, DetailValues) {
  EXPECT_EQ(detailUsage(usage(3.26, 100), subscriptionsEn()), "3.3 / 100 GB");
  // The pair needs both figures; a used value without a total is not shown alone here, unlike on
  // the card.
  EXPECT_EQ(detailUsage(usage(3.26, std::nullopt), subscriptionsEn()), subscriptionsEn().commonNotProvided());
  Fields f;
  EXPECT_EQ(detailLastSuccess(f, subscriptionsEn(), today), subscriptionsEn().notUpdatedYet());
  f.lastUpdate = local(7, 8, 7);
  EXPECT_EQ(detailLastSuccess(f, subscriptionsEn(), today), "08:07");
  f.lastUpdate = local(1, 8, 7);
  EXPECT_EQ(detailLastSuccess(f, subscriptionsEn(), today), "2025-03-01 08:07");
  // Surrounding spaces, user name, port, path and query are all left out, so the token does not
  // reach the displayed host.
  EXPECT_EQ(subscriptionHost(" https://user@sub.example.com:8443/api?token=1 "), "sub.example.com");
}

// The interval 8 is not among the four offered rows, so nothing is ticked; the nearest row must
// not be marked instead.
TEST(IntervalRows, MarkExactlyTheCurrentInterval) {
  for (int current : {6, 12, 24, 48, 8}) {
    const QList<IntervalRow> rows = intervalRows(current, subscriptionsEn());
    ASSERT_EQ(rows.size(), 4);
    int checked = 0;
    for (const IntervalRow& row : rows) checked += row.checked ? 1 : 0;
    EXPECT_EQ(checked, current == 8 ? 0 : 1) << current;
  }
  const QList<IntervalRow> rows = intervalRows(24, subscriptionsEn());
  EXPECT_EQ(rows[0].label, subscriptionsEn().detailHours(6));
  EXPECT_EQ(rows[2].label, subscriptionsEn().detailHoursRecommended(24));
  EXPECT_TRUE(rows[2].checked);
}

}  // namespace
}  // namespace vantor
