/*
 * Formats an automatic node choice as one line; an empty region stays blank, while an absent one
 * prints null.
 */
#include "core/model/auto_selection.h"

namespace vantor {

QString AutoSelection::toString() const {
  return QStringLiteral("AutoSelection(") + tag + QStringLiteral(", ") + enumName(reason) + QStringLiteral(", ") +
         region.value_or(QStringLiteral("null")) + QStringLiteral(", ") +
         (ms ? QString::number(*ms) : QStringLiteral("null")) + u')';
}

}  // namespace vantor
