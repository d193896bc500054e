/*
 * Turns traffic points into a scaled line chart in two stages: the geometry is worked out as plain
 * data, then painted from that data alone. The vertical scale lives outside both stages, in an
 * object that remembers its ceiling between snapshots, so a caller feeds it the new snapshot first
 * and copies the result into the spec. Rates and the ceiling label share one formatter.
 */
#include "ui/traffic_chart.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vantor {

namespace {

constexpr double kGiB = 1073741824.0;
constexpr double kMiB = 1048576.0;
constexpr double kKiB = 1024.0;
// 31 points span 30 intervals; the 30 that divides the width in trafficChartGeometry has to change
// with this.
constexpr qsizetype kChartSlots = 31;

QColor withAlpha(QColor c, double factor) {
  c.setAlphaF(static_cast<float>(c.alphaF() * factor));
  return c;
}

QPainterPath smoothPath(const QList<QPointF>& pts) {
  QPainterPath path;
  if (pts.isEmpty()) return path;
  path.moveTo(pts.first());
  for (qsizetype i = 1; i < pts.size(); ++i) {
    const QPointF& a = pts[i - 1];
    const QPointF& b = pts[i];
    // Both control points sit halfway across, each at the height of its own end, so the curve is
    // level at every point and never overshoots the two values it joins.
    const double mid = (a.x() + b.x()) / 2;
    path.cubicTo(QPointF(mid, a.y()), QPointF(mid, b.y()), b);
  }
  return path;
}

}  // namespace

TrafficRate TrafficRate::of(double bytesPerSecond) {
  const double v = std::isfinite(bytesPerSecond) && bytesPerSecond > 0 ? bytesPerSecond : 0.0;
  if (v >= kGiB) return {QString::number(v / kGiB, 'f', 1), QStringLiteral("GB/s")};
  if (v >= kMiB) return {QString::number(v / kMiB, 'f', 1), QStringLiteral("MB/s")};
  // The unit is chosen before rounding, so 1048575 bytes per second reads "1024 KB/s".
  return {QString::number(static_cast<qint64>(std::round(v / kKiB))), QStringLiteral("KB/s")};
}

double trafficNiceCeiling(double x) {
  const double unit = x >= kMiB ? kMiB : kKiB;
  // The floor of 1 keeps log10 away from zero and negatives, so the least result is 1 KiB.
  // Example: 3.3 MiB has magnitude 1 and r 3.3, giving 5 MiB; 45 KiB has magnitude 10 and r 4.5,
  // giving 50 KiB.
  const double v = std::max(x / unit, 1.0);
  const double magnitude = std::pow(10.0, std::floor(std::log10(v)));
  const double r = v / magnitude;
  double step = 10;
  for (double s : {1.0, 2.0, 3.0, 5.0, 10.0}) {
    if (r <= s) {
      step = s;
      break;
    }
  }
  return magnitude * step * unit;
}

double TrafficCeiling::of(const ui::TrafficSnapshot& snapshot, quint64 identity) {
  if (m_last == identity) return m_ceiling;
  m_last = identity;
  double peak = 0;
  for (const ui::TrafficPoint& p : snapshot.points) peak = std::max({peak, p.download, p.upload});
  // An infinite point would otherwise fix the ceiling at infinity. As 0 it reaches the last
  // branch, which keeps the ceiling and restarts the low run.
  if (!std::isfinite(peak)) peak = 0;
  if (peak > 0.95 * m_ceiling) {
    // The extra tenth leaves headroom: at a ceiling of 3 MiB, a peak of 2.9 passes the 2.85 mark,
    // and 3.19 rounds up to 5 MiB.
    m_ceiling = trafficNiceCeiling(1.1 * peak);
    m_low = 0;
  } else if (peak > 0 && peak < 0.5 * m_ceiling) {
    if (++m_low >= kLowRun) {
      // The new top comes from the peak of this last snapshot, not from the highest of the run. A
      // snapshot without traffic breaks the run, so idling does not shrink the scale.
      m_ceiling = trafficNiceCeiling(1.1 * peak);
      m_low = 0;
    }
  } else {
    m_low = 0;
  }
  return m_ceiling;
}

bool trafficCardWide(double contentWidth, double textScale) { return contentWidth >= 580 && textScale <= 1.3; }

double trafficChartHeight(bool wide, double textScale) {
  return (wide ? 126.0 : 104.0) + 26.0 * std::max(0.0, textScale - 1);
}

