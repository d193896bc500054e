#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QObject>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include "core/model/app_language.h"
#include "core/model/app_preferences.h"
#include "theme/control_colors.h"
#include "theme/vantor_theme.h"

class QJSEngine;
class QQmlEngine;

namespace vantor {

class SystemAppearance;

// One text style ready for a QML Text: the font (family list, scaled pixel size,
// weight, letter spacing), the line height in pixels and the colour.
struct UiTextStyle {
  Q_GADGET
  Q_PROPERTY(QFont font MEMBER font CONSTANT)
  Q_PROPERTY(double lineHeight MEMBER lineHeight CONSTANT)
  Q_PROPERTY(QColor color MEMBER color CONSTANT)

 public:
  QFont font;
  double lineHeight = 0;
  QColor color;
};

// The theme as QML reads it, one object per engine: the current colour set (animated
// between looks), the text styles for the interface language and text scale, and the
// system's reduced-motion and high-contrast wishes. Everything notifies `changed`.
class UiTheme final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Theme)
  QML_SINGLETON
  Q_PROPERTY(QColor background READ background NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  Q_PROPERTY(QColor text READ text NOTIFY changed)
  Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY changed)
  Q_PROPERTY(QColor border READ border NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)
  Q_PROPERTY(QColor success READ success NOTIFY changed)
  Q_PROPERTY(QColor error READ error NOTIFY changed)
  Q_PROPERTY(QColor subtleFill READ subtleFill NOTIFY changed)
  Q_PROPERTY(QColor sidebar READ sidebar NOTIFY changed)
  Q_PROPERTY(QColor selectedFill READ selectedFill NOTIFY changed)
  Q_PROPERTY(QColor muted READ muted NOTIFY changed)
  Q_PROPERTY(QColor warning READ warning NOTIFY changed)
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
  Q_PROPERTY(QColor barrier READ barrier NOTIFY changed)
  Q_PROPERTY(QColor chip READ chip NOTIFY changed)
  Q_PROPERTY(QColor switchOffTrack READ switchOffTrack NOTIFY changed)
  Q_PROPERTY(QColor switchOffOutline READ switchOffOutline NOTIFY changed)
  Q_PROPERTY(QColor switchOffThumb READ switchOffThumb NOTIFY changed)
  Q_PROPERTY(QColor switchOnTrack READ switchOnTrack NOTIFY changed)
  Q_PROPERTY(QColor switchOnThumb READ switchOnThumb NOTIFY changed)
  Q_PROPERTY(QColor fieldFill READ fieldFill NOTIFY changed)
  Q_PROPERTY(QColor fieldOutline READ fieldOutline NOTIFY changed)
  Q_PROPERTY(QColor fieldFocusOutline READ fieldFocusOutline NOTIFY changed)
  Q_PROPERTY(QColor fieldErrorOutline READ fieldErrorOutline NOTIFY changed)
  Q_PROPERTY(QColor tooltipBackground READ tooltipBackground NOTIFY changed)
  Q_PROPERTY(QColor tooltipText READ tooltipText NOTIFY changed)
  Q_PROPERTY(int tooltipDelay READ tooltipDelay CONSTANT)
  Q_PROPERTY(int iconSize READ iconSize CONSTANT)
  Q_PROPERTY(vantor::UiTextStyle headlineMedium READ headlineMedium NOTIFY changed)
  Q_PROPERTY(vantor::UiTextStyle titleLarge READ titleLarge NOTIFY changed)
  Q_PROPERTY(vantor::UiTextStyle titleMedium READ titleMedium NOTIFY changed)
  Q_PROPERTY(vantor::UiTextStyle bodyLarge READ bodyLarge NOTIFY changed)
  Q_PROPERTY(vantor::UiTextStyle bodyMedium READ bodyMedium NOTIFY changed)
  Q_PROPERTY(vantor::UiTextStyle bodySmall READ bodySmall NOTIFY changed)
  Q_PROPERTY(vantor::UiTextStyle labelLarge READ labelLarge NOTIFY changed)
  Q_PROPERTY(double textScale READ textScale NOTIFY changed)
  Q_PROPERTY(bool reducedMotion READ reducedMotion NOTIFY changed)
  Q_PROPERTY(bool highContrast READ highContrast NOTIFY changed)
  Q_PROPERTY(int motionMs READ motionMs NOTIFY changed)
  // Counts changes. A QML binding that calls an invokable below passes it as the last
  // argument, which makes the binding follow the theme.
  Q_PROPERTY(int revision READ revision NOTIFY changed)

 public:
  static constexpr int kTransitionMs = 200;

  // Follows `system` for the system mode and its motion and contrast wishes; the
  // appearance object must outlive this one. Starts in the light look, unanimated.
  explicit UiTheme(SystemAppearance& system, QObject* parent = nullptr);

  // The engine's theme as QML's singleton `Theme` (see installUiContext).
  static UiTheme* create(QQmlEngine* engine, QJSEngine*);

  // The user's theme mode; a change of look animates over 200 ms, at once under
  // reduced motion.
  void setAppearance(Appearance appearance);
  Appearance appearance() const { return m_appearance; }
  // The language whose font list the text styles use.
  void setLanguage(AppLanguage language);
  // The text scale s (1 by default; VANTOR_TEXT_SCALE overrides the start value).
  void setTextScale(double scale);

  const VantorColors& colors() const { return m_current; }
  const VantorTheme& target() const { return m_target; }
  const QVariantAnimation& transition() const { return m_transition; }
  // Moves a running transition to `ms` after its start (tests and pictures).
  void seekTransition(int ms);

  QColor background() const { return m_current.background; }
  QColor surface() const { return m_current.surface; }
  QColor text() const { return m_current.text; }
  QColor secondaryText() const { return m_current.secondaryText; }
  QColor border() const { return m_current.border; }
  QColor accent() const { return m_current.accent; }
  QColor success() const { return m_current.success; }
  QColor error() const { return m_current.error; }
  QColor subtleFill() const { return m_current.subtleFill; }
  QColor sidebar() const { return m_current.sidebar; }
  QColor selectedFill() const { return m_current.selectedFill; }
  QColor muted() const { return m_current.muted; }
  QColor warning() const { return m_current.warning; }
  bool dark() const { return m_current.dark; }
  QColor onPrimary() const;
  QColor barrier() const;
  QColor chip() const;
  // The colours of controls and their states (see VantorControlColors).
  VantorControlColors controls() const { return VantorControlColors::of(m_current); }
  QColor switchOffTrack() const { return controls().switchOffTrack; }
  QColor switchOffOutline() const { return controls().switchOffOutline; }
  QColor switchOffThumb() const { return controls().switchOffThumb; }
  QColor switchOnTrack() const { return controls().switchOnTrack; }
  QColor switchOnThumb() const { return controls().switchOnThumb; }
  QColor fieldFill() const { return controls().fieldFill; }
  QColor fieldOutline() const { return controls().fieldOutline; }
  QColor fieldFocusOutline() const { return controls().fieldFocusOutline; }
  QColor fieldErrorOutline() const { return controls().fieldErrorOutline; }
  QColor tooltipBackground() const { return m_target.tooltipBackground; }
  QColor tooltipText() const { return m_target.tooltipText; }
  int tooltipDelay() const { return m_target.tooltipDelayMs; }
  int iconSize() const { return m_target.iconSize; }

  UiTextStyle headlineMedium() const { return style(m_target.headlineMedium); }
  UiTextStyle titleLarge() const { return style(m_target.titleLarge); }
  UiTextStyle titleMedium() const { return style(m_target.titleMedium); }
  UiTextStyle bodyLarge() const { return style(m_target.bodyLarge); }
  UiTextStyle bodyMedium() const { return style(m_target.bodyMedium); }
  UiTextStyle bodySmall() const { return style(m_target.bodySmall); }
  UiTextStyle labelLarge() const { return style(m_target.labelLarge); }
  // A button's label and fill: disabled → secondary text on the subtle fill; primary →
  // white (#152234 for a non-destructive one in the dark look) on the base colour
  // (error when destructive, else accent); otherwise the base colour on the subtle fill.
  Q_INVOKABLE QColor buttonLabel(bool enabled, bool primary, bool destructive, int revision = 0) const;
  Q_INVOKABLE QColor buttonFill(bool enabled, bool primary, bool destructive, int revision = 0) const;
  // The colour of a tone: "success", "warning", "error", "accent"; anything else is the
  // secondary text colour.
  Q_INVOKABLE QColor tone(const QString& tone, int revision = 0) const;
  // A font of the interface's families at `size` scaled by the text scale.
  Q_INVOKABLE QFont font(double size, int weight = 400, int revision = 0) const;

  double textScale() const { return m_textScale; }
  bool reducedMotion() const;
  bool highContrast() const;
  // Length of the components' animations: `ms`, or 0 under reduced motion.
  Q_INVOKABLE int motion(int ms) const { return reducedMotion() ? 0 : ms; }
  int motionMs() const { return motion(kTransitionMs); }
  int revision() const { return m_revision; }

 signals:
  void changed();

 private:
  UiTextStyle style(const VantorTextStyle& s) const;
  void retarget(bool animate);

  SystemAppearance& m_system;
  Appearance m_appearance = Appearance::system;
  AppLanguage m_language = AppLanguage::simplifiedChinese;
  double m_textScale = 1.0;
  int m_revision = 0;
  VantorTheme m_target;
  // The fonts handed out, by pixel size and weight: one font object per kind shares the
  // font engine it resolved to, so a text made with it skips the lookup.
  mutable QHash<quint64, QFont> m_fonts;
  VantorColors m_from;
  VantorColors m_current;
  QVariantAnimation m_transition;
};

}  // namespace vantor
