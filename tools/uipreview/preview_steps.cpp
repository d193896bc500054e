/*
 * Plays a list of text steps against a window by sending it made-up mouse, key and drag events.
 * start() queues next(), which hands the first step to run() and acts on the text it returns:
 * empty means done, "retry" means the same step is tried again later, and other text ends the run
 * as an error. Everything happens on the event loop through timers, so the scene can load and
 * redraw between steps. The done callback gets an empty string when the list runs out.
 */
#include "tools/uipreview/preview_steps.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>

namespace vantor::preview {

namespace {

// A wait step gives up after this many frames' worth of tries.
constexpr int kWaitTries = 200;
// With 200 retries this gives a step about 5 seconds before it times out.
constexpr int kTryMs = 25;

// Depth first, so of several visible items with one name the first in child order wins. Visible
// does not mean on screen: an item scrolled out of view is found too.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* hit = findItem(child, name)) return hit;
  }
  return nullptr;
}

// Scrolls the flickables around `item` so that it is on screen before it is clicked.
void bringIntoView(QQuickItem* item) {
  // Goes from the inside out, so an inner list has already moved when the item's place in the
  // outer one is measured. Matching on the base class takes in ListView as well.
  for (QQuickItem* p = item->parentItem(); p != nullptr; p = p->parentItem()) {
    if (!p->inherits("QQuickFlickable")) continue;
    auto* content = p->property("contentItem").value<QQuickItem*>();
    if (content == nullptr) continue;
    const double y = item->mapToItem(content, QPointF(0, 0)).y();
    const double top = p->property("contentY").toDouble();
    if (y >= top && y + item->height() <= top + p->height()) continue;
    // The lower bound of 0 matters when the content is shorter than the view: std::clamp needs its
    // upper limit not to be below its lower one.
    const double most = std::max(0.0, p->property("contentHeight").toDouble() - p->height());
    // Leaves 40 pixels above the item where the range allows. In a 400 high view of 1000 high
    // content, an item at 500 gives 460, and one at 700 gives 600, the end.
    p->setProperty("contentY", std::clamp(y - 40, 0.0, most));
  }
}

void sendClick(QQuickWindow& window, QPointF at) {
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // buttons() holds the state after the event, as with a real mouse: left while pressed, none on
    // release.
    QMouseEvent event(type, at, window.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QGuiApplication::sendEvent(&window, &event);
  }
}

void sendKey(QQuickWindow& window, int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QGuiApplication::sendEvent(&window, &press);
  QGuiApplication::sendEvent(&window, &release);
}

}  // namespace

PreviewSteps::PreviewSteps(QQuickWindow& window, QStringList steps, std::function<void(QString)> done)
    : m_window(window), m_steps(std::move(steps)), m_done(std::move(done)) {}

// Deferred so that no step runs inside the caller's own signal handler. With this object as
// context, a pending call is dropped if the object goes away.
void PreviewSteps::start() { QTimer::singleShot(0, this, [this] { next(); }); }

QQuickItem* PreviewSteps::find(const QString& name) const { return findItem(m_window.contentItem(), name); }

void PreviewSteps::next() {
  if (m_steps.isEmpty()) {
    m_done(QString());
    return;
  }
  const QString step = m_steps.first();
  const QString error = run(step);
  if (error == QStringLiteral("retry")) {
    // A pause uses this counter too, so its n can go up to 200.
    if (++m_waits > kWaitTries) {
      m_done(QStringLiteral("step timed out: ") + step);
      return;
    }
    QTimer::singleShot(kTryMs, this, [this] { next(); });
    return;
  }
  if (!error.isEmpty()) {
    m_done(error);
    return;
  }
  // Each step starts with a full set of tries.
  m_waits = 0;
  m_steps.removeFirst();
  QTimer::singleShot(0, this, [this] { next(); });
}

QString PreviewSteps::run(const QString& step) {
  const qsizetype colon = step.indexOf(QLatin1Char(':'));
  // Without a colon, left(-1) yields the whole step as the kind. Only the first colon splits, so
  // "type:field=a:b" keeps "field=a:b" as its argument.
  const QString kind = step.left(colon);
  const QString arg = colon < 0 ? QString() : step.mid(colon + 1);
  if (kind == "wait") {
    return find(arg) != nullptr ? QString() : QStringLiteral("retry");
  }
  if (kind == "click") {
    QQuickItem* item = find(arg);
    if (item == nullptr) return QStringLiteral("retry");
    bringIntoView(item);
    // The centre is mapped after scrolling, since bringIntoView() may have moved the item.
    sendClick(m_window, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
    return {};
  }
  // For pause:2 the tries see m_waits at 0, 1 and 2, and the third succeeds after two delays.
  if (kind == "pause") {
    // pause:<n>: n tries' worth of frames (25 ms each) before the next step.
    return m_waits < arg.toInt() ? QStringLiteral("retry") : QString();
  }
  if (kind == "hover") {
    QQuickItem* item = find(arg);
    if (item == nullptr) return QStringLiteral("retry");
    bringIntoView(item);
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QMouseEvent move(QEvent::MouseMove, at, m_window.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QGuiApplication::sendEvent(&m_window, &move);
    return {};
  }
  if (kind == "scroll") {
    // scroll:<item>=<pixels>: the flickable around the item moved down by that much.
    const qsizetype eq = arg.indexOf(QLatin1Char('='));
    QQuickItem* item = find(arg.left(eq));
    if (item == nullptr) return QStringLiteral("retry");
    for (QQuickItem* p = item->parentItem(); p != nullptr; p = p->parentItem()) {
      if (!p->inherits("QQuickFlickable")) continue;
      const double most = std::max(0.0, p->property("contentHeight").toDouble() - p->height());
      // Moves just the nearest flickable; a negative amount scrolls up, and the result stops at
      // either end.
      p->setProperty("contentY", std::clamp(p->property("contentY").toDouble() + arg.mid(eq + 1).toDouble(), 0.0, most));
      return {};
    }
    return QStringLiteral("nothing scrolls around ") + arg;
  }
  if (kind == "focus") {
    // The page area scrolls the focused item into view.
    QQuickItem* item = find(arg);
    if (item == nullptr) return QStringLiteral("retry");
    item->forceActiveFocus(Qt::OtherFocusReason);
    return {};
  }
  if (kind == "type") {
    const qsizetype eq = arg.indexOf(QLatin1Char('='));
    QQuickItem* item = find(arg.left(eq));
    if (item == nullptr) return QStringLiteral("retry");
    item->forceActiveFocus(Qt::OtherFocusReason);
    for (const QChar ch : arg.mid(eq + 1)) sendKey(m_window, 0, QString(ch));
    return {};
  }
  if (kind == "drag") {
    // Files dragged over the item, held there.
    QQuickItem* item = find(arg);
    if (item == nullptr) return QStringLiteral("retry");
    auto* data = new QMimeData();
    data->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/code.png"))});
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(&m_window, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(&m_window, &move);
    // Ownership is taken after both events are sent. No drop or leave follows, so the data has to
    // outlive this call, and an earlier drag's data is freed only now.
    m_dragData.reset(data);
    return {};
  }
  if (kind == "key") {
    const QKeySequence sequence = QKeySequence::fromString(arg);
    if (sequence.isEmpty()) return QStringLiteral("unknown key: ") + arg;
    // Only the first chord of a sequence is sent, with its modifiers as flags rather than as key
    // presses of their own.
    sendKey(m_window, sequence[0].key(), QString(), sequence[0].keyboardModifiers());
    return {};
  }
  return QStringLiteral("unknown step: ") + step;
}

}  // namespace vantor::preview
