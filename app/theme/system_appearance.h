#pragma once

#include <QObject>

class QDBusMessage;

namespace vantor {

// What the desktop asks of the interface's look: a dark or light scheme for the
// "follow system" theme mode, reduced motion and high contrast. `changed` fires when
// any of them changes while running. Main thread only.
class SystemAppearance : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual bool prefersDark() const = 0;
  virtual bool reducedMotion() const = 0;
  virtual bool highContrast() const = 0;

 signals:
  void changed();
};

// The desktop portal's settings over the session bus ("color-scheme", and GNOME's
// "enable-animations" when present); light, motion on and no high contrast where the
// portal does not answer. VANTOR_COLOR_SCHEME (dark|light), VANTOR_REDUCED_MOTION and
// VANTOR_HIGH_CONTRAST (1|0) override each value.
class PortalSystemAppearance final : public SystemAppearance {
  Q_OBJECT

 public:
  explicit PortalSystemAppearance(QObject* parent = nullptr);

  bool prefersDark() const override;
  bool reducedMotion() const override;
  bool highContrast() const override;

 private slots:
  void onSettingChanged(const QDBusMessage& message);

 private:
  void read(const QString& group, const QString& key);
  void apply(const QString& group, const QString& key, const QVariant& value);

  bool m_portalDark = false;
  bool m_portalReducedMotion = false;
};

}  // namespace vantor
