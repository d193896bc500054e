#pragma once

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vantor {

class LatencyCellHolder;
class VantorController;
class VantorTexts;

namespace ui {
class Subscription;
}

// What a provider group shows of its subscription at this moment, for QML: the header
// line and badge, the current server's latency suffix (which alone follows that
// server's cell), the selection facts its rows bind to and the action labels. The
// group's commands go to the controller through it. The speed test's busy flag and
// label notify on their own: a latency round flips them and nothing else. Main thread.
class NodeGroupState : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(NodeGroupState)
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY inputsChanged)
  Q_PROPERTY(QObject* subscription READ subscription WRITE setSubscription NOTIFY inputsChanged)
  Q_PROPERTY(QObject* texts READ texts WRITE setTexts NOTIFY inputsChanged)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
  Q_PROPERTY(bool currentGroup READ currentGroup NOTIFY changed)
  Q_PROPERTY(bool automatic READ automatic NOTIFY changed)
  Q_PROPERTY(bool autoHere READ autoHere NOTIFY changed)
  // The current server's tag and name; empty without one.
  Q_PROPERTY(QString currentTag READ currentTag NOTIFY changed)
  Q_PROPERTY(QString currentName READ currentName NOTIFY changed)
  // `badgeInUse`, `badgeSelected` or empty.
  Q_PROPERTY(QString badge READ badge NOTIFY changed)
  Q_PROPERTY(QString status READ status NOTIFY changed)
  Q_PROPERTY(bool statusError READ statusError NOTIFY changed)
  // " · 85 ms" and its colour role; empty when there is none.
  Q_PROPERTY(QString suffix READ suffix NOTIFY suffixChanged)
  Q_PROPERTY(QString suffixTone READ suffixTone NOTIFY suffixChanged)
  Q_PROPERTY(QString headerLabel READ headerLabel NOTIFY changed)
  Q_PROPERTY(bool testing READ testing NOTIFY testChanged)
  Q_PROPERTY(bool updating READ updating NOTIFY changed)
  Q_PROPERTY(QString testLabel READ testLabel NOTIFY testChanged)
  Q_PROPERTY(QString updateLabel READ updateLabel NOTIFY changed)
  Q_PROPERTY(bool retestSupported READ retestSupported NOTIFY changed)

 public:
  explicit NodeGroupState(QObject* parent = nullptr);

  QObject* controller() const;
  void setController(QObject* controller);
  QObject* subscription() const;
  void setSubscription(QObject* subscription);
  QObject* texts() const;
  void setTexts(QObject* texts);

  QString name() const { return m_name; }
  bool expanded() const { return m_expanded; }
  bool currentGroup() const { return m_currentGroup; }
  bool automatic() const { return m_automatic; }
  bool autoHere() const { return m_currentGroup && m_automatic; }
  QString currentTag() const { return m_currentTag; }
  QString currentName() const { return m_currentName; }
  QString badge() const { return m_badge; }
  QString status() const { return m_status; }
  bool statusError() const { return m_statusError; }
  QString suffix() const { return m_suffix; }
  QString suffixTone() const { return m_suffixTone; }
  QString headerLabel() const { return m_headerLabel; }
  bool testing() const { return m_testing; }
  bool updating() const { return m_updating; }
  QString testLabel() const { return m_testLabel; }
  QString updateLabel() const { return m_updateLabel; }
  bool retestSupported() const { return m_retest; }

  Q_INVOKABLE void toggle();
  Q_INVOKABLE void test();
  Q_INVOKABLE void update();
  Q_INVOKABLE void selectAutomatic();
  Q_INVOKABLE void selectNode(const QString& tag);

 signals:
  void inputsChanged();
  void changed();
  void testChanged();
  void suffixChanged();

 private:
  void relink();
  void refresh();
  void refreshSuffix();
  QDate today() const;

  QPointer<VantorController> m_controller;
  QPointer<ui::Subscription> m_subscription;
  QPointer<VantorTexts> m_texts;
  QPointer<LatencyCellHolder> m_cell;
  QList<QMetaObject::Connection> m_links;
  QMetaObject::Connection m_cellLink;
  bool m_followsLatency = false;
  // The day the status was last worded for.
  QDate m_statusDay;

  QString m_name;
  bool m_expanded = false;
  bool m_currentGroup = false;
  bool m_automatic = false;
  QString m_currentTag;
  QString m_currentName;
  QString m_badge;
  QString m_status;
  bool m_statusError = false;
  QString m_suffix;
  QString m_suffixTone;
  QString m_headerLabel;
  bool m_testing = false;
  bool m_updating = false;
  QString m_testLabel;
  QString m_updateLabel;
  bool m_retest = false;
};

}  // namespace vantor
