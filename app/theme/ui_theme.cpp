/*
 * Turns the user's theme mode, the interface language, the text scale and the system's wishes into
 * the colours, fonts and text styles that QML reads. The retarget function picks the goal theme in
 * m_target; m_current holds the colours on show, blended from m_from while m_transition runs.
 * Colour getters in this code read m_current, whereas fonts come from m_target and switch at once.
 * Each change of state ends in the changed signal, which also advances the revision that invokable
 * bindings depend on.
 */
#include "theme/ui_theme.h"

#include <QQmlEngine>

#include "theme/system_appearance.h"

namespace vantor {

UiTheme::UiTheme(SystemAppearance& system, QObject* parent)
    : QObject(parent), m_system(system), m_target(VantorTheme::light()) {
  // An unset or unparsable variable leaves ok false, and zero or a negative number is refused, so
  // the scale then stays 1.0.
  bool ok = false;
  const double scale = qEnvironmentVariable("VANTOR_TEXT_SCALE").toDouble(&ok);
  if (ok && scale > 0) {
    m_textScale = scale;
  }
  m_transition.setStartValue(0.0);
  m_transition.setEndValue(1.0);
  m_transition.setDuration(kTransitionMs);
  connect(&m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant& t) {
    m_current = m_from.lerp(colorsOf(m_target), t.toDouble());
    emit changed();
  });
  connect(&system, &SystemAppearance::changed, this, [this] { retarget(true); });
  // Connected in the constructor, ahead of outside listeners: Qt runs direct connections in order,
  // so a binding woken by changed already reads the new revision.
  connect(this, &UiTheme::changed, this, [this] { ++m_revision; });
  retarget(false);
}

UiTheme* UiTheme::create(QQmlEngine* engine, QJSEngine*) {
  // The engine must carry this property before QML first asks for the singleton. C++ ownership
  // keeps the QML engine from deleting an object it did not create.
  auto* theme = engine->property("vantorTheme").value<UiTheme*>();
  QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
  return theme;
}

void UiTheme::setAppearance(Appearance appearance) {
  if (appearance == m_appearance) {
    return;
  }
  m_appearance = appearance;
  retarget(true);
}

void UiTheme::setLanguage(AppLanguage language) {
  if (language == m_language) {
    return;
  }
  m_language = language;
  // Only the font list differs between languages, so no colour transition is needed, but cached
  // fonts still name the old families.
  m_target = m_target.withLanguage(language);
  m_fonts.clear();
  emit changed();
}

void UiTheme::setTextScale(double scale) {
  if (scale <= 0 || scale == m_textScale) {
    return;
  }
  m_textScale = scale;
  m_fonts.clear();
  emit changed();
}

void UiTheme::seekTransition(int ms) {
  if (m_transition.state() == QAbstractAnimation::Running) {
    m_transition.setCurrentTime(ms);
  }
}

void UiTheme::retarget(bool animate) {
  const bool dark = m_appearance == Appearance::dark || (m_appearance == Appearance::system && m_system.prefersDark());
  const VantorTheme& next = dark ? VantorTheme::dark() : VantorTheme::light();
  // Compared before m_target is overwritten, otherwise the old look would be lost.
  const bool lookChanges = colorsOf(next) != colorsOf(m_target);
  m_target = next.withLanguage(m_language);
  m_fonts.clear();
  m_transition.stop();
  if (lookChanges && animate && !reducedMotion()) {
    // Starting from the colours on show lets a switch in mid-transition continue without a jump.
    m_from = m_current;
    m_transition.start();
    return;
  }
  m_current = colorsOf(m_target);
  emit changed();
}

QColor UiTheme::onPrimary() const { return m_current.dark ? QColor::fromRgb(0x152234) : QColor(Qt::white); }

QColor UiTheme::barrier() const {
  QColor c(Qt::black);
  c.setAlphaF(m_current.dark ? 0.5f : 0.24f);
  return c;
}

QColor UiTheme::chip() const { return m_current.dark ? QColor::fromRgb(0x454D59) : m_current.surface; }

QColor UiTheme::tone(const QString& tone, int) const {
  if (tone == QLatin1String("success")) return m_current.success;
  if (tone == QLatin1String("warning")) return m_current.warning;
  if (tone == QLatin1String("error")) return m_current.error;
  if (tone == QLatin1String("accent")) return m_current.accent;
  return m_current.secondaryText;
}

QColor UiTheme::buttonLabel(bool enabled, bool primary, bool destructive, int) const {
  if (!enabled) {
    return m_current.secondaryText;
  }
  if (primary) {
    return (!destructive && m_current.dark) ? QColor::fromRgb(0x152234) : QColor(Qt::white);
  }
  return destructive ? m_current.error : m_current.accent;
}

QColor UiTheme::buttonFill(bool enabled, bool primary, bool destructive, int) const {
  if (enabled && primary) {
    return destructive ? m_current.error : m_current.accent;
  }
  return m_current.subtleFill;
}

QFont UiTheme::font(double size, int weight, int) const {
  const int pixels = qMax(1, qRound(size * m_textScale));
  // Pixel size fills the high 32 bits and weight the low ones. Size 14 at scale 1.25 gives 17.5,
  // rounded to 18 pixels.
  const quint64 key = (quint64(quint32(pixels)) << 32) | quint32(weight);
  if (const auto known = m_fonts.constFind(key); known != m_fonts.cend()) return *known;
  QFont f;
  f.setFamilies(m_target.fontFamilies);
  f.setPixelSize(pixels);
  f.setWeight(static_cast<QFont::Weight>(weight));
  m_fonts.insert(key, f);
  return f;
}

bool UiTheme::reducedMotion() const { return m_system.reducedMotion(); }

bool UiTheme::highContrast() const { return m_system.highContrast(); }

UiTextStyle UiTheme::style(const VantorTextStyle& s) const {
  UiTextStyle out;
  out.font = font(s.size, s.weight);
  out.font.setLetterSpacing(QFont::AbsoluteSpacing, s.letterSpacing);
  // Uses the unrounded size: 14 at scale 1.25 with factor 1.45 gives 25.375.
  out.lineHeight = s.size * m_textScale * s.lineHeight;
  out.color = s.secondary ? m_current.secondaryText : m_current.text;
  return out;
}

}  // namespace vantor
