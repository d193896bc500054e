/*
 * Renders a notice as its id and time, with "now" when fireAt is none.
 */
#include "core/contracts/local_notifier.h"

namespace vantor {

QString LocalNotice::toString() const {
  return QStringLiteral("LocalNotice(") + id + QStringLiteral(" @ ") +
         (fireAt ? isoUtcString(*fireAt) : QStringLiteral("now")) + u')';
}

}  // namespace vantor
