#include "host/os/linux/qt_tray_backend.h"

#include "host/os/linux/desktop_notifications.h"
#include "host/os/linux/glyph_blending.h"
#include "host/os/linux/tray_mark_icon.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace vantor::os {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

QString toQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string escaped(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    switch (c) {
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Sees the application's first tooltip event, which comes before Qt lays out
// the tooltip's text.
class FirstToolTip final : public QObject {
 public:
  FirstToolTip() { QCoreApplication::instance()->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      LeaveStemDarkeningOffBeforeFirstText();
      QCoreApplication::instance()->removeEventFilter(this);
    }
    return false;
  }
};

}  // namespace

QtTrayBackend::QtTrayBackend() : QtTrayBackend(QDBusConnection::sessionBus()) {}

QtTrayBackend::QtTrayBackend(const QDBusConnection& bus)
    : m_bus(std::make_unique<QDBusConnection>(bus)),
      m_watcher(std::make_unique<QDBusServiceWatcher>(
          kWatcherService, bus,
          QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration)),
      m_menu(std::make_unique<QMenu>()),
      m_icon(std::make_unique<QSystemTrayIcon>()),
      m_notifications(std::make_unique<DesktopNotifications>(bus)),
      m_toolTipWatch(std::make_unique<FirstToolTip>()) {
  QObject::connect(m_watcher.get(), &QDBusServiceWatcher::serviceRegistered, m_watcher.get(), [this] {
    ++m_watcherChanges;
    watcherChanged(true);
  });
  QObject::connect(m_watcher.get(), &QDBusServiceWatcher::serviceUnregistered, m_watcher.get(), [this] {
    ++m_watcherChanges;
    watcherChanged(false);
  });
  // Asked once without waiting, then followed through the watch above: a bus
  // that hangs must not hold every tooltip and message.
  if (m_bus->isConnected()) {
    const QString bus = QStringLiteral("org.freedesktop.DBus");
    QDBusMessage ask =
        QDBusMessage::createMethodCall(bus, QStringLiteral("/org/freedesktop/DBus"), bus, QStringLiteral("NameHasOwner"));
    ask << kWatcherService;
    auto* answer =
        new QDBusPendingCallWatcher(m_bus->asyncCall(ask, DesktopNotifications::kCallLimitMs), m_watcher.get());
    const int changes = m_watcherChanges;
    QObject::connect(answer, &QDBusPendingCallWatcher::finished, m_watcher.get(), [this, answer, changes] {
      answer->deleteLater();
      const QDBusMessage reply = answer->reply();
      if (changes != m_watcherChanges || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return;
      }
      m_watcherPresent = reply.arguments().constFirst().toBool();
      // Qt chose the host when the icon was shown.
      if (m_watcherPresent && m_icon->isVisible()) m_shownByWatcher = true;
    });
  }
  // An XEmbed tray that comes or goes is told by the xcb platform, whose
  // signal is known only by name; the action turns it into a direct call.
  // The native interface derives from QObject alone; its class is private to Qt.
  auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
  if (native != nullptr &&
      native->metaObject()->indexOfSignal(QMetaObject::normalizedSignature("systemTrayWindowChanged(QScreen*)")) >= 0) {
    m_xembedChanged = std::make_unique<QAction>();
    QObject::connect(m_xembedChanged.get(), &QAction::triggered, m_xembedChanged.get(), [this] { xembedChanged(); });
    QObject::connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), m_xembedChanged.get(), SLOT(trigger()));
  }
  m_notifications->OnClicked([this] {
    if (m_handlers.activated) m_handlers.activated();
  });
  m_icon->setContextMenu(m_menu.get());
  QObject::connect(m_menu.get(), &QMenu::aboutToShow, m_menu.get(), [this] { rebuildMenu(); });
  QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger && m_handlers.activated) m_handlers.activated();
                   });
  QObject::connect(m_icon.get(), &QSystemTrayIcon::messageClicked, m_icon.get(), [this] {
    if (m_handlers.activated) m_handlers.activated();
  });
}

