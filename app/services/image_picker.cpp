/*
 * Asks the user for one image file, first through the desktop portal over D-Bus and, when there is
 * no bus or the call returns an error, through a QFileDialog. The portal route subscribes to the
 * request's signal, sends OpenFile and then waits until the response object holds an answer. A
 * cancelled portal dialog counts as answered, so it does not bring up a second dialog. Both routes
 * start in the same folder, worked out once per pick.
 */
#include "services/image_picker.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>
#include <QWindow>

#include <stdexcept>

#include "services/portal_response.h"
#include "services/qt_texts.h"

namespace vantor {

// The portal's "filters" option, a(sa(us)): named lists of (kind, pattern), kind 0 a glob.
struct PortalFilterCondition {
  uint kind = 0;
  QString pattern;
};
struct PortalFilter {
  QString name;
  QList<PortalFilterCondition> conditions;
};
using PortalFilters = QList<PortalFilter>;

}  // namespace vantor

Q_DECLARE_METATYPE(vantor::PortalFilterCondition)
Q_DECLARE_METATYPE(vantor::PortalFilter)

namespace vantor {

// The field order is the wire signature (us), so the reading operator below has to take the fields
// in the same order.
QDBusArgument& operator<<(QDBusArgument& out, const PortalFilterCondition& c) {
  out.beginStructure();
  out << c.kind << c.pattern;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, PortalFilterCondition& c) {
  in.beginStructure();
  in >> c.kind >> c.pattern;
  in.endStructure();
  return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const PortalFilter& f) {
  out.beginStructure();
  out << f.name << f.conditions;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, PortalFilter& f) {
  in.beginStructure();
  in >> f.name >> f.conditions;
  in.endStructure();
  return in;
}

namespace {

constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kFileChooser[] = "org.freedesktop.portal.FileChooser";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
constexpr const char* kImagePatterns[] = {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.bmp"};

// QDBusConnection(name) only looks up a connection made earlier under that name; an unknown name
// gives a disconnected one, which askPortal treats as no portal.
QDBusConnection pickerBus(const QString& name) {
  return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

// The portal's handle for a window of ours: "x11:<id>" on X11, nothing elsewhere.
QString portalParent(QWindow* window) {
  if (window == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
  // The window id goes in hexadecimal without a 0x prefix: 255 becomes "x11:ff".
  return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

}  // namespace

// Holds the same five patterns as kImagePatterns; change both together, or the two dialogs offer
// different files.
QString imageNameFilter() { return QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp)"); }

QString imageStartFolder() {
  for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::PicturesLocation)) {
    if (QDir(folder).exists()) return folder;
  }
  return QDir::homePath();
}

// Keeps two kinds of empty path apart: answered without a path ends the pick, not answered sends
// it on to the widget dialog.
struct DialogImagePicker::PortalAnswer {
  bool answered = false;  // false: no portal took the request
  std::optional<QString> path;
};

QCoro::Task<std::optional<QString>> DialogImagePicker::pickImage() {
  const QString folder = imageStartFolder();
  const PortalAnswer portal = co_await askPortal(folder);
  if (portal.answered) co_return portal.path;
  co_return co_await widgetDialog(folder);
}

QCoro::Task<DialogImagePicker::PortalAnswer> DialogImagePicker::askPortal(QString folder) {
  QDBusConnection bus = pickerBus(m_busName);
  if (!bus.isConnected()) co_return PortalAnswer{};
  // QtDBus can only marshal the filters once these types are registered; the static runs the
  // registration once per process.
  static const bool registered = [] {
    qDBusRegisterMetaType<PortalFilterCondition>();
    qDBusRegisterMetaType<QList<PortalFilterCondition>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<PortalFilters>();
    return true;
  }();
  Q_UNUSED(registered);
  // The request's path is known before the call, so its answer cannot come
  // before we listen.
  const QString token = QStringLiteral("vantor%1").arg(QRandomGenerator::global()->generate());
  // A unique bus name such as ":1.42" becomes "1_42", the form the portal uses in request paths.
  QString sender = bus.baseService().mid(1);
  sender.replace(u'.', u'_');
  const QString requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  PortalResponse response;
  // The receiver lives in this coroutine's frame, so it stays alive across the waits below.
  bus.connect(QString(), requestPath, QLatin1String(kRequest), QStringLiteral("Response"), &response,
              SLOT(onResponse(uint, QVariantMap)));

  QVariantMap options;
  options.insert(QStringLiteral("handle_token"), token);
  options.insert(QStringLiteral("modal"), true);
  options.insert(QStringLiteral("multiple"), false);
  // A path as the portal takes it: bytes ending in a zero byte.
  QByteArray folderBytes = QFile::encodeName(folder);
  folderBytes.append('\0');
  options.insert(QStringLiteral("current_folder"), folderBytes);
  PortalFilter images{QStringLiteral("Images"), {}};
  for (const char* pattern : kImagePatterns) images.conditions.append({0, QString::fromLatin1(pattern)});
  options.insert(QStringLiteral("filters"), QVariant::fromValue(PortalFilters{images}));
  QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                                                     QLatin1String(kFileChooser), QStringLiteral("OpenFile"));
  QWindow* owner = m_parent ? m_parent() : nullptr;
  call << portalParent(owner) << QString() << options;
  QDBusPendingCallWatcher watcher(bus.asyncCall(call));
  // This reply only brings the request's handle; the user's choice comes later, in the Response
  // signal.
  co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
  const QDBusPendingReply<QDBusObjectPath> handle = watcher;
  if (handle.isError()) co_return PortalAnswer{};
  // An older portal names the request itself.
  if (handle.value().path() != requestPath) {
    bus.connect(QString(), handle.value().path(), QLatin1String(kRequest), QStringLiteral("Response"), &response,
                SLOT(onResponse(uint, QVariantMap)));
  }
  // The answer may already have arrived while the call's reply was awaited. It is announced only
  // once, so waiting for the signal then would never end.
  if (!response.answer()) co_await qCoro(&response, &PortalResponse::answered);
  const auto& [code, results] = *response.answer();
  PortalAnswer answer{true, std::nullopt};
  // Zero means a choice was made; other codes mean the dialog was cancelled or ended some other
  // way.
  if (code != 0) co_return answer;
  const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
  if (!uris.isEmpty() && QUrl(uris.first()).isLocalFile()) answer.path = QUrl(uris.first()).toLocalFile();
  co_return answer;
}

QCoro::Task<std::optional<QString>> DialogImagePicker::widgetDialog(QString folder) {
  // QFileDialog is a widget, so a plain QGuiApplication is not enough for it.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    throw std::runtime_error("the file dialog needs a widget application");
  }
  if (m_language) useQtTexts(m_language());
  QPointer<QFileDialog> dialog = new QFileDialog();
  // The selection is read after the dialog has closed, so closing must not delete it.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilter(imageNameFilter());
  dialog->setDirectory(folder);
  if (QWindow* owner = m_parent ? m_parent() : nullptr) {
    // Forces the native window into being; until then windowHandle() can be null.
    dialog->winId();
    dialog->windowHandle()->setTransientParent(owner);
    dialog->setWindowModality(Qt::WindowModal);
  }
  dialog->open();
  const auto finished = co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog.isNull()) co_return std::nullopt;
  std::optional<QString> chosen;
  const QStringList files = dialog->selectedFiles();
  if (finished == QDialog::Accepted && !files.isEmpty()) chosen = files.first();
  // The coroutine may be resumed from within the dialog's own signal, so deletion is left to the
  // event loop.
  dialog->deleteLater();
  co_return chosen;
}

}  // namespace vantor
