#include "ui/sheet_manager.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace vantor {
namespace {

// How long a closed sheet waits for the frame that no longer shows it before it is
// torn down anyway: a hidden or minimized window draws none.
constexpr int kTearDownBackstopMs = 1000;
// After the first frame, the start's own work (the engine's first state, the first
// latency look-up) comes first.
constexpr int kPrepareAfterMs = 2000;

// Runs `then` once, in the turn after the window's first press, key or wheel turn:
// someone is at the window, and a sheet may be a click away.
class FirstInput final : public QObject {
 public:
  FirstInput(QQuickWindow& window, std::function<void()> then) : QObject(&window), m_then(std::move(then)) {
    window.installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::TouchBegin:
      case QEvent::KeyPress:
      case QEvent::Wheel:
        if (!m_seen) {
          m_seen = true;
          // The input itself is delivered first.
          QTimer::singleShot(0, this, [this] {
            const std::function<void()> then = std::move(m_then);
            deleteLater();
            then();
          });
        }
        return false;
      default:
        return false;
    }
  }

 private:
  std::function<void()> m_then;
  bool m_seen = false;
};

const QUrl& frameUrl() {
  static const QUrl url(QStringLiteral("qrc:/qt/qml/Vantor/Ui/VantorSheet.qml"));
  return url;
}

bool isModifierKey(int key) {
  return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
         key == Qt::Key_AltGr;
}

}  // namespace

SheetManager::SheetManager(QQmlEngine& engine, QObject* parent)
    : SheetManager([&engine]() -> QQmlEngine& { return engine; }, parent) {}

SheetManager::SheetManager(std::function<QQmlEngine&()> engine, QObject* parent)
    : QObject(parent),
      m_engine(std::move(engine)),
      m_tearDownBackstop(new QTimer(this)),
      m_stepTimer(new QTimer(this)) {
  m_tearDownBackstop->setSingleShot(true);
  m_tearDownBackstop->setInterval(kTearDownBackstopMs);
  connect(m_tearDownBackstop, &QTimer::timeout, this, &SheetManager::startTearDown);
  // A timer, not a posted call: the loop's posted work, input and due timers all
  // get their turn before each step, where a chain of posted calls would keep the
  // timers waiting until it ends.
  m_stepTimer->setSingleShot(true);
  m_stepTimer->setInterval(0);
  connect(m_stepTimer, &QTimer::timeout, this, &SheetManager::runStep);
}

SheetManager::~SheetManager() {
  if (m_filtering) QCoreApplication::instance()->removeEventFilter(this);
  for (QPointer<QObject>& popup : m_closed) {
    delete popup.data();
  }
  for (Open& o : m_open) {
    delete o.popup.data();
  }
  // A sheet still open when its window goes away counts as dismissed, so
  // whoever awaits its answer goes on instead of waiting forever.
  for (Open& o : m_open) {
    o.done.complete(QVariant());
  }
}

SheetManager* SheetManager::create(QQmlEngine* engine, QJSEngine*) {
  auto* sheets = engine->property("vantorSheets").value<SheetManager*>();
  QJSEngine::setObjectOwnership(sheets, QJSEngine::CppOwnership);
  return sheets;
}

// An application-wide filter, for as long as the window is there: it sees the window's
// input before any other filter (a modal sheet's overlay takes the window's presses in
// a filter of its own), and a key before the focused item's shortcuts (an open
// sheet's Escape) see it.
void SheetManager::attach(QQuickWindow* window) {
  if (m_filtering != (window != nullptr)) {
    m_filtering = window != nullptr;
    if (m_filtering) {
      QCoreApplication::instance()->installEventFilter(this);
    } else {
      QCoreApplication::instance()->removeEventFilter(this);
    }
  }
  m_window = window;
  m_lastPress.reset();
  m_claim.reset();
  m_swallowingPress = false;
}

QObject* SheetManager::top() const { return m_open.empty() ? nullptr : m_open.back().popup.data(); }

