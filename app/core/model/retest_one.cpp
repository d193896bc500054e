/*
 * Sorts retest replies into measured and not measured by a fixed list of codes, and prints them.
 */
#include "core/model/retest_one.h"

namespace vantor {

bool RetestOneReply::noResult() const {
  static const std::array<QStringView, 14> codes = {
      u"CANCELLED",    u"NOT_FOUND", u"NOT_RUNNING", u"SKIPPED",     u"PANIC",   u"UNSUPPORTED", u"BRIDGE_ERROR",
      u"NO_SERVICE",   u"NET_CHANGED", u"NO_CORE",   u"START_FAILED", u"NO_OUTPUT", u"APP_TIMEOUT", u"NO_CONFIG"};
  // A value outranks the code, and 0 is a value. Unlisted codes such as FAILED count as a failed
  // test.
  if (ms >= 0) return false;
  for (QStringView c : codes) {
    if (code == c) return true;
  }
  return false;
}

QString RetestOneReply::toString() const {
  QString text = QStringLiteral("RetestOneReply(") + QString::number(ms);
  if (!code.isEmpty()) text += QStringLiteral(", ") + code;
  return text + u')';
}

}  // namespace vantor
