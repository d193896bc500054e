/*
 * Pins down how subscription expiry dates become local notifications. Sources go through
 * ExpiryReminders::candidates, which yields a soon and a due reminder for each known expiry; step
 * then compares that list with a ReminderLedger and the clock, and returns what to show, the
 * ledger to keep and the next time to wake. Each step needs the ledger returned by the one before,
 * or a reminder could be shown twice or not at all. Calendar days depend on the process time zone,
 * so tests that rely on one set ScopedTimeZone first.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "core/engine/expiry_reminders.h"
#include "support/records.h"
#include "support/scoped_time_zone.h"

using namespace vantor;
using namespace std::chrono_literals;
using vantor::test::ScopedTimeZone;
using vantor::test::utc;

namespace {

constexpr const char* kShanghai = "Asia/Shanghai";
constexpr const char* kNewYork = "America/New_York";

// Without an expiry the userInfo stays unset, which is how a source that must produce no reminder
// is made.
SubscriptionSource sourceExpiring(const QString& id, std::optional<TimePoint> expiry) {
  SubscriptionSource s;
  s.id = id;
  s.url = QStringLiteral("https://panel.example/sub");
  if (expiry) s.userInfo = SubscriptionUserInfo{.expire = expiry};
  s.customName = QStringLiteral("Home");
  return s;
}

NotificationTexts texts() {
  NotificationTexts t;
  t.expirySoonTitle = QStringLiteral("套餐即将到期");
  t.expirySoonBody = QStringLiteral("「{name}」将于 {date} 到期");
  t.expirySoonBodyNoName = QStringLiteral("套餐将于 {date} 到期");
  t.expiredTitle = QStringLiteral("套餐已到期");
  t.expiredBody = QStringLiteral("「{name}」已到期 {date}");
  t.expiredBodyNoName = QStringLiteral("套餐已到期，线路可能都连不上了。");
  return t;
}

}  // namespace

// The soon time is a calendar calculation, not 72 hours taken off the expiry. In the first case
// 16:30Z is 00:30 on 2 March in Shanghai, three days back is 27 February, and 10:00 there is
// 02:00Z. In 2024 the same walk crosses 29 February and lands on the 28th.
TEST(ExpiryReminders, SoonFiresAt10LocalThreeCalendarDaysBeforeTheLocalExpiryDate) {
  struct Case {
    const char* zone;
    const char* expiry;  // 00:30 local on 2 March in the first, leap-year and New York cases
    const char* soon;
  };
  const Case cases[] = {
      {kShanghai, "2025-03-01T16:30:00Z", "2025-02-27T02:00:00Z"},
      {kShanghai, "2024-03-01T16:30:00Z", "2024-02-28T02:00:00Z"},
      {kNewYork, "2025-03-02T05:30:00Z", "2025-02-27T15:00:00Z"},
      {kNewYork, "2024-03-02T05:30:00Z", "2024-02-28T15:00:00Z"},
      // The Shanghai instant is still 1 March in New York.
      {kNewYork, "2025-03-01T16:30:00Z", "2025-02-26T15:00:00Z"},
  };
  for (const Case& c : cases) {
    // The zone must be in place before candidates runs, because that call receives only the
    // sources and takes the calendar day from the process zone.
    ScopedTimeZone zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + c.expiry);
    const QList<ExpiryReminder> list =
        ExpiryReminders::candidates({sourceExpiring(QStringLiteral("S1"), utc(c.expiry))});
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], (ExpiryReminder{QStringLiteral("subscription.expiry.S1.soon"), ExpiryReminderKind::soon,
                                       QStringLiteral("S1"), utc(c.soon), utc(c.expiry), QStringLiteral("Home")}));
    EXPECT_EQ(list[1], (ExpiryReminder{QStringLiteral("subscription.expiry.S1.due"), ExpiryReminderKind::due,
                                       QStringLiteral("S1"), utc(c.expiry), utc(c.expiry), QStringLiteral("Home")}));
  }
}

// Three sources with an expiry give two reminders each, hence six ids. A and B expire at the same
// instant, so the id alone decides their order, although B comes first in the input.
TEST(ExpiryReminders, CandidatesAreSortedByFireTimeThenIdAndNeedAnExpiry) {
  ScopedTimeZone zone(kShanghai);
  const TimePoint e = utc("2025-06-10T04:00:00Z");
  const QList<SubscriptionSource> sources = {sourceExpiring(QStringLiteral("B"), e),
                                             sourceExpiring(QStringLiteral("none"), std::nullopt),
                                             sourceExpiring(QStringLiteral("A"), e),
                                             sourceExpiring(QStringLiteral("C"), utc("2025-06-09T04:00:00Z"))};
  QStringList ids;
  for (const ExpiryReminder& r : ExpiryReminders::candidates(sources)) ids << r.id;
  EXPECT_EQ(ids, (QStringList{"subscription.expiry.C.soon", "subscription.expiry.A.soon",
                              "subscription.expiry.B.soon", "subscription.expiry.C.due", "subscription.expiry.A.due",
                              "subscription.expiry.B.due"}));

  // plan leaves out what has already passed. The given moment is 08:00 on 7 June in Shanghai; the
  // soon time of C was 10:00 on 6 June, while those of A and B are two hours ahead and stay.
  QStringList planned;
  for (const ExpiryReminder& r : ExpiryReminders::plan(sources, utc("2025-06-07T00:00:00Z"))) planned << r.id;
  EXPECT_EQ(planned, (QStringList{"subscription.expiry.A.soon", "subscription.expiry.B.soon",
                                  "subscription.expiry.C.due", "subscription.expiry.A.due",
                                  "subscription.expiry.B.due"}));
}

TEST(ExpiryReminders, KeyAndTextForm) {
  // The key holds the fire time in whole seconds, cutting 1740846600999 ms down to 1740846600
  // instead of rounding up. Ledgers store these keys, so another format would make stored entries
  // match nothing.
  const ExpiryReminder r{QStringLiteral("subscription.expiry.S1.due"), ExpiryReminderKind::due, QStringLiteral("S1"),
                         timeFromEpochMs(1'740'846'600'999), timeFromEpochMs(1'740'846'600'999), std::nullopt};
  EXPECT_EQ(r.key(), QStringLiteral("subscription.expiry.S1.due@1740846600"));
  EXPECT_EQ(r.toString(), QStringLiteral("ExpiryReminder(subscription.expiry.S1.due @ 2025-03-01T16:30:00.999Z)"));
  EXPECT_EQ(enumText(ExpiryReminderKind::soon), QStringLiteral("ExpiryReminderKind.soon"));
}

// Walks one subscription through the steps a running application would take.
TEST(ExpiryReminders, StepsShowEachReminderOnceAndOnlyWhenPlannedAhead) {
  for (const char* zoneName : {kShanghai, kNewYork}) {
    ScopedTimeZone zone(zoneName);
    SCOPED_TRACE(zoneName);
    const TimePoint expiry = utc("2025-03-10T12:00:00Z");
    const QList<ExpiryReminder> list = ExpiryReminders::candidates({sourceExpiring(QStringLiteral("S1"), expiry)});
    const ExpiryReminder& soon = list[0];
    const ExpiryReminder& due = list[1];
    // The process start stays fixed through all steps and precedes both fire times, so the due
    // reminder counts as reached while running.
    const TimePoint processStart = soon.fireAt - 72h;

    // Long before: both planned, nothing shown, next step at the "soon" time.
    ReminderStep s = ExpiryReminders::step(list, {}, processStart, processStart);
    EXPECT_TRUE(s.due.isEmpty());
    EXPECT_EQ(s.ledger, (ReminderLedger{{soon.key(), due.key()}, {}}));
    EXPECT_EQ(s.nextFireAt, soon.fireAt);

    // At the "soon" time: shown once, next step at the expiry.
    s = ExpiryReminders::step(list, s.ledger, soon.fireAt, processStart);
    EXPECT_EQ(s.due, QList<ExpiryReminder>{soon});
    EXPECT_EQ(s.ledger, (ReminderLedger{{soon.key(), due.key()}, {soon.key()}}));
    EXPECT_EQ(s.nextFireAt, expiry);

    // The clock set back a day: nothing is shown again.
    s = ExpiryReminders::step(list, s.ledger, soon.fireAt - 24h, processStart);
    EXPECT_TRUE(s.due.isEmpty());
    EXPECT_EQ(s.nextFireAt, expiry);

    // At the expiry: the "due" reminder; afterwards nothing remains.
    s = ExpiryReminders::step(list, s.ledger, expiry + 1s, processStart);
    EXPECT_EQ(s.due, QList<ExpiryReminder>{due});
    EXPECT_EQ(s.nextFireAt, std::nullopt);
    const ReminderLedger done = s.ledger;
    s = ExpiryReminders::step(list, done, expiry + 2h, processStart);
    EXPECT_TRUE(s.due.isEmpty());
    EXPECT_EQ(s.ledger, done);
  }
}

// A reminder has to be in planned before its time comes, otherwise it is neither shown nor
// recorded. After that the kinds differ: a late soon is still shown while the expiry lies ahead,
// whereas due is shown only if it fell at or after the process start. A planned reminder that is
// passed over still goes into delivered, so later steps leave it alone.
TEST(ExpiryReminders, StepCases) {
  ScopedTimeZone zone(kShanghai);
  const TimePoint expiry = utc("2025-03-10T12:00:00Z");
  const QList<ExpiryReminder> list = ExpiryReminders::candidates({sourceExpiring(QStringLiteral("S1"), expiry)});
  const ExpiryReminder& soon = list[0];
  const ExpiryReminder& due = list[1];
  struct Case {
    const char* what;
    ReminderLedger ledger;
    TimePoint now;
    TimePoint processStart;
    QList<ExpiryReminder> shown;
    ReminderLedger after;
  };
  // Soon fires at 02:00Z on 7 March, so expiry - 24h, 12:00Z on 9 March, is past it but before the
  // expiry. The two due cases whose starts are one second apart fix the boundary: a start exactly
  // at the expiry still shows the reminder.
  const Case cases[] = {
      {"added a day before expiry: no soon reminder, due planned", {}, expiry - 24h, expiry - 24h, {},
       {{due.key()}, {}}},
      {"planned soon whose time passed while closed, expiry ahead: shown late", {{soon.key()}, {}}, expiry - 1h,
       expiry - 1h, {soon}, {{soon.key(), due.key()}, {soon.key()}}},
      {"planned soon whose subscription expired meanwhile: recorded, not shown", {{soon.key()}, {}}, expiry + 1h,
       expiry + 1h, {}, {{soon.key()}, {soon.key()}}},
      {"due whose moment passed before this process: recorded, not shown", {{due.key()}, {}}, expiry + 1h,
       expiry + 1s, {}, {{due.key()}, {due.key()}}},
      {"due whose moment came while this process ran: shown", {{due.key()}, {}}, expiry + 1h, expiry, {due},
       {{due.key()}, {due.key()}}},
      {"never planned: never shown", {}, expiry + 1h, expiry - 72h, {}, {}},
      {"keys of reminders that no longer exist are dropped",
       {{QStringLiteral("subscription.expiry.S1.due@1"), due.key()}, {QStringLiteral("gone@2")}}, expiry - 24h,
       expiry - 24h, {}, {{due.key()}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReminderStep s = ExpiryReminders::step(list, c.ledger, c.now, c.processStart);
    EXPECT_EQ(s.due, c.shown);
    // In the last case the S1.due key ending in @1 goes although its id still exists, because
    // entries are matched by the whole key, time included.
    EXPECT_EQ(s.ledger, c.after);
  }
}

// The id stays the same when only the expiry moves, so the time in the key is what makes the new
// reminders distinct. A step keeps keys only for reminders in its list, which removes the March
// pair.
TEST(ExpiryReminders, ARenewedSubscriptionReplacesItsKeys) {
  ScopedTimeZone zone(kNewYork);
  const TimePoint now = utc("2025-03-01T00:00:00Z");
  const auto old = ExpiryReminders::candidates({sourceExpiring(QStringLiteral("S1"), utc("2025-03-10T12:00:00Z"))});
  const ReminderStep first = ExpiryReminders::step(old, {}, now, now);
  const auto renewed =
      ExpiryReminders::candidates({sourceExpiring(QStringLiteral("S1"), utc("2025-04-10T12:00:00Z"))});
  const ReminderStep second = ExpiryReminders::step(renewed, first.ledger, now + 1h, now);
  EXPECT_EQ(second.ledger, (ReminderLedger{{renewed[0].key(), renewed[1].key()}, {}}));
  EXPECT_EQ(second.nextFireAt, renewed[0].fireAt);
}

TEST(ExpiryReminders, RenderFillsTheLocalExpiryDateAndTheName) {
  const TimePoint expiry = utc("2025-03-01T16:30:00Z");
  struct Case {
    const char* zone;
    ExpiryReminderKind kind;
    std::optional<QString> name;
    const char16_t* title;
    const char16_t* body;
  };
  const Case cases[] = {
      {kShanghai, ExpiryReminderKind::soon, QStringLiteral("Home"), u"套餐即将到期", u"「Home」将于 2025-03-02 到期"},
      {kNewYork, ExpiryReminderKind::soon, QStringLiteral("Home"), u"套餐即将到期", u"「Home」将于 2025-03-01 到期"},
      {kShanghai, ExpiryReminderKind::soon, std::nullopt, u"套餐即将到期", u"套餐将于 2025-03-02 到期"},
      // {date} has no value in the expired body and stays as written.
      {kShanghai, ExpiryReminderKind::due, QStringLiteral("Home"), u"套餐已到期", u"「Home」已到期 {date}"},
      {kNewYork, ExpiryReminderKind::due, std::nullopt, u"套餐已到期", u"套餐已到期，线路可能都连不上了。"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    // The fire time is an hour before the expiry so that the two can be told apart: in Shanghai it
    // is 23:30 on 1 March, the expiry is 00:30 on 2 March, and the body must show the latter.
    const ExpiryReminder r{QStringLiteral("subscription.expiry.S1.") + enumName(c.kind), c.kind, QStringLiteral("S1"),
                           expiry - 1h, expiry, c.name};
    const LocalNotice n = ExpiryReminders::render(r, texts());
    EXPECT_EQ(n, (LocalNotice{r.id, QString::fromUtf16(c.title), QString::fromUtf16(c.body),
                              QStringLiteral("subscription.expiry"), expiry - 1h, expiry}))
        << c.zone << " " << n.body.toStdString();
  }
  ScopedTimeZone zone(kShanghai);
  // A year below 1000 keeps its leading zero, so the date stays four digits wide.
  const ExpiryReminder early{QStringLiteral("x"), ExpiryReminderKind::soon, QStringLiteral("S"), expiry,
                             utc("0999-01-05T12:00:00Z"), std::nullopt};
  EXPECT_EQ(ExpiryReminders::render(early, texts()).body, QStringLiteral("套餐将于 0999-01-05 到期"));
}

// The order is an edited custom name, the title, the remarks, then a custom name that was not
// edited. Blank entries are skipped, and so are generic titles such as sspanel or Clash. Remarks
// and custom names come out trimmed, the wide space U+3000 included.
TEST(ExpiryReminders, NotificationNamePrefersTheProvidersTitleUnlessTheUserEditedTheName) {
  struct Case {
    const char* what;
    std::optional<QString> title;
    std::optional<QString> remarks;
    std::optional<QString> custom;
    std::optional<CustomNameSource> customSource;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {"title first", QStringLiteral("Fast Cloud"), QStringLiteral("R"), QStringLiteral("Mine"),
       CustomNameSource::added, QStringLiteral("Fast Cloud")},
      {"edited custom name first", QStringLiteral("Fast Cloud"), QStringLiteral("R"), QStringLiteral("Mine"),
       CustomNameSource::edited, QStringLiteral("Mine")},
      {"generic title, no remarks, custom name with blanks", QStringLiteral("sspanel"), std::nullopt,
       QStringLiteral(" \u3000Mine\n"), CustomNameSource::added, QStringLiteral("Mine")},
      {"generic title falls to remarks", QStringLiteral("Clash"), QStringLiteral("  备注  "), QStringLiteral("Mine"),
       CustomNameSource::added, QStringLiteral("备注")},
      {"blank edited name falls to the title", QStringLiteral("Fast Cloud"), std::nullopt, QStringLiteral(" \t"),
       CustomNameSource::edited, QStringLiteral("Fast Cloud")},
      {"nothing usable", std::nullopt, QStringLiteral("\n"), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SubscriptionSource s;
    // The parent record stays absent when a case gives no value, so missing records are covered as
    // well as unusable text.
    if (c.title) s.profile = SubscriptionProfile{.title = c.title};
    if (c.remarks) s.statusInfo = SubscriptionStatusInfo{.remarks = c.remarks};
    s.customName = c.custom;
    s.customNameSource = c.customSource;
    EXPECT_EQ(ExpiryReminders::notificationName(s), c.expected);
  }
}

TEST(ReminderLedger, EncodesSortedAndDecodesOutsideInputWithoutThrowing) {
  ReminderLedger ledger;
  // Inserted in reverse, so the sorted output cannot come from insertion order.
  for (const char* k : {"c@3", "b@2", "a@1"}) ledger.planned.insert(QString::fromLatin1(k));
  ledger.delivered.insert(QStringLiteral("b@2"));
  EXPECT_EQ(ledger.encode(), QStringLiteral(R"({"planned":["a@1","b@2","c@3"],"delivered":["b@2"]})"));
  EXPECT_EQ(ReminderLedger::decode(ledger.encode()), ledger);
  EXPECT_EQ(ReminderLedger::empty().encode(), QStringLiteral(R"({"planned":[],"delivered":[]})"));

  struct Case {
    const char* what;
    std::optional<QString> text;
    ReminderLedger expected;
  };
  // Decoding degrades by part: text that is not a JSON object gives an empty ledger, a field of
  // the wrong type costs only its own set, and a wrong element is skipped alone. In the last case
  // a@1 remains of four elements, and the absent delivered field reads as empty.
  const Case cases[] = {
      {"no text", std::nullopt, {}},
      {"empty text", QString(), {}},
      {"not JSON", QStringLiteral("{\"planned\":"), {}},
      {"not an object", QStringLiteral(R"(["a"])"), {}},
      {"planned is a text", QStringLiteral(R"({"planned":"a@1","delivered":["b@2"]})"), {{}, {QStringLiteral("b@2")}}},
      {"non-text elements skipped", QStringLiteral(R"({"planned":["a@1",2,null,["x"]]})"), {{QStringLiteral("a@1")}, {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReminderLedger::decode(c.text), c.expected) << c.what;

  EXPECT_TRUE(ReminderLedger::empty().isEmpty());
  EXPECT_FALSE((ReminderLedger{{}, {QStringLiteral("x")}}).isEmpty());
  // Built in opposite orders, which equality and hash must both ignore, as equal values need equal
  // hashes in Qt hash containers.
  const ReminderLedger a{{QStringLiteral("x"), QStringLiteral("y")}, {}};
  const ReminderLedger b{{QStringLiteral("y"), QStringLiteral("x")}, {}};
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  // The same two keys with one moved to delivered make a different ledger.
  EXPECT_NE(a, (ReminderLedger{{QStringLiteral("x")}, {QStringLiteral("y")}}));
}
