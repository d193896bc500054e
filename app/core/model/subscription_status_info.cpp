/*
 * Prints a status for people to read, with each absent figure written out as "null".
 */
#include "core/model/subscription_status_info.h"

namespace vantor {

namespace {

// Keeps an unknown figure apart from a known zero: none gives "null", 0 gives "0".
QString numberOrNull(const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("null"); }

}  // namespace

QString SubscriptionStatusInfo::toString() const {
  return QStringLiteral("SubscriptionStatusInfo(up: ") + numberOrNull(uploadBytes) + QStringLiteral(", down: ") +
         numberOrNull(downloadBytes) + QStringLiteral(", total: ") + numberOrNull(totalBytes) + QStringLiteral(", remaining: ") +
         numberOrNull(remainingBytes) + QStringLiteral(", expire: ") +
         (expire ? vantor::toString(*expire) : QStringLiteral("null")) + QStringLiteral(", remarks: ") +
         remarks.value_or(QStringLiteral("null")) + u')';
}

}  // namespace vantor
