#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "ui/traffic_chart.h"

namespace vantor {

class TrafficHolder;
class VantorController;
class VantorTexts;

// The traffic card's chart, painted on its own: it follows the controller's traffic
// snapshots and phase, keeps the vertical scale across snapshots for as long as it
// lives, and repaints only when something it draws changed. The card's figures and
// texts come from here too, so the figures and the chart read one snapshot.
class TrafficChartItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(TrafficChart)
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY sourceChanged)
  Q_PROPERTY(QObject* texts READ texts WRITE setTexts NOTIFY sourceChanged)
  // Connected: the curves and the latest rates; otherwise a status text and zero rates.
  Q_PROPERTY(bool live READ live NOTIFY specChanged)
  Q_PROPERTY(QString status READ status NOTIFY specChanged)
  Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY ratesChanged)
  Q_PROPERTY(QString tooltip READ tooltip NOTIFY ratesChanged)
  Q_PROPERTY(QColor downloadColor READ downloadColor WRITE setDownloadColor NOTIFY specChanged)
  Q_PROPERTY(QColor uploadColor READ uploadColor WRITE setUploadColor NOTIFY specChanged)
  Q_PROPERTY(QColor gridColor READ gridColor WRITE setGridColor NOTIFY specChanged)
  Q_PROPERTY(QColor labelColor READ labelColor WRITE setLabelColor NOTIFY specChanged)
  Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY specChanged)
  // The face of the chart's texts; the chart sizes it by the text scale.
  Q_PROPERTY(QFont labelFont READ labelFont WRITE setLabelFont NOTIFY specChanged)
  Q_PROPERTY(double ceiling READ ceiling NOTIFY ceilingChanged)
  // The figures: the latest rates while live, zero otherwise.
  Q_PROPERTY(QString downloadValue READ downloadValue NOTIFY ratesChanged)
  Q_PROPERTY(QString downloadUnit READ downloadUnit NOTIFY ratesChanged)
  Q_PROPERTY(QString uploadValue READ uploadValue NOTIFY ratesChanged)
  Q_PROPERTY(QString uploadUnit READ uploadUnit NOTIFY ratesChanged)
  Q_PROPERTY(int paintCount READ paintCount NOTIFY painted)

 public:
  explicit TrafficChartItem(QQuickItem* parent = nullptr);

  QObject* controller() const;
  void setController(QObject* controller);
  QObject* texts() const;
  void setTexts(QObject* texts);
  bool live() const { return m_spec.live; }
  QString status() const { return m_spec.status; }
  QString accessibleLabel() const;
  QString tooltip() const;
  QColor downloadColor() const { return m_spec.download; }
  void setDownloadColor(const QColor& c);
  QColor uploadColor() const { return m_spec.upload; }
  void setUploadColor(const QColor& c);
  QColor gridColor() const { return m_spec.grid; }
  void setGridColor(const QColor& c);
  QColor labelColor() const { return m_spec.label; }
  void setLabelColor(const QColor& c);
  double textScale() const { return m_spec.textScale; }
  void setTextScale(double s);
  QFont labelFont() const { return m_labelFont; }
  void setLabelFont(const QFont& font);
  double ceiling() const { return m_ceiling.value(); }
  QString downloadValue() const { return rate(true).value; }
  QString downloadUnit() const { return rate(true).unit; }
  QString uploadValue() const { return rate(false).value; }
  QString uploadUnit() const { return rate(false).unit; }
  int paintCount() const { return m_paints; }

  const TrafficChartSpec& spec() const { return m_spec; }
  void paint(QPainter* painter) override;

 signals:
  void sourceChanged();
  void specChanged();
  void ceilingChanged();
  void ratesChanged();
  void painted();

 private:
  void onSnapshot();
  void onState();
  TrafficRate rate(bool download) const;
  template <typename T>
  void change(T& field, const T& value);

  QPointer<VantorController> m_controller;
  QPointer<TrafficHolder> m_source;
  QPointer<VantorTexts> m_texts;
  QList<QMetaObject::Connection> m_links;
  TrafficChartSpec m_spec;
  QFont m_labelFont;
  TrafficCeiling m_ceiling;
  quint64 m_snapshots = 0;
  int m_paints = 0;
};

}  // namespace vantor
