/*
 * Turns latency data into what a view shows: texts with a tone, retest notes, and the geometry of
 * the testing pulse. NodeLatencyHold steadies a changing cell: each change of its source goes to
 * apply, which either shows the cell or parks it in m_pending until the timer set by startHold
 * fires. Listeners hear shownChanged only when the shown cell really differs.
 */
#include "ui/latency_display.h"

#include <cmath>
#include <numbers>

#include "l10n/generated/app_localizations.h"
#include "state/latency_cell_holder.h"

namespace vantor {

QString latencyToneName(LatencyTone tone) {
  switch (tone) {
    case LatencyTone::success:
      return QStringLiteral("success");
    case LatencyTone::warning:
      return QStringLiteral("warning");
    case LatencyTone::error:
      return QStringLiteral("error");
    case LatencyTone::secondary:
      break;
  }
  return QStringLiteral("secondary");
}

LatencyLook latencyLook(const AppLocalizations& texts, std::optional<int> ms) {
  if (!ms) return {texts.latencyUntested(), LatencyTone::secondary};
  if (*ms <= 0) return {texts.latencyFailed(), LatencyTone::error};
  const QString text = QString::number(*ms) + QStringLiteral(" ms");
  // The band limits belong to the slower band: 199 is success, 200 and 499 are warning, 500 is
  // error.
  if (*ms < 200) return {text, LatencyTone::success};
  if (*ms < 500) return {text, LatencyTone::warning};
  return {text, LatencyTone::error};
}

QString retestNoteText(const AppLocalizations& texts, RetestNote note) {
  switch (note) {
    case RetestNote::busyAll:
      return texts.retestBusyAll();
    case RetestNote::busySubscriptions:
      return texts.retestBusySubscriptions();
    case RetestNote::waitConnection:
      return texts.retestWaitConnection();
    case RetestNote::nextConnection:
      return texts.retestNextConnection();
    case RetestNote::unsupported:
      return texts.retestUnsupported();
    case RetestNote::noResult:
      return texts.retestNoResult();
    case RetestNote::unusable:
      return texts.retestUnusable();
  }
  return texts.retestNoResult();
}

LatencyDot latencyDot(int index, double v, bool reducedMotion, double dotSize, double boxWidth, double boxHeight) {
  LatencyDot dot;
  // Spreads the three dots from edge to edge. With the default sizes the gap is (24 - 12) / 2 = 6,
  // which puts the centres at 2, 12 and 22.
  dot.x = dotSize / 2 + index * (dotSize + (boxWidth - 3 * dotSize) / 2);
  dot.y = boxHeight - 4;
  if (reducedMotion) {
    dot.opacity = 0.55;
    return dot;
  }
  // Each dot trails the one before by a third of the loop. fmod keeps the sign, so v = 0 for dot 1
  // gives -1/3, wrapped to 2/3, which lies in the resting half. Dot 0 at v = 0.25 is at its peak:
  // opacity 1, lifted by 3.2 for a dot size of 4.
  double phase = std::fmod(v - index / 3.0, 1.0);
  if (phase < 0) phase += 1.0;
  const double pulse = phase < 0.5 ? std::sin(2 * std::numbers::pi * phase) : 0.0;
  dot.opacity = 0.3 + 0.7 * pulse;
  dot.y -= 0.8 * dotSize * pulse;
  return dot;
}

NodeLatencyHold::NodeLatencyHold(Clock& clock, std::chrono::milliseconds hold, QObject* parent)
    : QObject(parent), m_clock(clock), m_hold(hold) {}

NodeLatencyHold::~NodeLatencyHold() {
  // Cut while the members still exist; QObject's own destructor would drop the link only after
  // they are gone.
  QObject::disconnect(m_sourceLink);
  m_timer.reset();
}

void NodeLatencyHold::setSource(LatencyCellHolder* holder) {
  if (holder == m_source) return;
  QObject::disconnect(m_sourceLink);
  m_source = holder;
  // A result already waiting is kept when the source goes away, and still appears when the hold
  // ends.
  if (!holder) return;
  m_sourceLink = connect(holder, &LatencyCellHolder::changed, this, [this] {
    if (m_source) apply(m_source->value());
  });
  apply(holder->value());
}

void NodeLatencyHold::apply(const LatencyCell& cell) {
  if (cell.testing) {
    m_pending.reset();
    // Only the step from a result to testing starts a hold; further testing updates do not
    // lengthen it.
    if (!m_shown.testing) startHold();
    if (cell != m_shown) show(cell);
    return;
  }
  if (m_shown.testing && m_holding) {
    // A later result replaces the parked one, so the hold ends on the newest value.
    m_pending = cell;
    return;
  }
  if (cell != m_shown) show(cell);
}

void NodeLatencyHold::startHold() {
  m_timer.reset();
  m_holding = true;
  m_timer = m_clock.singleShot(m_hold, [this] {
    m_holding = false;
    // Emptied before show emits, so a listener that brings in a new cell finds no stale result
    // waiting.
    std::optional<LatencyCell> pending = std::exchange(m_pending, std::nullopt);
    if (pending && *pending != m_shown) show(*pending);
  });
}

void NodeLatencyHold::show(const LatencyCell& cell) {
  m_shown = cell;
  emit shownChanged();
}

}  // namespace vantor