SharedResult<QVariant> SheetManager::show(QQmlComponent* content, const SheetOptions& options) {
  Completer<QVariant> done;
  std::optional<Reservation> reserved = std::exchange(m_fulfilling, std::nullopt);
  if (m_window == nullptr || content == nullptr) {
    done.complete(QVariant());
    return done.result();
  }
  QQmlEngine& engine = m_engine();
  if (m_frame != nullptr && m_frame->isLoading()) {
    // Still compiling ahead: made again here, this one waits for that compilation.
    m_frame->deleteLater();
    m_frame = nullptr;
  }
  if (m_frame == nullptr) m_frame = new QQmlComponent(&engine, frameUrl(), this);
  const QVariantMap initial{
      {QStringLiteral("parent"), QVariant::fromValue(m_window->contentItem())},
      {QStringLiteral("title"), options.title},
      {QStringLiteral("description"), options.description},
      {QStringLiteral("dismissible"), options.dismissible},
      {QStringLiteral("barrierDismissible"), options.barrierDismissible.value_or(options.dismissible)},
      {QStringLiteral("titleSource"), QVariant::fromValue(options.titleSource)},
      {QStringLiteral("titleProperty"), QString::fromUtf8(options.titleProperty)},
      {QStringLiteral("content"), QVariant::fromValue(content)},
      {QStringLiteral("argument"), options.argument},
  };
  QObject* popup = m_frame->createWithInitialProperties(initial, engine.rootContext());
  if (popup == nullptr) {
    qWarning("sheet frame failed: %s", qPrintable(m_frame->errorString()));
    done.complete(QVariant());
    return done.result();
  }
  QJSEngine::setObjectOwnership(popup, QJSEngine::CppOwnership);
  popup->setParent(this);
  connect(popup, SIGNAL(finished(QVariant)), this, SLOT(onSheetFinished(QVariant)));
  QQuickItem* tapped = reserved ? reserved->tapped.data() : tappedNow();
  m_open.push_back(Open{popup, done, m_window->activeFocusItem(), {}, false, tapped});
  if (reserved && reserved->dropped) {
    // Dropped before its screens were ready: answered as dismissed, never made.
    QPointer<QObject> unwanted(popup);
    later([unwanted] {
      if (unwanted != nullptr) QMetaObject::invokeMethod(unwanted, "finish", Q_ARG(QVariant, QVariant()));
    });
  } else if (engine.incubationController() == nullptr) {
    // Made at once, in this turn.
    popup->setProperty("making", true);
    present(popup);
  } else {
    connect(popup, SIGNAL(readyChanged()), this, SLOT(onSheetReady()));
    // Each step starts the next from its own turn, so that no two of them share one:
    // the script heap is collected first, so that no collection falls into a slice of
    // the content, then the content is made, then the sheet opens.
    QPointer<QObject> making(popup);
    later([this, making] {
      m_engine().collectGarbage();
      if (making != nullptr && !making->property("dropped").toBool()) making->setProperty("making", true);
    });
  }
  emit depthChanged();
  claimLastPress();
  return done.result();
}

// Only the top sheet that shows is modal: it shuts out everything beneath it, the
// sheets below included. With a modal sheet under it, Qt Quick dropped every wheel turn
// over the top one (the diagnostics log above the about sheet never scrolled). One
// still being made keeps the one below dimmed until it shows.
void SheetManager::keepOnlyTopModal() {
  std::size_t top = m_open.size();
  for (std::size_t i = 0; i < m_open.size(); ++i) {
    if (m_open[i].shown) top = i;
  }
  for (std::size_t i = 0; i < m_open.size(); ++i) {
    if (m_open[i].popup != nullptr) m_open[i].popup->setProperty("modal", i == top);
  }
}

void SheetManager::present(QObject* popup) {
  const auto it = std::find_if(m_open.begin(), m_open.end(), [popup](const Open& o) { return o.popup == popup; });
  if (it == m_open.end() || popup->property("dropped").toBool()) return;
  it->shown = true;
  keepOnlyTopModal();
  QMetaObject::invokeMethod(popup, "open");
  if (!m_closed.empty()) scheduleTearDown();
}

void SheetManager::open(QQmlComponent* content, const QVariantMap& map, const QJSValue& onClosed) {
  SheetOptions options;
  options.title = map.value(QStringLiteral("title")).toString();
  options.description = map.value(QStringLiteral("description")).toString();
  options.dismissible = map.value(QStringLiteral("dismissible"), true).toBool();
  if (map.contains(QStringLiteral("barrierDismissible"))) {
    options.barrierDismissible = map.value(QStringLiteral("barrierDismissible")).toBool();
  }
  options.titleSource = map.value(QStringLiteral("titleSource")).value<QObject*>();
  options.titleProperty = map.value(QStringLiteral("titleProperty")).toString().toUtf8();
  options.argument = map.value(QStringLiteral("argument"));
  const std::size_t before = m_open.size();
  show(content, options);
  if (m_open.size() > before) {
    m_open.back().onClosed = onClosed;
  }
}

void SheetManager::prepare() {
  if (m_preparing) return;
  m_preparing = true;
  QTimer::singleShot(kPrepareAfterMs, this, [this] {
    m_prepareDue = true;
    if (m_windowUsed) loadAhead();
  });
  // A window no one has touched opens no sheet of the user's: it holds none of
  // their libraries (some megabytes of Qt's) until then.
  if (m_window != nullptr) {
    new FirstInput(*m_window, [self = QPointer<SheetManager>(this)] {
      if (self == nullptr) return;
      self->m_windowUsed = true;
      if (self->m_prepareDue) self->loadAhead();
    });
  }
}

