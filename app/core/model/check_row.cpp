/*
 * Renders a row as text from its state, detail and code, leaving out advice, priority and badge.
 */
#include "core/model/check_row.h"

namespace vantor {

QString CheckRow::toString() const {
  QString text = QStringLiteral("CheckRow(") + enumName(state) + QStringLiteral(", ") + detail;
  if (!code.isEmpty()) text += QStringLiteral(", ") + code;
  return text + u')';
}

}  // namespace vantor