QtTrayBackend::~QtTrayBackend() {
  m_icon->hide();
  m_icon->setContextMenu(nullptr);
}

void QtTrayBackend::SetHandlers(Handlers handlers) { m_handlers = std::move(handlers); }

bool QtTrayBackend::HostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool QtTrayBackend::Add() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  m_shownByWatcher = statusNotifier();
  m_icon->show();
  return m_icon->isVisible();
}

void QtTrayBackend::Remove() {
  m_icon->hide();
  m_shownByWatcher = false;
}

void QtTrayBackend::xembedChanged() {
  if (m_shownByWatcher) return;
  const bool present = QSystemTrayIcon::isSystemTrayAvailable();
  if (!present) Remove();
  if (m_handlers.hostChanged) m_handlers.hostChanged(present);
}

void QtTrayBackend::watcherChanged(bool present) {
  m_watcherPresent = present;
  if (!present) {
    // An icon docked by an XEmbed tray does not depend on the watcher.
    if (m_icon->isVisible() && !m_shownByWatcher) return;
    // Qt still counts it shown; hiding it lets a later show register anew.
    Remove();
  }
  if (m_handlers.hostChanged) m_handlers.hostChanged(present);
}

bool QtTrayBackend::SetIcon(int variant) {
  if (variant < 0 || variant > 3) return false;
  const QIcon icon = TrayMarkIcon(variant);
  if (icon.isNull()) return false;
  m_icon->setIcon(icon);
  return true;
}

void QtTrayBackend::SetToolTip(std::u16string_view text) {
  m_icon->setToolTip(toQString(ShownForm(text, Field::ToolTip, statusNotifier())));
}

bool QtTrayBackend::ShowMessage(std::u16string_view title, std::u16string_view body) {
  if (!m_icon->isVisible()) return false;
  if (m_notifications->Available()) {
    m_qtBalloon = false;
    m_notifications->Show(toQString(ShownForm(title, Field::Title, true)), toQString(ShownForm(body, Field::Body, true)));
    return true;
  }
  const bool sni = statusNotifier();
  // Qt's balloon lays out its text as it is made.
  if (!sni) LeaveStemDarkeningOffBeforeFirstText();
  m_icon->showMessage(toQString(ShownForm(title, Field::Title, sni)), toQString(ShownForm(body, Field::Body, sni)),
                      QSystemTrayIcon::Information);
  m_qtBalloon = !sni;
  return true;
}

void QtTrayBackend::ClearMessage() {
  m_notifications->Close();
  // Qt offers no call to take its balloon down; an empty message hides the one
  // showing and shows nothing. Qt's notifications over a status notifier have no
  // such way, and go unused while the service runs.
  if (m_qtBalloon) m_icon->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon);
  m_qtBalloon = false;
}

std::u16string QtTrayBackend::ShownForm(std::u16string_view text, Field field, bool statusNotifier) {
  if (statusNotifier) return field == Field::Title ? std::u16string(text) : escaped(text);
  // Qt's own balloon shows plain text.
  if (field != Field::ToolTip || text.empty()) return std::u16string(text);
  // Qt's tooltip picks rich text for whatever looks like it; the wrapper
  // makes every text rich, so the escapes always read back as the characters.
  return u"<qt>" + escaped(text) + u"</qt>";
}

bool QtTrayBackend::statusNotifier() const { return m_watcherPresent; }

void QtTrayBackend::rebuildMenu() {
  // Before Qt measures the menu's entries.
  LeaveStemDarkeningOffBeforeFirstText();
  m_menu->clear();
  if (!m_handlers.menuOpening) return;
  for (const TrayMenuEntry& entry : m_handlers.menuOpening()) {
    if (entry.separator) {
      m_menu->addSeparator();
      continue;
    }
    // A lone "&" would mark a shortcut key and vanish.
    QAction* action = m_menu->addAction(toQString(entry.text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    action->setEnabled(entry.enabled);
    const int id = entry.id;
    QObject::connect(action, &QAction::triggered, m_menu.get(), [this, id] {
      if (m_handlers.menuChosen) m_handlers.menuChosen(id);
    });
  }
}

}  // namespace vantor::os
