#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vantor {

class LatencyCellHolder;
class VantorController;
class VantorTexts;

// What the home screen shows of the controller at this moment, for QML: the header's
// status, dot, latency and second line (the last two follow their own notifiers), the
// switch, the failure card and the mode card's values; and the screen's commands.
// Main thread.
class HomeView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY inputsChanged)
  Q_PROPERTY(QObject* texts READ texts WRITE setTexts NOTIFY inputsChanged)
  Q_PROPERTY(bool hasSubscriptions READ hasSubscriptions NOTIFY changed)
  Q_PROPERTY(bool hasNode READ hasNode NOTIFY changed)
  Q_PROPERTY(QString status READ status NOTIFY changed)
  Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
  // "accent", "error", "success" or "secondary".
  Q_PROPERTY(QString dotTone READ dotTone NOTIFY changed)
  Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
  Q_PROPERTY(QString latencySuffix READ latencySuffix NOTIFY latencyChanged)
  Q_PROPERTY(QString secondLine READ secondLine NOTIFY secondLineChanged)
  Q_PROPERTY(bool switchOn READ switchOn NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)
  // "smart" or "global"; "tun" or "quick".
  Q_PROPERTY(QString proxyMode READ proxyMode NOTIFY changed)
  Q_PROPERTY(QString connectionMethod READ connectionMethod NOTIFY changed)
  Q_PROPERTY(QString rulesValue READ rulesValue NOTIFY changed)

 public:
  explicit HomeView(QObject* parent = nullptr);

  QObject* controller() const;
  void setController(QObject* controller);
  QObject* texts() const;
  void setTexts(QObject* texts);

  bool hasSubscriptions() const { return m_hasSubscriptions; }
  bool hasNode() const { return m_hasNode; }
  QString status() const { return m_status; }
  QString statusLine() const { return m_statusLine; }
  QString dotTone() const { return m_dotTone; }
  QString statusLabel() const { return m_statusLabel; }
  QString latencySuffix() const { return m_latencySuffix; }
  QString secondLine() const { return m_secondLine; }
  bool switchOn() const { return m_switchOn; }
  bool failed() const { return m_failed; }
  QString failureMessage() const { return m_failureMessage; }
  QString proxyMode() const { return m_proxyMode; }
  QString connectionMethod() const { return m_connectionMethod; }
  QString rulesValue() const { return m_rulesValue; }

  // The switch turned to `on`: true when the screen must offer to add a subscription
  // instead (turning on without a server); otherwise the connection is asked for.
  Q_INVOKABLE bool switchChanged(bool on);
  // Expands the current server's group unless it is open already.
  Q_INVOKABLE void revealCurrentGroup();
  Q_INVOKABLE void reconnect();
  Q_INVOKABLE void setMode(const QString& mode);
  Q_INVOKABLE void setConnectionMethod(const QString& method);

  // A labelled segment `segmentWidth` wide, or as wide as its labels' words need,
  // stacks under its label at this width.
  Q_INVOKABLE static bool controlStacked(double width, double segmentWidth, double textScale, double wordsFitWidth);
  Q_INVOKABLE static double segmentBoxWidth(double segmentWidth, double textScale, double wordsFitWidth);
  Q_INVOKABLE static bool rulesLinkStacked(double width, double textScale);

 signals:
  void inputsChanged();
  void changed();
  void latencyChanged();
  void secondLineChanged();

 private:
  void refresh();
  void refreshLatency();
  void refreshSecondLine();

  QPointer<VantorController> m_controller;
  QPointer<VantorTexts> m_texts;
  QList<QMetaObject::Connection> m_links;
  QPointer<LatencyCellHolder> m_cell;
  QMetaObject::Connection m_cellLink;

  bool m_hasSubscriptions = false;
  bool m_hasNode = false;
  QString m_status;
  QString m_statusLine;
  QString m_dotTone = QStringLiteral("secondary");
  QString m_statusLabel;
  QString m_latencySuffix;
  QString m_secondLine;
  bool m_switchOn = false;
  bool m_failed = false;
  QString m_failureMessage;
  QString m_proxyMode;
  QString m_connectionMethod;
  QString m_rulesValue;
};

}  // namespace vantor
