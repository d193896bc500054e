/*
 * Writes plan details read from node names as text, with "null" for absent values.
 */
#include "core/model/node_text_info.h"

namespace vantor {

namespace {

QString orNull(const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("null"); }

}  // namespace

QString NodeTextExpireDate::isoDate() const {
  // Zero padding fixes the widths: 2025, 1, 5 gives "2025-01-05".
  return QStringLiteral("%1-%2-%3")
      .arg(year, 4, 10, QLatin1Char('0'))
      .arg(month, 2, 10, QLatin1Char('0'))
      .arg(day, 2, 10, QLatin1Char('0'));
}

QString toString(const NodeTextExpire& expire) {
  if (const auto* date = std::get_if<NodeTextExpireDate>(&expire)) {
    return QStringLiteral("NodeTextExpireDate(") + date->isoDate() + u')';
  }
  return QStringLiteral("NodeTextExpireLongTerm()");
}

QString NodeTextInfo::toString() const {
  // The vantor:: qualifier is needed: inside this member, plain toString would find the member
  // itself, which takes no argument and hides the free function.
  return QStringLiteral("NodeTextInfo(remainingBytes: ") + orNull(remainingBytes) + QStringLiteral(", expire: ") +
         (expire ? vantor::toString(*expire) : QStringLiteral("null")) + QStringLiteral(", resetDays: ") +
         (resetDays ? QString::number(*resetDays) : QStringLiteral("null")) + u')';
}

}  // namespace vantor
