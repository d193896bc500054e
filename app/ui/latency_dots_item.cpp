/*
 * Paints the three pulsing dots and decides when their loop may run. The animation feeds setPhase,
 * which asks for a repaint, and paint takes each dot's place and opacity from latencyDot. Starting
 * and stopping happen only in followState, so whatever changes visibility, window or reduced
 * motion has to lead there.
 */
#include "ui/latency_dots_item.h"

#include <QPainter>

#include "ui/latency_display.h"

namespace vantor {

LatencyDotsItem::LatencyDotsItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(24, 12);
  setAntialiasing(true);
  m_animation.setStartValue(0.0);
  m_animation.setEndValue(1.0);
  m_animation.setDuration(kPeriodMs);
  m_animation.setLoopCount(-1);
  connect(&m_animation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { setPhase(v.toDouble()); });
  connect(&m_animation, &QAbstractAnimation::stateChanged, this, &LatencyDotsItem::animatingChanged);
  connect(this, &QQuickItem::visibleChanged, this, &LatencyDotsItem::followState);
}

void LatencyDotsItem::setColor(const QColor& color) {
  if (color == m_color) return;
  m_color = color;
  emit colorChanged();
  update();
}

void LatencyDotsItem::setDotSize(double size) {
  if (size == m_dotSize) return;
  m_dotSize = size;
  emit dotSizeChanged();
  update();
}

void LatencyDotsItem::setReducedMotion(bool on) {
  if (on == m_reducedMotion) return;
  m_reducedMotion = on;
  emit reducedMotionChanged();
  followState();
  update();
}

void LatencyDotsItem::setPhase(double phase) {
  if (phase == m_phase) return;
  m_phase = phase;
  emit phaseChanged();
  // Under reduced motion latencyDot ignores the phase, so a repaint would give the same picture.
  if (!m_reducedMotion) update();
}

void LatencyDotsItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  // followState also depends on window(), so joining or leaving a scene has to be followed as well
  // as visibility.
  if (change == ItemSceneChange || change == ItemVisibleHasChanged) followState();
}

void LatencyDotsItem::followState() {
  const bool run = !m_reducedMotion && isVisible() && window() != nullptr;
  // One visibility change can arrive twice, by signal and by itemChange; the state checks turn the
  // second call into nothing.
  if (run && m_animation.state() != QAbstractAnimation::Running) {
    m_animation.start();
  } else if (!run && m_animation.state() != QAbstractAnimation::Stopped) {
    m_animation.stop();
  }
}

void LatencyDotsItem::paint(QPainter* painter) {
  // A colour that was never set is invalid and falls back to gray.
  QColor base = m_color.isValid() ? m_color : QColor(Qt::gray);
  const double alpha = base.alphaF();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  const double r = m_dotSize / 2;
  for (int i = 0; i < 3; ++i) {
    const LatencyDot dot = latencyDot(i, m_phase, m_reducedMotion, m_dotSize, width(), height());
    QColor c = base;
    // The pulse scales the colour's own alpha: 0.5 at a dot opacity of 0.3 is painted at 0.15.
    c.setAlphaF(alpha * dot.opacity);
    painter->setBrush(c);
    painter->drawEllipse(QPointF(dot.x, dot.y), r, r);
  }
}

}  // namespace vantor
