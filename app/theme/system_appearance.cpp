/*
 * Reports the desktop's colour scheme and motion preference from values cached off the settings
 * portal, with environment variables taking precedence. The constructor requests the current
 * values without blocking, so the getters answer from the members' initial values until replies
 * arrive. Replies and change signals both end in apply(), which updates the cache and emits
 * changed().
 */
#include "theme/system_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <optional>

namespace vantor {

namespace {

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kPortalSettings = "org.freedesktop.portal.Settings";
constexpr auto kAppearanceGroup = "org.freedesktop.appearance";
constexpr auto kGnomeGroup = "org.gnome.desktop.interface";

// Gives nothing for an unset variable or any other text, so the caller's value_or() falls back.
// The input is lowercased, so `on` and `off` must be lowercase to match.
std::optional<bool> envFlag(const char* name, const char* on, const char* off) {
  const QByteArray value = qgetenv(name).trimmed().toLower();
  if (value == on) {
    return true;
  }
  if (value == off) {
    return false;
  }
  return std::nullopt;
}

// The portal wraps values in variants, sometimes twice.
QVariant unwrap(QVariant value) {
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

}  // namespace

PortalSystemAppearance::PortalSystemAppearance(QObject* parent) : SystemAppearance(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return;
  }
  // Subscribing before the first reads keeps a change made in between from being missed.
  bus.connect(kPortalService, kPortalPath, kPortalSettings, "SettingChanged", this,
              SLOT(onSettingChanged(QDBusMessage)));
  read(kAppearanceGroup, "color-scheme");
  read(kGnomeGroup, "enable-animations");
}

bool PortalSystemAppearance::prefersDark() const {
  return envFlag("VANTOR_COLOR_SCHEME", "dark", "light").value_or(m_portalDark);
}

bool PortalSystemAppearance::reducedMotion() const {
  return envFlag("VANTOR_REDUCED_MOTION", "1", "0").value_or(m_portalReducedMotion);
}

// Comes from the environment alone; the portal is not asked, and changed() never announces it.
bool PortalSystemAppearance::highContrast() const {
  return envFlag("VANTOR_HIGH_CONTRAST", "1", "0").value_or(false);
}

void PortalSystemAppearance::read(const QString& group, const QString& key) {
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, "Read");
  call << group << key;
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, group, key] {
    // Deferred, because the watcher is still emitting finished() here. As a child of this object
    // it also goes away with it if no reply comes.
    watcher->deleteLater();
    QDBusPendingReply<QVariant> reply = *watcher;
    if (!reply.isError()) {
      apply(group, key, reply.value());
    }
  });
}

// The whole message: a slot typed (QString, QString, QDBusVariant) is never matched
// to the signal's "ssv" and the change would go unseen.
void PortalSystemAppearance::onSettingChanged(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  if (args.size() < 3) {
    return;
  }
  apply(args[0].toString(), args[1].toString(), args[2]);
}

void PortalSystemAppearance::apply(const QString& group, const QString& key, const QVariant& raw) {
  const QVariant value = unwrap(raw);
  // Starting from the cached pair lets a message about one setting leave the other as it was.
  bool dark = m_portalDark;
  bool reduced = m_portalReducedMotion;
  if (group == kAppearanceGroup && key == "color-scheme") {
    dark = value.toUInt() == 1;  // 1 prefers dark, 2 prefers light, 0 no preference
  } else if (group == kGnomeGroup && key == "enable-animations") {
    // The setting has the opposite sense: animations disabled means reduced motion.
    reduced = !value.toBool();
  } else {
    return;
  }
  if (dark == m_portalDark && reduced == m_portalReducedMotion) {
    return;
  }
  // Both values are stored before the signal, so a slot calling the getters sees the new state,
  // unless an environment variable overrides it.
  m_portalDark = dark;
  m_portalReducedMotion = reduced;
  emit changed();
}

}  // namespace vantor
