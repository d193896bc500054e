#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <functional>

#include "host/os/desktop_color_scheme.h"

namespace vantor::os {

// The desktop portal's "color-scheme" (org.freedesktop.appearance) on a session
// bus: read at start, followed through SettingChanged. Where no portal answers,
// the desktop says nothing (not light).
class PortalColorScheme final : public QObject, public DesktopColorScheme {
  Q_OBJECT

 public:
  // `bus` is the session bus unless a test passes its own.
  explicit PortalColorScheme(const QDBusConnection& bus);
  PortalColorScheme();

  bool PrefersLight() const override { return m_light; }
  void Watch(std::function<void()> changed) override { m_changed = std::move(changed); }

 private slots:
  void onSettingChanged(const QDBusMessage& message);

 private:
  void apply(const QVariant& value);

  bool m_light = false;
  std::function<void()> m_changed;
};

}  // namespace vantor::os
