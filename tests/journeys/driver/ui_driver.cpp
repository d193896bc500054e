#include "journeys/driver/ui_driver.h"

#include <QAction>
#include <QImage>
#include <QApplication>
#include <QFile>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLocalSocket>
#include <QMenu>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <QQmlEngine>
#include <QStyleHints>
#include <QWheelEvent>

#include <malloc.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/update/update_policy.h"
#include "host/common/app_log.h"
#include "host/os/log_sink.h"
#include "support/loop_probe.h"

namespace vantor::test {

namespace {

const QString kBrandTitle = QStringLiteral("Vantor 岫珀");

QQuickWindow* brandWindow() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (quick != nullptr && quick->title() == kBrandTitle) return quick;
  }
  return nullptr;
}

bool shows(const QQuickItem* item) { return item->isVisible() && item->width() > 0 && item->height() > 0; }

void collect(QQuickItem* item, const std::function<bool(QQuickItem*)>& take) {
  if (item == nullptr || !item->isVisible()) return;
  if (take(item)) return;
  for (QQuickItem* child : item->childItems()) collect(child, take);
}

QQuickItem* shownItem(QQuickWindow* window, const QString& name) {
  QQuickItem* found = nullptr;
  collect(window->contentItem(), [&](QQuickItem* item) {
    if (found == nullptr && item->objectName() == name && shows(item)) found = item;
    return found != nullptr;
  });
  return found;
}

// The process's resident memory from the kernel's own account, in KiB.
std::pair<qint64, qint64> residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  qint64 rss = -1;
  qint64 anonymous = -1;
  if (!status.open(QIODevice::ReadOnly)) return {rss, anonymous};
  for (const QByteArray& line : status.readAll().split('\n')) {
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() < 2) continue;
    if (parts[0] == "VmRSS:") rss = parts[1].toLongLong();
    if (parts[0] == "RssAnon:") anonymous = parts[1].toLongLong();
  }
  return {rss, anonymous};
}