void SheetManager::loadAhead() {
  if (m_controlsAhead != nullptr) return;
  QQmlEngine& engine = m_engine();
  if (m_frame == nullptr) m_frame = new QQmlComponent(&engine, frameUrl(), QQmlComponent::Asynchronous, this);
  m_controlsAhead = new QQmlComponent(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Vantor/Ui/SheetLibraries.qml")),
                                      QQmlComponent::Asynchronous, this);
}

void SheetManager::closeTop(const QVariant& result) {
  if (QObject* popup = top()) {
    QMetaObject::invokeMethod(popup, "finish", Q_ARG(QVariant, result));
  }
}

void SheetManager::onSheetFinished(const QVariant& result) {
  QObject* popup = sender();
  auto it = std::find_if(m_open.begin(), m_open.end(), [popup](const Open& o) { return o.popup == popup; });
  if (it == m_open.end()) {
    return;
  }
  Open entry = std::move(*it);
  m_open.erase(it);
  keepOnlyTopModal();
  // Tearing the sheet down is work of its own: the closing turn only hides it.
  m_closed.emplace_back(popup);
  scheduleTearDown();
  if (entry.opener != nullptr) {
    entry.opener->forceActiveFocus(Qt::PopupFocusReason);
  }
  // A tap that closed it (a choice, the barrier, the close button): the rest of its
  // double click would land on what lay beneath.
  claimLastPress();
  emit depthChanged();
  if (entry.onClosed.isCallable()) {
    // What the answer sets off (the next sheet, a command) gets a turn of its own.
    later([this, onClosed = std::move(entry.onClosed), result] { onClosed.call({m_engine().toScriptValue(result)}); });
  }
  entry.done.complete(result);
}

void SheetManager::onSheetReady() {
  QPointer<QObject> popup = sender();
  if (popup == nullptr || !popup->property("ready").toBool()) return;
  disconnect(popup, SIGNAL(readyChanged()), this, SLOT(onSheetReady()));
  // Opened in a turn after the slice that finished the content: the opening's layout
  // and frame are not added to that slice.
  later([this, popup] {
    if (popup != nullptr) present(popup);
  });
}

int SheetManager::reserve(bool droppable) {
  m_reserved.push_back(Reservation{++m_lastTicket, droppable, false, tappedNow()});
  claimLastPress();
  return m_lastTicket;
}

void SheetManager::fulfil(int ticket, const QJSValue& launch) {
  const auto it =
      std::find_if(m_reserved.begin(), m_reserved.end(), [ticket](const Reservation& r) { return r.ticket == ticket; });
  if (it != m_reserved.end()) {
    m_fulfilling = *it;
    m_reserved.erase(it);
  }
  if (launch.isCallable()) {
    const QJSValue failed = launch.call();
    if (failed.isError()) qWarning("sheet launch failed: %s", qPrintable(failed.toString()));
  }
  m_fulfilling.reset();
}

bool SheetManager::holdsInput() const {
  return std::any_of(m_reserved.begin(), m_reserved.end(), [](const Reservation& r) { return !r.dropped; }) ||
         std::any_of(m_open.begin(), m_open.end(), [](const Open& o) { return !o.shown; });
}

bool SheetManager::busy() const {
  return !m_steps.empty() || std::any_of(m_open.begin(), m_open.end(), [](const Open& o) { return !o.shown; });
}

QQuickItem* SheetManager::tappedNow() const { return m_window != nullptr ? m_window->mouseGrabberItem() : nullptr; }

bool SheetManager::inWindow(QObject* object) const {
  if (m_window == nullptr || object == nullptr) return false;
  if (object == m_window) return true;
  const auto* item = qobject_cast<QQuickItem*>(object);
  return item != nullptr && item->window() == m_window;
}

bool SheetManager::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
      return watched == m_window && takePress(static_cast<QPointerEvent*>(event));
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      if (watched != m_window || !m_swallowingPress) return false;
      if (event->type() != QEvent::MouseMove && event->type() != QEvent::TouchUpdate) m_swallowingPress = false;
      return true;
    case QEvent::Wheel:
      return watched == m_window && holdsInput();
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      if (!inWindow(watched)) return false;
      if (event->type() == QEvent::KeyPress) noteKey(*static_cast<QKeyEvent*>(event));
      if (!holdsInput()) return false;
      // Taken here, so that no shortcut of a sheet beneath fires instead.
      event->accept();
      if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        dropPending(true, std::nullopt);
      }
      return true;
    }
    default:
      return false;
  }
}

SheetManager::Press SheetManager::pressOf(const QPointerEvent& event) {
  const QPointingDevice* device = event.pointingDevice();
  const QList<QEventPoint>& points = event.points();
  const Qt::MouseButton button =
      event.type() == QEvent::TouchBegin ? Qt::NoButton : static_cast<const QSinglePointEvent&>(event).button();
  return Press{event.timestamp(), points.isEmpty() ? QPointF() : points.first().globalPosition(),
               device == nullptr || device->type() == QInputDevice::DeviceType::Mouse, button};
}

