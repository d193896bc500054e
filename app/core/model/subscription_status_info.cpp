#include "core/model/subscription_status_info.h"

namespace vantor {

namespace {

QString orNull(const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("null"); }

}  // namespace

QString SubscriptionStatusInfo::toString() const {
  return QStringLiteral("SubscriptionStatusInfo(up: ") + orNull(uploadBytes) + QStringLiteral(", down: ") +
         orNull(downloadBytes) + QStringLiteral(", total: ") + orNull(totalBytes) + QStringLiteral(", remaining: ") +
         orNull(remainingBytes) + QStringLiteral(", expire: ") +
         (expire ? vantor::toString(*expire) : QStringLiteral("null")) + QStringLiteral(", remarks: ") +
         remarks.value_or(QStringLiteral("null")) + u')';
}

}  // namespace vantor
