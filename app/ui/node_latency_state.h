#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace vantor {

class LatencyCellHolder;
class NodeLatencyHold;
class VantorController;
class VantorTexts;

// A latency view's state for QML: the holder's cell shown with its minimum testing
// look (timed on the controller's clock), as a text and a colour role. Only its own
// properties change when the cell does.
class NodeLatencyState : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(NodeLatencyState)
  Q_PROPERTY(QObject* cell READ cell WRITE setCell NOTIFY cellChanged)
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
  Q_PROPERTY(QObject* texts READ texts WRITE setTexts NOTIFY textsChanged)
  Q_PROPERTY(bool testing READ testing NOTIFY shownChanged)
  Q_PROPERTY(QString text READ text NOTIFY shownChanged)
  // "secondary", "success", "warning" or "error".
  Q_PROPERTY(QString tone READ tone NOTIFY shownChanged)

 public:
  explicit NodeLatencyState(QObject* parent = nullptr);
  ~NodeLatencyState() override;

  QObject* cell() const;
  void setCell(QObject* cell);
  QObject* controller() const;
  void setController(QObject* controller);
  QObject* texts() const;
  void setTexts(QObject* texts);

  bool testing() const;
  QString text() const;
  QString tone() const;

 signals:
  void cellChanged();
  void controllerChanged();
  void textsChanged();
  void shownChanged();

 private:
  void rebuild();

  QPointer<LatencyCellHolder> m_cell;
  QPointer<VantorController> m_controller;
  QPointer<VantorTexts> m_texts;
  QMetaObject::Connection m_textsLink;
  std::unique_ptr<NodeLatencyHold> m_hold;
};

}  // namespace vantor