// As Qt pairs two presses into a double click: one button (a finger's taps with
// each other), the interval from press to press, the distance on each axis (a
// finger's own for a touch).
bool SheetManager::inDoubleClick(const Press& first, const Press& next) {
  const QStyleHints* hints = QGuiApplication::styleHints();
  const qreal distance = next.mouse ? hints->mouseDoubleClickDistance() : hints->touchDoubleTapDistance();
  const auto interval = static_cast<quint64>(qMax(0, hints->mouseDoubleClickInterval()));
  return next.button == first.button && next.timestamp >= first.timestamp &&
         next.timestamp - first.timestamp < interval &&
         qAbs(next.at.x() - first.at.x()) <= distance && qAbs(next.at.y() - first.at.y()) <= distance;
}

bool SheetManager::takePress(QPointerEvent* event) {
  // Qt sends it right after the press it pairs with, which has decided.
  if (event->type() == QEvent::MouseButtonDblClick) return m_swallowingPress || holdsInput();
  const Press press = pressOf(*event);
  if (m_claim && inDoubleClick(*m_claim, press)) {
    m_swallowingPress = true;
    return true;
  }
  m_lastPress = press;
  m_swallowingPress = holdsInput();
  // Held for a sheet on its way, it keeps its double click as the tap that asked does.
  m_claim = m_swallowingPress ? std::optional<Press>(press) : std::nullopt;
  if (m_swallowingPress) {
    dropPending(false, event->pointCount() > 0 ? std::optional<QPointF>(event->point(0).scenePosition())
                                               : std::nullopt);
  }
  return m_swallowingPress;
}

// A key between the presses ends the double click: the next press is the user's
// own again (a row clicked, Escape, the row clicked again opens its sheet again).
void SheetManager::noteKey(const QKeyEvent& event) {
  if (isModifierKey(event.key())) return;
  m_lastPress.reset();
  m_claim.reset();
}

void SheetManager::claimLastPress() { m_claim = m_lastPress; }

void SheetManager::dropPending(bool byKey, std::optional<QPointF> at) {
  const auto beside = [&at](const QPointer<QQuickItem>& tapped) {
    return tapped == nullptr || !at || !tapped->contains(tapped->mapFromScene(*at));
  };
  // The latest request holds the input: a sheet being made comes after the
  // reservations still waiting for theirs.
  for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
    if (it->shown || it->popup == nullptr) continue;
    const bool may = it->popup->property(byKey ? "dismissible" : "barrierDismissible").toBool();
    if (may && (byKey || beside(it->tapped))) {
      QMetaObject::invokeMethod(it->popup, "finish", Q_ARG(QVariant, QVariant()));
    }
    return;
  }
  for (auto it = m_reserved.rbegin(); it != m_reserved.rend(); ++it) {
    if (it->dropped) continue;
    if (it->droppable && (byKey || beside(it->tapped))) {
      it->dropped = true;
    }
    return;
  }
}

void SheetManager::later(std::function<void()> step) {
  m_steps.push_back(std::move(step));
  m_stepTimer->start();
}

void SheetManager::runStep() {
  if (m_steps.empty()) return;
  std::function<void()> step = std::move(m_steps.front());
  m_steps.pop_front();
  if (!m_steps.empty()) m_stepTimer->start();
  step();
}

void SheetManager::scheduleTearDown() {
  if (m_afterFrame) return;
  if (m_window == nullptr || !m_window->isExposed()) {
    startTearDown();
    return;
  }
  // Queued: the frame's own turn stays the frame's.
  m_afterFrame = connect(m_window, &QQuickWindow::frameSwapped, this, &SheetManager::startTearDown,
                         Qt::QueuedConnection);
  m_tearDownBackstop->start();
  m_window->update();
}

void SheetManager::startTearDown() {
  disconnect(m_afterFrame);
  m_afterFrame = {};
  m_tearDownBackstop->stop();
  // One sheet a step: a confirmation and the sheet under it, closed together,
  // would otherwise fill one turn again.
  for (std::size_t i = 0; i < m_closed.size(); ++i) {
    later([this] { tearDownOne(); });
  }
}

void SheetManager::tearDownOne() {
  if (m_closed.empty()) return;
  // Not while a sheet is being made, so that a teardown and a slice of its content
  // never share one stretch of the loop. The sheet's opening starts it again.
  if (std::any_of(m_open.begin(), m_open.end(), [](const Open& o) { return !o.shown; })) return;
  QPointer<QObject> popup = m_closed.front();
  m_closed.erase(m_closed.begin());
  delete popup.data();
}

}  // namespace vantor
