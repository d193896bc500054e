#pragma once

#include <QJSValue>
#include <QQmlComponent>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "base/async/completer.h"

class QJSEngine;
class QKeyEvent;
class QPointerEvent;

class QQmlEngine;
class QTimer;
class QQuickItem;
class QQuickWindow;

namespace vantor {

// How a sheet shows: its title (or a live title: the property `titleProperty` of
// `titleSource`, followed while the sheet is open), an optional description, whether
// the user may dismiss it (close button, Escape) and whether a tap beside it closes it
// (by default as dismissible).
struct SheetOptions {
  QString title;
  QString description;
  bool dismissible = true;
  std::optional<bool> barrierDismissible;
  QObject* titleSource = nullptr;
  QByteArray titleProperty;
  // What this sheet is about (a subscription): the content reads it at its creation
  // as `parent.argument`, so that two sheets of one component never share it.
  QVariant argument;
};

// The stack of modal sheets of one window. Each sheet is a dialog in the window's
// overlay holding a content component; its result is handed back as an awaitable value
// (invalid when closed by the close button, Escape or a tap beside it). A sheet opened
// from a sheet stacks above it; closing one gives the focus back to the control that
// had it when the sheet opened. A sheet's content is made in slices, one a turn,
// where the engine has an incubation controller; the sheet shows once it is whole. A closed sheet leaves the screen at once; its result
// reaches the caller (an awaiting coroutine, or `onClosed`) in a later turn, and its
// objects are torn down later still, each in a turn of its own once the window has
// drawn a frame without it.
//
// From the moment a sheet is asked for until it shows, the window's input belongs to
// it: the page and the sheets beneath take nothing; a press on the control that asked
// for it does nothing, Escape or a press elsewhere drops it (as they would close it,
// when the sheet allows that). A sheet that comes later (its screens still compiling)
// holds the input the same way through a reservation.
//
// The tap that asks for a sheet, or closes one, keeps the rest of its double click: a
// press within the system's double-click interval and distance of that tap's press (by
// the events' own stamps) reaches nothing, neither the sheet that came nor what lay
// beneath the one that went, and nor do its double click and its release. A key press
// ends that; a sheet asked for by a key keeps no press. Main thread only.
class SheetManager final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Sheets)
  QML_SINGLETON
  Q_PROPERTY(int depth READ depth NOTIFY depthChanged)

 public:
  explicit SheetManager(QQmlEngine& engine, QObject* parent = nullptr);
  // Over an engine made when first asked for.
  explicit SheetManager(std::function<QQmlEngine&()> engine, QObject* parent = nullptr);
  ~SheetManager() override;
  // The engine's sheets as QML's singleton `Sheets` (see installUiContext).
  static SheetManager* create(QQmlEngine* engine, QJSEngine*);

  // The window whose overlay holds the sheets; none open before it is set.
  void attach(QQuickWindow* window);

  // Opens `content` (a component whose root may declare `property var sheet`, through
  // which it closes the sheet with `sheet.finish(value)`).
  SharedResult<QVariant> show(QQmlComponent* content, const SheetOptions& options);
  // The same from QML: options as a map with the fields of SheetOptions; `onClosed`
  // (optional) is called with the result, in a turn after the one that closed the sheet.
  Q_INVOKABLE void open(QQmlComponent* content, const QVariantMap& options, const QJSValue& onClosed = {});
  // Closes the top sheet with `result`.
  Q_INVOKABLE void closeTop(const QVariant& result = {});
  // Once the window has taken its first press, key or wheel turn, and not before a
  // while after the call, compiles the sheets' frame and loads the modules of their
  // controls on the engine's loader thread, so that the first sheet a user asks for
  // waits for neither. Once per manager, after `attach`; a sheet asked for before
  // they are ready waits for them.
  Q_INVOKABLE void prepare();

  // Holds the window's input for a sheet to be opened later through `fulfil`; a
  // droppable reservation is dropped by Escape or a press elsewhere, as a sheet is.
  Q_INVOKABLE int reserve(bool droppable = true);
  // Runs `launch`; the first sheet it opens takes the reservation's place. When the
  // reservation was dropped meanwhile, that sheet never shows: it is answered as
  // dismissed in a later turn. Without a sheet opened, the reservation just ends.
  Q_INVOKABLE void fulfil(int ticket, const QJSValue& launch);
  // Whether a sheet (or a reservation) holds the window's input.
  bool holdsInput() const;
  // Whether a sheet asked for is still on its way to the screen (its content being
  // made, or waiting for its turn to show) or a step of the sheets still waits for its
  // turn (an answer, a dropped sheet's end). A reservation alone is not: what it waits
  // for lies outside the sheets.
  bool busy() const;

  int depth() const { return static_cast<int>(m_open.size()); }
  QQmlEngine* engine() const { return &m_engine(); }
  // The frame of the top sheet (the Popup), none when no sheet is open.
  QObject* top() const;

 signals:
  void depthChanged();

 private slots:
  void onSheetFinished(const QVariant& result);
  void onSheetReady();
  void runStep();
  void startTearDown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Open {
    QPointer<QObject> popup;
    Completer<QVariant> done;
    QPointer<QQuickItem> opener;
    QJSValue onClosed;
    bool shown = false;  // opened, once its content was whole
    QPointer<QQuickItem> tapped;  // the control whose tap asked for it
  };
  struct Reservation {
    int ticket = 0;
    bool droppable = true;
    bool dropped = false;
    QPointer<QQuickItem> tapped;
  };

  // Runs `step` in a later turn of the loop, after the steps before it, one a turn.
  void later(std::function<void()> step);
  void keepOnlyTopModal();
  void loadAhead();
  void present(QObject* popup);
  void scheduleTearDown();
  void tearDownOne();
  // The control the input being delivered was aimed at, when it was a press.
  QQuickItem* tappedNow() const;
  bool inWindow(QObject* object) const;
  // Escape (`byKey`) or a press beside the control that asked: drops the sheet or
  // reservation that holds the input, when it may be dropped so.
  void dropPending(bool byKey, std::optional<QPointF> at);

  // A press at the window: when and where (on the screen), whether a mouse made it,
  // and with which button (none for a finger).
  struct Press {
    quint64 timestamp = 0;
    QPointF at;
    bool mouse = true;
    Qt::MouseButton button = Qt::NoButton;
  };
  static Press pressOf(const QPointerEvent& event);
  // Whether `next` makes a double click with `first`, by the system's interval and
  // distance.
  static bool inDoubleClick(const Press& first, const Press& next);
  // A press (or the double click Qt adds to one) reaching the window: whether it is
  // kept from everything in it.
  bool takePress(QPointerEvent* event);
  void noteKey(const QKeyEvent& event);
  // The latest press (the one whose tap is being delivered) keeps its double click.
  void claimLastPress();

  std::function<QQmlEngine&()> m_engine;
  QPointer<QQuickWindow> m_window;
  QQmlComponent* m_frame = nullptr;
  QQmlComponent* m_controlsAhead = nullptr;
  bool m_preparing = false;
  bool m_prepareDue = false;
  bool m_windowUsed = false;
  std::vector<Open> m_open;
  std::vector<QPointer<QObject>> m_closed;
  QMetaObject::Connection m_afterFrame;
  QTimer* m_tearDownBackstop = nullptr;
  QTimer* m_stepTimer = nullptr;
  std::deque<std::function<void()>> m_steps;
  std::vector<Reservation> m_reserved;
  std::optional<Reservation> m_fulfilling;
  int m_lastTicket = 0;
  bool m_filtering = false;
  // Set by a press kept from the window, until its release: what comes of it is kept too.
  bool m_swallowingPress = false;
  // The latest press at the window that reached it (or dropped a sheet on its way),
  // with no key pressed since.
  std::optional<Press> m_lastPress;
  // The press whose double click belongs to the sheets, until a press outside it or a key.
  std::optional<Press> m_claim;
};

}  // namespace vantor
