/*
 * Chooses what a node's latency cell shows from current results, remembered values and running
 * tests.
 */
#include "core/model/latency_view.h"

namespace vantor {

QString LatencyCell::toString() const {
  QString text = QStringLiteral("LatencyCell(") + (ms ? QString::number(*ms) : QStringLiteral("-"));
  if (testing) text += QStringLiteral(", testing");
  if (remembered) text += QStringLiteral(", remembered");
  return text + u')';
}

LatencyCell LatencyView::cellOf(const QString& tag) const {
  const auto r = results.constFind(tag);
  const auto m = remembered.constFind(tag);
  const bool hasR = r != results.constEnd();
  const bool hasM = m != remembered.constEnd();
  if (retesting.contains(tag)) {
    std::optional<int> ms;
    if (hasR) {
      ms = *r;
    } else if (hasM) {
      ms = *m;
    }
    // Marked remembered only when the value shown came from memory.
    return {ms, true, !hasR && hasM};
  }
  if (hasR) return {*r, false, false};
  // Comes before the remembered value on purpose: during a full round, a node remembered at 80 ms
  // but not yet measured shows testing without a number.
  if (testingAll) return {std::nullopt, true, false};
  if (hasM) return {*m, false, true};
  return {};
}

}  // namespace vantor