QString oneLine(QString text) { return text.replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n")); }

// Brings an item inside a scrolled page into the window, as a wheel turn would.
void scrollIntoView(QQuickWindow* window, QQuickItem* item) {
  for (QQuickItem* up = item->parentItem(); up != nullptr; up = up->parentItem()) {
    if (!up->inherits("QQuickFlickable")) continue;
    const QRectF box = item->mapRectToItem(up, QRectF(0, 0, item->width(), item->height()));
    const QRectF seen = up->mapRectToScene(QRectF(0, 0, up->width(), up->height()))
                            .intersected(QRectF(0, 0, window->width(), window->height()));
    const QRectF onScene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (seen.contains(onScene.center())) return;
    const qreal contentY = up->property("contentY").toReal();
    const qreal originY = up->property("originY").toReal();
    const qreal room = up->property("contentHeight").toReal() - up->height();
    const qreal wanted = contentY + box.center().y() - up->height() / 2;
    up->setProperty("contentY", qBound(originY, wanted, originY + qMax<qreal>(0, room)));
    return;
  }
}

// The left button as the display's events reach the window: handed over, then
// back to the loop. QTest's helpers also spin the loop after each event, which
// draws the next frame inside the click's own turn, as no real click does.
void mouseButton(QWindow* window, QEvent::Type type, QPoint at) {
  const bool press = type == QEvent::MouseButtonPress;
  QTestPrivate::qtestMouseButtons.setFlag(Qt::LeftButton, press);
  if (press) ++QTest::lastMouseTimestamp;
  qt_handleMouseEvent(window, at, window->mapToGlobal(at), QTestPrivate::qtestMouseButtons, Qt::LeftButton, type,
                      Qt::NoModifier, QTest::lastMouseTimestamp);
  // Two clicks never make a double click.
  if (!press) QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
}
// The left button stamped `stamp` on the display's clock, as a user's own press or
// release is, whenever the client reads it.
void stampedMouseButton(QWindow* window, QEvent::Type type, QPoint at, int stamp) {
  QTestPrivate::qtestMouseButtons.setFlag(Qt::LeftButton, type == QEvent::MouseButtonPress);
  qt_handleMouseEvent(window, at, window->mapToGlobal(at), QTestPrivate::qtestMouseButtons, Qt::LeftButton, type,
                      Qt::NoModifier, stamp);
}
void mousePress(QWindow* window, QPoint at) { mouseButton(window, QEvent::MouseButtonPress, at); }
void mouseRelease(QWindow* window, QPoint at) { mouseButton(window, QEvent::MouseButtonRelease, at); }
void mouseClick(QWindow* window, QPoint at) {
  QPointer<QWindow> alive(window);
  mousePress(window, at);
  if (alive) mouseRelease(window, at);
}

// Outside the driver: clang cannot construct a nested class with member
// initialisers in an optional until the enclosing class is complete.
struct FrameWatch {
  QString name;
  QStringList conditions;
  QElapsedTimer since;
  // Started as the window takes a link handed over by a second start ("mark link").
  QElapsedTimer sinceLink;
  double linkMs = -1;
  bool hasItem = false;  // in the frame synced last
  bool blank = false;    // that frame had no page body in sight
  int blankFrames = 0;
  double ms = -1;
};

// A double click under way: the first click is sent; the second follows once the gap
// has passed and no sheet is on its way, its press stamped the gap after the first's.
struct DoubleClick {
  QPoint at;
  int stamp = 0;
  int gapMs = 0;
  QElapsedTimer since;
};

// Passes the host's log lines on, and calls `arrived` on the loop's thread at the line
// the window writes as it takes a link a second start handed over.
class LinkArrivalSink final : public os::LogSink {
 public:
  LinkArrivalSink(QThread* loop, std::function<void()> arrived) : m_loop(loop), m_arrived(std::move(arrived)) {}
  void passTo(std::shared_ptr<os::LogSink> next) {
    std::lock_guard lock(m_mutex);
    m_next = std::move(next);
  }
  std::shared_ptr<os::LogSink> next() {
    std::lock_guard lock(m_mutex);
    return m_next;
  }
  void WriteLine(std::string_view line) override {
    if (const std::shared_ptr<os::LogSink> to = next()) to->WriteLine(line);
    if (QThread::currentThread() == m_loop && line.find("收到启动链接") != std::string_view::npos) m_arrived();
  }

 private:
  QThread* m_loop;
  std::function<void()> m_arrived;
  std::mutex m_mutex;
  std::shared_ptr<os::LogSink> m_next;
};

class UiDriver final : public QObject {
 public:
  explicit UiDriver(const QString& path) {
    m_socket.connectToServer(path);
    if (!m_socket.waitForConnected(10000)) {
      qWarning("ui driver: the test's socket does not answer");
      return;
    }
    connect(&m_socket, &QLocalSocket::readyRead, this, &UiDriver::readCommands);
    // A change that draws nothing (enabled, a property) is seen by this round.
    m_backstop.setInterval(100);
    connect(&m_backstop, &QTimer::timeout, this, &UiDriver::tryPending);
  }

 private:
  void readCommands() {
    while (m_pending.isEmpty() && m_socket.canReadLine()) {
      m_pending = QString::fromUtf8(m_socket.readLine()).chopped(1);
      m_lastCenter = QPointF(-1, -1);
      m_lastCenters.clear();
      m_backstop.start();
      tryPending();
    }
  }

  void watch(QQuickWindow* window) {
    if (window == m_window) return;
    m_window = window;
    connect(window, &QQuickWindow::frameSwapped, this, &UiDriver::noteFrame, Qt::QueuedConnection);
    connect(window, &QQuickWindow::frameSwapped, this, &UiDriver::tryPending, Qt::QueuedConnection);
    // Direct: the software render loop syncs and swaps on this thread, so what the
    // sync sees is what the swapped frame holds.
    connect(window, &QQuickWindow::afterSynchronizing, this, &UiDriver::frameSynced, Qt::DirectConnection);
    connect(window, &QQuickWindow::frameSwapped, this, &UiDriver::frameOut, Qt::DirectConnection);
  }

  // An armed watch whose clock runs and whose frame is not out yet.
  bool watching() const { return m_frameWatch && m_frameWatch->since.isValid() && m_frameWatch->ms < 0; }
  void startWatchClock() {
    if (m_frameWatch && !m_frameWatch->since.isValid()) m_frameWatch->since.start();
  }
  void listenForLink() {
    stopListeningForLink();
    m_linkSink = std::make_shared<LinkArrivalSink>(thread(), [this] {
      if (m_frameWatch && !m_frameWatch->sinceLink.isValid()) m_frameWatch->sinceLink.start();
    });
    m_linkSink->passTo(host::SetLogSink(m_linkSink));
  }
  void stopListeningForLink() {
    if (m_linkSink) host::SetLogSink(m_linkSink->next());
    m_linkSink.reset();
  }

  void frameSynced() {
    if (!watching() || QThread::currentThread() != thread() || m_window == nullptr) return;
    QElapsedTimer took;
    took.start();
    bool hit = false;
    bool body = false;
    collect(m_window->contentItem(), [&](QQuickItem* item) {
      if (!hit && item->objectName() == m_frameWatch->name && shows(item) && matches(item, m_frameWatch->conditions)) {
        hit = true;
      }
      if (!body && item->objectName() == QLatin1String("page-body") && shows(item)) body = true;
      return hit && body;
    });
    m_frameWatch->hasItem = hit;
    m_frameWatch->blank = !body;
    if (m_probe) m_probe->discount(took.nsecsElapsed());
  }

  void frameOut() {
    if (!watching()) return;
    if (m_frameWatch->hasItem) {
      m_frameWatch->ms = double(m_frameWatch->since.nsecsElapsed()) / 1e6;
      if (m_frameWatch->sinceLink.isValid()) m_frameWatch->linkMs = double(m_frameWatch->sinceLink.nsecsElapsed()) / 1e6;
    } else if (m_frameWatch->blank) {
      ++m_frameWatch->blankFrames;
    }
  }

  // The titles of the sheets that show, in the order they are found.
  QStringList shownSheetTitles(QQuickWindow* window) {
    QStringList titles;
    timed([&] {
      collect(window->contentItem(), [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String("sheet-title") && shows(item)) {
          titles << item->property("text").toString();
        }
        return false;
      });
    });
    return titles;
  }

  // What a frame showed of the sheets since the last taps.
  void noteFrame() {
    if (!m_noting || m_window == nullptr) return;
    const QStringList titles = shownSheetTitles(m_window);
    m_mostShown = qMax(m_mostShown, int(titles.size()));
    for (const QString& title : titles) {
      if (!m_drawnTitles.contains(title)) m_drawnTitles << title;
    }
  }

  // The steps of a `taps` command, each sent `gapMs` after the one before.
  struct Tap {
    enum Kind { Click, Hold, Escape } kind = Click;
    QPointF at;
    int holdMs = 0;
  };
  void runTaps(std::shared_ptr<std::vector<Tap>> taps, std::size_t next, int gapMs) {
    QQuickWindow* window = brandWindow();
    if (window == nullptr || next >= taps->size()) {
      m_tapping = false;
      return reply(window == nullptr ? QStringLiteral("error no window") : QStringLiteral("ok"));
    }
    const Tap& tap = (*taps)[next];
    const auto after = [this, taps, next, gapMs] {
      QTimer::singleShot(gapMs, this, [this, taps, next, gapMs] { runTaps(taps, next + 1, gapMs); });
    };
    if (tap.kind == Tap::Escape) {
      QTest::keyClick(window, Qt::Key_Escape);
      return after();
    }
    if (tap.kind == Tap::Click) {
      mouseClick(window, tap.at.toPoint());
      return after();
    }
    const QPoint at = tap.at.toPoint();
    mousePress(window, at);
    QTimer::singleShot(tap.holdMs, this, [this, at, after] {
      if (QQuickWindow* shown = brandWindow()) mouseRelease(shown, at);
      after();
    });
  }

  // Whether a sheet is on its way: asked for and not shown yet, or its tool still compiling.
  std::optional<bool> sheetsOnTheirWay(QQuickWindow* window) {
    QQuickItem* shell = find(window, QStringLiteral("shell"));
    QQmlEngine* engine = shell != nullptr ? qmlEngine(shell) : nullptr;
    QObject* sheets = engine != nullptr ? engine->property("vantorSheets").value<QObject*>() : nullptr;
    if (sheets == nullptr) return std::nullopt;
    return shell->property("toolsOpening").toInt() > 0 ||
           shownSheetTitles(window).size() != sheets->property("depth").toInt();
  }

  void dblclickStep(QQuickWindow* window, const QString& rest) {
    if (m_doubleClick) {
      const qint64 left = m_doubleClick->gapMs - m_doubleClick->since.elapsed();
      if (left > 0) return QTimer::singleShot(int(left), this, &UiDriver::tryPending);
      const std::optional<bool> coming = sheetsOnTheirWay(window);
      if (!coming) return reply(QStringLiteral("error no sheets"));
      if (*coming) return;
      const DoubleClick done = *std::exchange(m_doubleClick, std::nullopt);
      const int second = done.stamp + done.gapMs;
      stampedMouseButton(window, QEvent::MouseButtonPress, done.at, second);
      if (QQuickWindow* shown = brandWindow()) stampedMouseButton(shown, QEvent::MouseButtonRelease, done.at, second);
      // Later clicks never pair with it.
      QTest::lastMouseTimestamp = second + QTest::mouseDoubleClickInterval;
      return reply(QStringLiteral("ok"));
    }
    const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
    bool number = false;
    const int gapMs = words.size() == 2 ? words[1].toInt(&number) : -1;
    if (!number || gapMs < 0) return reply(QStringLiteral("error dblclick needs a name and a gap"));
    QQuickItem* item = find(window, words[0]);
    if (item == nullptr || !steady(window, item)) return;
    m_noting = true;
    m_mostShown = 0;
    m_drawnTitles.clear();
    DoubleClick click{m_lastCenter.toPoint(), QTest::lastMouseTimestamp + 1, gapMs, {}};
    click.since.start();
    stampedMouseButton(window, QEvent::MouseButtonPress, click.at, click.stamp);
    if (QQuickWindow* shown = brandWindow()) stampedMouseButton(shown, QEvent::MouseButtonRelease, click.at, click.stamp);
    m_doubleClick = click;
    QTimer::singleShot(gapMs, this, &UiDriver::tryPending);
  }

  void tapsStep(QQuickWindow* window, const QString& rest) {
    if (m_tapping) return;
    const qsizetype space = rest.indexOf(u' ');
    bool number = false;
    const int gapMs = rest.left(space).toInt(&number);
    const QStringList words = rest.mid(space + 1).split(u'\t', Qt::SkipEmptyParts);
    if (space < 0 || !number || gapMs < 0 || words.isEmpty()) {
      return reply(QStringLiteral("error taps needs a gap and steps"));
    }
    auto taps = std::make_shared<std::vector<Tap>>();
    QList<QPointF> centers;
    bool keys = false;
    for (const QString& word : words) {
      const QStringList parts = word.split(u':');
      Tap tap;
      if (word == QLatin1String("key:Escape")) {
        tap.kind = Tap::Escape;
        keys = true;
      } else if (parts.size() == 2 && parts[0] == QLatin1String("click")) {
        tap.kind = Tap::Click;
      } else if (parts.size() == 3 && parts[0] == QLatin1String("hold")) {
        tap.kind = Tap::Hold;
        tap.holdMs = parts[2].toInt();
      } else {
        return reply(QStringLiteral("error unknown step ") + word);
      }
      if (tap.kind != Tap::Escape) {
        QQuickItem* item = find(window, parts[1]);
        if (item == nullptr || !window->isExposed() || QQuickTest::qIsPolishScheduled(window) || !item->isEnabled()) {
          return;
        }
        scrollIntoView(window, item);
        tap.at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        centers << tap.at;
      }
      taps->push_back(tap);
    }
    // Keys go to the active window, as for `key`.
    if (keys && !window->isActive()) return window->requestActivate();
    // Still since the last look, as for `click`.
    const bool still = centers == m_lastCenters;
    m_lastCenters = centers;
    if (!still) return;
    m_noting = true;
    m_mostShown = 0;
    m_drawnTitles.clear();
    m_tapping = true;
    runTaps(taps, 0, gapMs);
  }

  void sheetsStep(QQuickWindow* window) {
    QQuickItem* shell = find(window, QStringLiteral("shell"));
    QQmlEngine* engine = shell != nullptr ? qmlEngine(shell) : nullptr;
    QObject* sheets = engine != nullptr ? engine->property("vantorSheets").value<QObject*>() : nullptr;
    if (sheets == nullptr || shell == nullptr) return reply(QStringLiteral("error no sheets"));
    const int open = sheets->property("depth").toInt();
    const QStringList titles = shownSheetTitles(window);
    if (shell->property("toolsOpening").toInt() > 0 || titles.size() != open) return;
    noteFrame();
    reply(QStringLiteral("ok %1\t%2\t%3\t%4")
              .arg(open)
              .arg(m_mostShown)
              .arg(titles.join(u'|'), m_drawnTitles.join(u'|')));
  }

  void reply(const QString& text) {
    m_socket.write(text.toUtf8() + '\n');
    m_socket.flush();
    m_pending.clear();
    m_backstop.stop();
    QMetaObject::invokeMethod(this, &UiDriver::readCommands, Qt::QueuedConnection);
  }

  static bool matches(QQuickItem* item, const QStringList& conditions) {
    for (const QString& condition : conditions) {
      // name=value, name!=value or name~part
      const qsizetype eq = condition.indexOf(u'=');
      const qsizetype has = condition.indexOf(u'~');
      const bool exact = eq > 0 && (has < 0 || eq < has);
      const bool negated = exact && condition.at(eq - 1) == u'!';
      const qsizetype at = exact ? eq : has;
      if (at <= 0) return false;
      const QString value = item->property(condition.left(negated ? at - 1 : at).toUtf8().constData()).toString();
      const QString wanted = condition.mid(at + 1);
      if (negated ? value == wanted : exact ? value != wanted : !value.contains(wanted)) return false;
    }
    return true;
  }

  // Ready for input: laid out, in the window, not clipped away and still
  // since the last look (a sheet that slides in is clicked where it stops).
  bool steady(QQuickWindow* window, QQuickItem* item) {
    if (!window->isExposed() || QQuickTest::qIsPolishScheduled(window) || !item->isEnabled()) return false;
    scrollIntoView(window, item);
    const QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    if (!QRectF(0, 0, window->width(), window->height()).contains(center)) return false;
    // Not cut away by a clipping parent (a section still opening).
    for (QQuickItem* up = item->parentItem(); up != nullptr; up = up->parentItem()) {
      if (up->clip() && !up->mapRectToScene(QRectF(0, 0, up->width(), up->height())).contains(center)) return false;
    }
    const bool still = center == m_lastCenter;
    m_lastCenter = center;
    return still;
  }

  void tryPending() {
    // Input delivered synchronously may turn the loop inside a step: the
    // step is not tried again from there.
    if (m_pending.isEmpty() || m_inside) return;
    m_inside = true;
    m_lookNs = 0;
    tryStep();
    // Looking for items is the driver's own work, not the program's: a
    // measured hold leaves it out (what a click sets off stays in).
    if (m_probe) m_probe->discount(m_lookNs);
    m_inside = false;
  }

  // Runs `look` (a walk over the items), adding its time to m_lookNs.
  template <typename Look>
  void timed(const Look& look) {
    QElapsedTimer took;
    took.start();
    look();
    m_lookNs += took.nsecsElapsed();
  }
  QQuickItem* find(QQuickWindow* window, const QString& name) {
    QQuickItem* found = nullptr;
    timed([&] { found = shownItem(window, name); });
    return found;
  }

  void tryStep() {
    const qsizetype space = m_pending.indexOf(u' ');
    const QString verb = space < 0 ? m_pending : m_pending.left(space);
    const QString rest = space < 0 ? QString() : m_pending.mid(space + 1);
    if (verb == QLatin1String("tray")) return chooseInTray(rest);
    if (verb == QLatin1String("build")) return reply(QStringLiteral("ok ") + QString::number(UpdatePolicy::parseBuild()));
    if (verb == QLatin1String("hold")) return holdStep(rest);
    if (verb == QLatin1String("watch")) {
      const QStringList words = rest.split(u'\t', Qt::SkipEmptyParts);
      if (words.isEmpty()) return reply(QStringLiteral("error no name"));
      m_frameWatch.emplace();
      m_frameWatch->name = words.front();
      m_frameWatch->conditions = words.mid(1);
      return reply(QStringLiteral("ok"));
    }
    if (verb == QLatin1String("mark")) {
      if (!m_frameWatch) return reply(QStringLiteral("error no watch armed"));
      startWatchClock();
      // "mark link": a second clock starts as the window takes a handed-over link.
      if (rest == QLatin1String("link")) listenForLink();
      return reply(QStringLiteral("ok"));
    }
    if (verb == QLatin1String("drawn")) {
      if (!m_frameWatch || !m_frameWatch->since.isValid()) return reply(QStringLiteral("error no watch started"));
      if (m_frameWatch->ms < 0) return;
      stopListeningForLink();
      const FrameWatch done = *std::exchange(m_frameWatch, std::nullopt);
      return reply(QStringLiteral("ok %1 %2 %3").arg(done.ms, 0, 'f', 2).arg(done.blankFrames).arg(done.linkMs, 0, 'f', 2));
    }
    QQuickWindow* window = brandWindow();
    if (window == nullptr) return;
    watch(window);
    if (verb == QLatin1String("taps")) return tapsStep(window, rest);
    if (verb == QLatin1String("dblclick")) return dblclickStep(window, rest);
    if (verb == QLatin1String("hints")) {
      const QStyleHints* hints = QGuiApplication::styleHints();
      return reply(QStringLiteral("ok %1 %2").arg(hints->mouseDoubleClickInterval()).arg(hints->mouseDoubleClickDistance()));
    }
    if (verb == QLatin1String("sheets")) return sheetsStep(window);
    if (verb == QLatin1String("wait")) {
      const QStringList words = rest.split(u'\t', Qt::SkipEmptyParts);
      if (words.isEmpty()) return reply(QStringLiteral("error no name"));
      QQuickItem* hit = nullptr;
      timed([&] {
        collect(window->contentItem(), [&](QQuickItem* item) {
          if (hit == nullptr && item->objectName() == words.front() && shows(item) && matches(item, words.mid(1))) {
            hit = item;
          }
          return hit != nullptr;
        });
      });
      if (hit != nullptr) reply(QStringLiteral("ok ") + oneLine(hit->property("text").toString()));
    } else if (verb == QLatin1String("grab")) {
      // The window as drawn once the named item shows and matches, grabbed in the
      // same step: a passing state is caught as it is.
      const QStringList words = rest.split(u'\t', Qt::SkipEmptyParts);
      if (words.size() < 2) return reply(QStringLiteral("error grab needs a file and a name"));
      QQuickItem* hit = nullptr;
      collect(window->contentItem(), [&](QQuickItem* item) {
        if (hit == nullptr && item->objectName() == words[1] && shows(item) && matches(item, words.mid(2))) hit = item;
        return hit != nullptr;
      });
      if (hit == nullptr || !window->isExposed()) return;
      // In the window, as a user scrolls to what they look at.
      scrollIntoView(window, hit);
      const QImage shot = window->grabWindow();
      if (shot.isNull() || !shot.save(words[0])) return reply(QStringLiteral("error not saved"));
      // Where the item is in the picture, in its pixels.
      const QRect at = QRectF(hit->mapRectToScene(QRectF(0, 0, hit->width(), hit->height())).topLeft() *
                                  shot.devicePixelRatio(),
                              hit->size() * shot.devicePixelRatio())
                           .toAlignedRect();
      reply(QStringLiteral("ok %1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height()));
    } else if (verb == QLatin1String("gone")) {
      if (find(window, rest) == nullptr) reply(QStringLiteral("ok"));
    } else if (verb == QLatin1String("click")) {
      QQuickItem* item = find(window, rest);
      if (item == nullptr || !steady(window, item)) return;
      startWatchClock();
      mouseClick(window, m_lastCenter.toPoint());
      reply(QStringLiteral("ok"));
    } else if (verb == QLatin1String("type") || verb == QLatin1String("key")) {
      // Keys go to the active window's focused item: the window is made
      // active first, as a window manager makes the clicked window active.
      if (!window->isActive()) return window->requestActivate();
      startWatchClock();
      if (verb == QLatin1String("type")) {
        for (const QChar c : rest) {
          QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
          QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
          QCoreApplication::sendEvent(window, &press);
          QCoreApplication::sendEvent(window, &release);
        }
      } else if (rest == QLatin1String("Return")) {
        QTest::keyClick(window, Qt::Key_Return);
      } else if (rest == QLatin1String("Escape")) {
        QTest::keyClick(window, Qt::Key_Escape);
      } else if (rest == QLatin1String("Tab")) {
        QTest::keyClick(window, Qt::Key_Tab);
      } else if (rest == QLatin1String("SelectAll")) {
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
      } else {
        return reply(QStringLiteral("error unknown key"));
      }
      reply(QStringLiteral("ok"));
    } else if (verb == QLatin1String("read")) {
      const QStringList words = rest.split(u'\t', Qt::SkipEmptyParts);
      QQuickItem* item = words.size() == 2 ? find(window, words[0]) : nullptr;
      if (item == nullptr) return reply(QStringLiteral("error not shown"));
      reply(QStringLiteral("ok ") + oneLine(item->property(words[1].toUtf8().constData()).toString()));
    } else if (verb == QLatin1String("resize")) {
      const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
      const QSize wanted = words.size() == 2 ? QSize(words[0].toInt(), words[1].toInt()) : QSize();
      if (wanted.isEmpty()) return reply(QStringLiteral("error resize needs a width and a height"));
      if (window->size() == wanted && !QQuickTest::qIsPolishScheduled(window)) return reply(QStringLiteral("ok"));
      if (window->size() != wanted) window->resize(wanted);
    } else if (verb == QLatin1String("wheel")) {
      const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
      QQuickItem* item = words.size() == 2 ? find(window, words[0]) : nullptr;
      if (item == nullptr) return;
      const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
      const QPoint delta(0, words[1].toInt());
      QWheelEvent turn(at, window->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                       false);
      // Stamped as the platform stamps a turn: a view reads its speed from the stamps,
      // and turns all stamped 0 left it still once it had turned the other way.
      static QElapsedTimer sinceFirst;
      if (!sinceFirst.isValid()) sinceFirst.start();
      turn.setTimestamp(static_cast<quint64>(sinceFirst.elapsed()) + 1);
      QCoreApplication::sendEvent(window, &turn);
      reply(QStringLiteral("ok"));
    } else if (verb == QLatin1String("press")) {
      const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
      QQuickItem* item = words.size() == 2 ? find(window, words[0]) : nullptr;
      if (item == nullptr || !steady(window, item) || m_pressing) return;
      m_pressing = true;
      const QPoint at = m_lastCenter.toPoint();
      startWatchClock();
      mousePress(window, at);
      QTimer::singleShot(words[1].toInt(), this, [this, at] {
        m_pressing = false;
        if (QQuickWindow* shown = brandWindow()) mouseRelease(shown, at);
        reply(QStringLiteral("ok"));
      });
    } else if (verb == QLatin1String("memory")) {
      if (QQmlEngine* engine = qmlEngine(window->contentItem())) engine->collectGarbage();
      const auto [rss, anonymous] = residentKiB();
      const struct mallinfo2 heap = ::mallinfo2();
      reply(QStringLiteral("ok %1 %2 %3").arg(rss).arg(anonymous).arg(qint64((heap.uordblks + heap.hblkhd) / 1024)));
    } else if (verb == QLatin1String("names")) {
      QStringList names;
      timed([&] {
        collect(window->contentItem(), [&](QQuickItem* item) {
          if (item->objectName().startsWith(rest) && shows(item)) names << item->objectName();
          return false;
        });
      });
      reply(QStringLiteral("ok ") + names.join(u'\t'));
    } else {
      reply(QStringLiteral("error unknown command"));
    }
  }

  void holdStep(const QString& rest) {
    // Where a measure lies on the monotonic clock, to find what ran in it.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "hold %s at %lld.%09ld\n", rest == QLatin1String("start") ? "start" : "end",
                 static_cast<long long>(now.tv_sec), now.tv_nsec);
    if (rest == QLatin1String("start")) {
      m_probe = std::make_unique<LoopProbe>(1);
      m_probe->start();
      return reply(QStringLiteral("ok"));
    }
    if (!m_probe) return reply(QStringLiteral("error no hold started"));
    // A stretch that has not ended yet counts as well.
    m_probe->stop();
    std::fprintf(stderr,
                 "hold longest %.2f ms ended at %.9f (own CPU %.2f ms, waiting for a core %.2f ms, woken late "
                 "%.2f ms more), busy %.2f ms\n",
                 double(m_probe->longestGapNs()) / 1e6, double(m_probe->longestEndedNs()) / 1e9,
                 double(m_probe->longestGapBusyNs()) / 1e6, double(m_probe->longestGapWaitNs()) / 1e6,
                 double(m_probe->longestGapLateNs()) / 1e6, double(m_probe->longestBusyNs()) / 1e6);
    reply(QStringLiteral("ok %1 %2 %3 %4")
              .arg(double(m_probe->longestGapNs()) / 1e6, 0, 'f', 2)
              .arg(double(m_probe->longestBusyNs()) / 1e6, 0, 'f', 2)
              .arg(double(m_probe->longestGapWaitNs()) / 1e6, 0, 'f', 2)
              .arg(double(m_probe->longestGapLateNs()) / 1e6, 0, 'f', 2));
    m_probe.reset();
  }

  // The tray's own menu, built as it is when it opens; the entry is chosen
  // once the reply is out, since it may end the program.
  void chooseInTray(const QString& label) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* menu = qobject_cast<QMenu*>(widget);
      if (menu == nullptr) continue;
      emit menu->aboutToShow();
      for (QAction* action : menu->actions()) {
        if (action->text().replace(QStringLiteral("&&"), QStringLiteral("&")) != label) continue;
        if (!action->isEnabled()) return;
        QPointer<QAction> chosen(action);
        reply(QStringLiteral("ok"));
        QTimer::singleShot(0, this, [chosen] {
          if (chosen) chosen->trigger();
        });
        return;
      }
    }
  }

  // A frame watch: from the input that starts `since` until the first frame out with
  // the item shown.
  QLocalSocket m_socket;
  std::optional<FrameWatch> m_frameWatch;
  std::shared_ptr<LinkArrivalSink> m_linkSink;
  QTimer m_backstop;
  QString m_pending;
  bool m_inside = false;
  bool m_pressing = false;
  std::unique_ptr<LoopProbe> m_probe;
  qint64 m_lookNs = 0;  // spent looking for items in this step
  QPointF m_lastCenter{-1, -1};
  QList<QPointF> m_lastCenters;
  QPointer<QQuickWindow> m_window;
  bool m_tapping = false;
  std::optional<DoubleClick> m_doubleClick;
  // Sheets drawn since the last taps: the most in one frame, and their titles.
  bool m_noting = false;
  int m_mostShown = 0;
  QStringList m_drawnTitles;
};

void startDriver() {
  const QString path = qEnvironmentVariable("VANTOR_DRIVER_SOCKET");
  if (!path.isEmpty()) new UiDriver(path);
}

}  // namespace

void InstallUiDriverFromEnvironment() {
  if (qEnvironmentVariableIsSet("VANTOR_DRIVER_SOCKET")) qAddPreRoutine(&startDriver);
}

}  // namespace vantor::test
