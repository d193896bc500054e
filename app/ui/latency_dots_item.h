#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

namespace vantor {

// The three-dot pulse shown while a latency test runs: a 24 x 12 painted item of its
// own, so its 900 ms loop repaints nothing else. It animates only while visible in a
// window and still dots at 0.55 under reduced motion.
class LatencyDotsItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(LatencyDots)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  Q_PROPERTY(double dotSize READ dotSize WRITE setDotSize NOTIFY dotSizeChanged)
  Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY reducedMotionChanged)
  // The animation value, 0..1; writable so that a picture can show one moment.
  Q_PROPERTY(double phase READ phase WRITE setPhase NOTIFY phaseChanged)
  Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)

 public:
  static constexpr int kPeriodMs = 900;

  explicit LatencyDotsItem(QQuickItem* parent = nullptr);

  QColor color() const { return m_color; }
  void setColor(const QColor& color);
  double dotSize() const { return m_dotSize; }
  void setDotSize(double size);
  bool reducedMotion() const { return m_reducedMotion; }
  void setReducedMotion(bool on);
  double phase() const { return m_phase; }
  void setPhase(double phase);
  bool animating() const { return m_animation.state() == QAbstractAnimation::Running; }

  void paint(QPainter* painter) override;

 signals:
  void colorChanged();
  void dotSizeChanged();
  void reducedMotionChanged();
  void phaseChanged();
  void animatingChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void followState();

  QColor m_color;
  double m_dotSize = 4;
  bool m_reducedMotion = false;
  double m_phase = 0;
  QVariantAnimation m_animation;
};

}  // namespace vantor
