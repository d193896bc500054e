#pragma once

#include <QJSValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vantor {

// The single-server retests whose answers are awaited for a note, process-wide. The
// engine hands every caller of one tag the same pending answer, so the tag names it.
class AwaitingRetestNotes final {
 public:
  AwaitingRetestNotes() = delete;
  // False when the tag's answer is already awaited.
  static bool add(const QString& tag);
  static void remove(const QString& tag);
  static bool contains(const QString& tag);
  static qsizetype size();
};

// A server row's retest for QML: asks the controller to test the server again and,
// when the answer is a note and the row's owner is still there, hands the note's name
// to `onNote`. A tap whose answer is already awaited shows no second note. Main thread.
class RetestNotes final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(RetestNotes)
  QML_SINGLETON

 public:
  using QObject::QObject;

  Q_INVOKABLE void retest(QObject* controller, const QString& tag, QObject* owner, const QJSValue& onNote);
  // The sheet's description for a note's name ("busyAll", ...); empty for an unknown one.
  // A binding passes `Texts.revision` to follow the language.
  Q_INVOKABLE static QString noteText(QObject* texts, const QString& note, int revision = 0);
};

}  // namespace vantor
