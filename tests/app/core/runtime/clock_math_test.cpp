/*
 * Checks the pure arithmetic of ClockMath, which turns offset samples, the JSON reply of an NTP
 * probe or the text of an HTTP date into a usable time value. Unusable input comes back as nullopt
 * and not as a guess, so the tables pair an input with either a number or nullopt. Offsets are
 * whole milliseconds, and isPlausible bounds them on both sides.
 */
#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/runtime/clock_math.h"
#include "support/qt_printers.h"

using namespace vantor;

namespace {

// Passes nullopt through, so a rejected date can be compared with an expected nullopt in the same
// EXPECT_EQ. The cast drops any fraction of a second.
std::optional<qint64> epochSeconds(const std::optional<TimePoint>& t) {
  if (!t) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
}

}  // namespace

TEST(ClockMath, AgreedOffsetOfSamples) {
  struct Case {
    QList<qint64> samples;
    std::optional<qint64> expected;
  };
  // The samples must lie within 60 s of one another; otherwise the one farthest from the median
  // goes and the rest is tried once more. With four values the median is (1100 + 1200) / 2 = 1150,
  // so 900000 goes. In the last row max - min does not fit in a qint64, so a plain subtraction
  // would overflow.
  const QList<Case> cases{
      {{1000, 1200, 900000}, 1100},  // spread over 60 s: the median is 1200, 900000 is dropped
      {{1000, 70000}, std::nullopt},  // no agreement and nothing to drop
      {{1000}, std::nullopt},
      {{}, std::nullopt},
      {{4, 7}, 5},  // the halved sum truncates
      {{-4, -7}, -5},  // toward zero
      {{1000, 61000}, 31000},  // exactly 60 s apart still agree
      {{900000, 1000, 1200, 1100}, 1100},  // four values: the outlier goes, then the median of three
      {{1000, 100000, 200000}, std::nullopt},  // dropping one still leaves a spread of 99 s
      {{ClockMath::kMaxPlausibleMs, ClockMath::kMaxPlausibleMs + 2}, std::nullopt},  // implausible median
      {{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(), 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClockMath::agreedOffset(c.samples), c.expected) << ::testing::PrintToString(c.samples);
  }
  // The input need not be sorted, and a single value yields no median.
  EXPECT_EQ(ClockMath::median({3, 1, 2}), 2);
  EXPECT_EQ(ClockMath::median({7}), std::nullopt);
}

TEST(ClockMath, MillisecondsAndPlausibility) {
  EXPECT_EQ(ClockMath::milliseconds(0.25), 250);
  EXPECT_EQ(ClockMath::milliseconds(0.0005), 1);    // halves away from zero
  EXPECT_EQ(ClockMath::milliseconds(-0.0005), -1);
  EXPECT_EQ(ClockMath::milliseconds(1e300), std::nullopt);
  EXPECT_EQ(ClockMath::milliseconds(std::nan("")), std::nullopt);
  EXPECT_EQ(ClockMath::milliseconds(-std::numeric_limits<double>::infinity()), std::nullopt);
  // The limit itself, 3650 days in milliseconds, still passes; one millisecond more fails in
  // either direction.
  EXPECT_TRUE(ClockMath::isPlausible(315'360'000'000));
  EXPECT_FALSE(ClockMath::isPlausible(315'360'000'001));
  EXPECT_FALSE(ClockMath::isPlausible(-315'360'000'001));
}

TEST(ClockMath, NtpProbeRepliesAreOutsideInput) {
  // Deep enough to exhaust the stack of a parser that recurses once per bracket. Inside an unread
  // field it must not spoil the reply; on its own it is an array and not the expected object.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string reply;
    std::optional<qint64> expected;
  };
  // "ok" must be the boolean true and "seconds" a JSON number; strings and booleans are not
  // converted.
  const QList<Case> cases{
      {R"({"ok":true,"seconds":0.25})", 250},
      {R"({"ok":true,"seconds":-2})", -2000},
      {R"({"ok":false})", std::nullopt},
      {R"({"ok":false,"seconds":0.25})", std::nullopt},
      {R"({"ok":"true","seconds":0.25})", std::nullopt},
      {R"({"ok":true,"seconds":"0.25"})", std::nullopt},
      {R"({"ok":true,"seconds":true})", std::nullopt},
      {R"({"ok":true,"seconds":1e300})", std::nullopt},
      {R"({"ok":true,"seconds":NaN})", std::nullopt},
      {R"({"ok":true,"seconds":315446400})", std::nullopt},  // 3651 days
      {R"({"ok":true})", std::nullopt},
      {R"([true, 0.25])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {R"({"ok":true,"seconds":1.5,"extra":)" + deep + "}", 1500},
      {deep, std::nullopt},
  };
  for (const Case& c : cases) {
    // The message is cut because the nested replies run to 200,000 characters or more.
    EXPECT_EQ(ClockMath::parseNtpProbe(QString::fromStdString(c.reply)), c.expected) << c.reply.substr(0, 60);
  }
}

TEST(ClockMath, HttpDatesInTheFixedFormOnly) {
  struct Case {
    const char* text;
    std::optional<qint64> epochSeconds;
  };
  // Names and "GMT" must match in case. The day is checked against 1 to 31 but not against the
  // month, so 31 April rolls over to 1 May. Second 60 is accepted and rolls over too, while 61 is
  // rejected.
  const QList<Case> cases{
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"  Sun, 06 Nov 1994 08:49:37 GMT\r\n", 784111777},
      {"Mon, 6 Nov 1994 08:49:37 GMT", 784111777},  // the day name is not checked against the date
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
      {"Sun Nov  6 08:49:37 1994", std::nullopt},
      {"Abc, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nox 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Thu, 31 Apr 2026 10:00:00 GMT", 1777629600},  // 2026-05-01T10:00:00Z
      {"Wed, 31 Dec 2025 23:59:60 GMT", 1767225600},  // 2026-01-01T00:00:00Z
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(epochSeconds(ClockMath::parseHttpDate(QString::fromLatin1(c.text))), c.epochSeconds) << c.text;
  }
}
