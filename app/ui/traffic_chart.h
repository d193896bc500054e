#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QString>

#include "models/traffic_snapshot.h"

class QPainter;

namespace vantor {

// A rate as the traffic card writes it: value text and unit text.
struct TrafficRate {
  QString value;
  QString unit;

  // "<value> <unit>", the displayed form everywhere.
  QString text() const { return value + QLatin1Char(' ') + unit; }
  bool operator==(const TrafficRate&) const = default;

  // Bytes per second; not finite or negative counts as 0.
  static TrafficRate of(double bytesPerSecond);
};

// The chart's top for a value: a 1-2-3-5 step of KiB/s below 1 MiB/s, of MiB/s above.
double trafficNiceCeiling(double x);

// The chart's vertical scale: it grows at once when traffic nears the top and
// shrinks only after 30 consecutive new snapshots below half of it.
class TrafficCeiling {
 public:
  static constexpr double kStart = 3 * 1048576.0;
  static constexpr int kLowRun = 30;

  // `identity` names the snapshot; a repeated identity counts once.
  double of(const ui::TrafficSnapshot& snapshot, quint64 identity);
  double value() const { return m_ceiling; }
  int lowCount() const { return m_low; }

 private:
  double m_ceiling = kStart;
  int m_low = 0;
  std::optional<quint64> m_last;
};

// Layout of the card at a text scale (scaled 12-point text over 12).
bool trafficCardWide(double contentWidth, double textScale);
double trafficChartHeight(bool wide, double textScale);

// Everything the chart draws, in the chart's own coordinates.
struct TrafficChartSpec {
  QList<ui::TrafficPoint> points;
  double ceiling = TrafficCeiling::kStart;
  QColor download;
  QColor upload;
  QColor grid;
  QColor label;
  double textScale = 1;
  bool live = false;
  QString status;
  QString leftLabel;
  QString rightLabel;
};

struct TrafficChartGeometry {
  bool empty = true;  // nothing to paint at this size
  double top = 0;
  double bottom = 0;
  double labelSize = 10;
  bool curves = false;
  QList<QPointF> download;
  QList<QPointF> upload;
  QPainterPath downloadPath;
  QPainterPath uploadPath;
  QPainterPath downloadArea;
  QString ceilingText;
  QPointF leftLabelAt;   // top-left corner of the left axis label
  QPointF zeroLabelAt;   // top-left corner of "0"
  QPointF statusAt;      // top centre of the status text
};

TrafficChartGeometry trafficChartGeometry(const TrafficChartSpec& spec, double width, double height);
// The same chart painted; nothing for a canvas under 1 x 1.
void paintTrafficChart(QPainter& painter, const TrafficChartSpec& spec, double width, double height);

}  // namespace vantor
