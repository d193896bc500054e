/*
 * Turns the usage header into upload, download, total and expiry values. Each piece between
 * semicolons is read by itself, so a bad one is skipped without spoiling the rest, and a later
 * valid piece replaces an earlier one with the same key.
 */
#include "core/subscription/subscription_user_info_parser.h"

#include <cmath>

#include "core/model/apple_text.h"
#include "core/subscription/header_number.h"

namespace vantor {
namespace {

// Exactly 2^63, which a double can hold while the largest qint64 cannot, so comparisons with it
// must be strict.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr qint64 kFirstSeconds = 1'000'000'000;
constexpr qint64 kLastSeconds = 4'102'444'800;  // 2100-01-01T00:00:00Z

// Both fields unset means that a number was read but gives no usable date.
struct Expiry {
  std::optional<TimePoint> date;
  bool never = false;
};

// Nearest integer, halves away from zero; none outside [−2^63, 2^63).
std::optional<qint64> roundedInteger(double value) {
  const double r = std::round(value);
  // Written as a negated range so that NaN fails as well.
  if (!(r >= -kTwoTo63 && r < kTwoTo63)) return std::nullopt;
  return static_cast<qint64>(r);
}

// None means unreadable, and the caller then ignores the piece; an empty value means no end.
std::optional<Expiry> readExpiry(const QString& value) {
  if (value.isEmpty()) return Expiry{std::nullopt, true};
  const std::optional<double> number = HeaderNumber::parseDouble(value);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  const double r = std::round(*number);
  if (r <= 0 || r >= kTwoTo63) return Expiry{std::nullopt, true};  // panels send 0 for a plan without end
  const auto n = static_cast<qint64>(r);
  if (n >= kFirstSeconds && n <= kLastSeconds) return Expiry{timeFromEpochMs(n * 1000), false};
  // Too large for seconds, so milliseconds are tried: 1700000000000 becomes 1700000000. The two
  // ranges do not overlap.
  if (n / 1000 >= kFirstSeconds && n / 1000 <= kLastSeconds) return Expiry{timeFromEpochMs((n / 1000) * 1000), false};
  // 5000000000 fits neither range and counts as endless; 12345 is too early and gives neither a
  // date nor "never".
  return Expiry{std::nullopt, n > kLastSeconds};
}

}  // namespace

std::optional<SubscriptionUserInfo> SubscriptionUserInfoParser::parse(const QString& value) {
  SubscriptionUserInfo info;
  bool recognised = false;
  for (const QString& piece : value.split(u';')) {
    const qsizetype eq = piece.indexOf(u'=');
    if (eq < 0) continue;
    const QString key = AppleText::trimWhitespacesAndNewlines(piece.left(eq)).toLower();
    const QString text = AppleText::trimWhitespacesAndNewlines(piece.mid(eq + 1));
    if (key == u"expire") {
      if (const auto expiry = readExpiry(text)) {
        info.expire = expiry->date;
        info.expireNever = expiry->never;
        recognised = true;
      }
      continue;
    }
    const std::optional<double> number = HeaderNumber::parseDouble(text);
    if (!number || !std::isfinite(*number)) continue;
    const std::optional<qint64> n = roundedInteger(*number);
    if (!n) continue;
    if (key == u"upload") {
      info.upload = n;
    } else if (key == u"download") {
      info.download = n;
    } else if (key == u"total") {
      info.total = n;
    } else {
      continue;
    }
    recognised = true;
  }
  if (!recognised) return std::nullopt;
  // Done after the check above, so "total=0" alone still returns a result, just without a total.
  if (info.total && *info.total < 1) info.total.reset();
  return info;
}

}  // namespace vantor
