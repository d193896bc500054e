/*
 * Builds a reminder's text forms; the key floors the fire time to whole seconds, so a shift within
 * one second keeps it.
 */
#include "core/engine/expiry_reminder.h"

namespace vantor {

QString ExpiryReminder::key() const {
  const qint64 seconds = std::chrono::floor<std::chrono::seconds>(fireAt).time_since_epoch().count();
  return id + u'@' + QString::number(seconds);
}

QString ExpiryReminder::toString() const {
  return QStringLiteral("ExpiryReminder(") + id + QStringLiteral(" @ ") + isoUtcString(fireAt) + u')';
}

}  // namespace vantor