TrafficChartGeometry trafficChartGeometry(const TrafficChartSpec& spec, double width, double height) {
  TrafficChartGeometry g;
  if (width < 1 || height < 1) return g;
  g.empty = false;
  const double extra = std::max(0.0, spec.textScale - 1);
  // At text scale 1 and height 126 the plot runs from 22 to 102; larger text widens the bands
  // above and below it.
  g.top = 22 + 8 * extra;
  g.bottom = height - 24 - 8 * extra;
  g.labelSize = 10 * spec.textScale;
  g.leftLabelAt = QPointF(0, height - g.labelSize - 1);
  g.zeroLabelAt = QPointF(0, g.bottom - g.labelSize - 4);
  g.statusAt = QPointF(width / 2, (g.top + g.bottom - g.labelSize) / 2);
  // Label positions are already set here, so a chart without curves can still show its axis and
  // status. Past this point both curve lists hold at least one point, which the painter relies on
  // when it calls last().
  if (!spec.live || spec.points.isEmpty()) return g;

  g.curves = true;
  g.ceilingText = TrafficRate::of(spec.ceiling).text();
  const qsizetype count = std::min(spec.points.size(), kChartSlots);
  const qsizetype first = spec.points.size() - count;
  const double span = g.bottom - g.top;
  const auto yOf = [&](double value) {
    const double ratio = spec.ceiling > 0 && std::isfinite(value) ? value / spec.ceiling : 0.0;
    return g.bottom - std::clamp(ratio, 0.0, 1.0) * span;
  };
  for (qsizetype k = 0; k < count; ++k) {
    const ui::TrafficPoint& p = spec.points[first + k];
    // Points are aligned to the right: the newest lands on slot 30, at width - 3, and a history of
    // 5 points starts at slot 26.
    const double x = 3 + static_cast<double>(kChartSlots - count + k) * (width - 6) / 30;
    g.download.append(QPointF(x, yOf(p.download)));
    g.upload.append(QPointF(x, yOf(p.upload)));
  }
  g.downloadPath = smoothPath(g.download);
  g.uploadPath = smoothPath(g.upload);
  g.downloadArea = g.downloadPath;
  g.downloadArea.lineTo(g.download.last().x(), g.bottom);
  g.downloadArea.lineTo(g.download.first().x(), g.bottom);
  g.downloadArea.closeSubpath();
  return g;
}

void paintTrafficChart(QPainter& painter, const TrafficChartSpec& spec, double width, double height) {
  const TrafficChartGeometry g = trafficChartGeometry(spec, width, height);
  if (g.empty) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);

  QPen grid(withAlpha(spec.grid, 0.65), 0.7);
  painter.setPen(grid);
  painter.drawLine(QPointF(0, g.top), QPointF(width, g.top));
  painter.drawLine(QPointF(0, g.bottom), QPointF(width, g.bottom));

  QFont font = painter.font();
  // Only the size is replaced; the face is the one the caller set on the painter. Qt rejects a
  // pixel size of 0 or less, hence the minimum.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(g.labelSize))));
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  const auto textAt = [&](const QString& text, QPointF topLeft) {
    // drawText takes the baseline, so the ascent is added to a top-left corner.
    painter.drawText(QPointF(topLeft.x(), topLeft.y() + metrics.ascent()), text);
  };
  painter.setPen(spec.label);
  // The layout places the axis labels as if a line were f high; a face whose line is
  // taller (CJK, descenders) would hang below the canvas and lose its lower half.
  const double axisTop = std::min(g.leftLabelAt.y(), height - 1 - metrics.ascent() - metrics.descent());
  textAt(spec.leftLabel, QPointF(g.leftLabelAt.x(), axisTop));
  textAt(spec.rightLabel, QPointF(width - metrics.horizontalAdvance(spec.rightLabel), axisTop));
  textAt(QStringLiteral("0"), g.zeroLabelAt);

  if (!g.curves) {
    textAt(spec.status, QPointF(g.statusAt.x() - metrics.horizontalAdvance(spec.status) / 2, g.statusAt.y()));
    painter.restore();
    return;
  }
  textAt(g.ceilingText, QPointF(0, 0));

  painter.fillPath(g.downloadArea, withAlpha(spec.download, 0.045));
  QPen down(withAlpha(spec.download, 0.8), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.strokePath(g.downloadPath, down);
  QPen up(withAlpha(spec.upload, 0.82), 1.25, Qt::CustomDashLine, Qt::RoundCap, Qt::RoundJoin);
  up.setDashPattern({3 / 1.25, 3 / 1.25});  // in pen widths: 3 drawn, 3 skipped
  painter.strokePath(g.uploadPath, up);

  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(spec.download, 0.85));
  painter.drawEllipse(g.download.last(), 2.2, 2.2);
  painter.setBrush(withAlpha(spec.upload, 0.85));
  painter.drawEllipse(g.upload.last(), 1.7, 1.7);
  painter.restore();
}

}  // namespace vantor
