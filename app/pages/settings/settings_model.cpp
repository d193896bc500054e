/*
 * Feeds the settings screen from the shell's controller and passes the user's choices back to it.
 * Getters look the controller up on each call and give an empty string or false without one, apart
 * from the row checks that depend on the platform and the fixed language names. Every change,
 * whether of the shell or of the controller, ends in the single changed signal, which makes
 * bindings read the getters again. The commands emit nothing themselves: a new value shows up
 * through the controller signals connected in setShell.
 */
#include "settings_model.h"

#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "pages/settings/settings_rows.h"
#include "pages/settings/terminal_proxy_rules.h"
#include "state/vantor_controller.h"

namespace vantor {

namespace {

// Texts follow the language in effect in the shell. Without a shell they fall back to simplified
// Chinese, so callers always have a localization to read from.
const AppLocalizations& settingsL10n(const ShellState* shell) {
  return VantorL10n::l10n(appLocale(shell != nullptr ? shell->language() : AppLanguage::simplifiedChinese));
}

// Without a shell the platform counts as Windows, so hasDesktopGroup and hasMethodRow are both
// true until a shell is set.
VantorPlatform settingsPlatform(const ShellState* shell) {
  return shell != nullptr ? shell->profile().platform() : VantorPlatform::windows;
}

}  // namespace

SettingsModel::SettingsModel(QObject* parent) : QObject(parent) {}

void SettingsModel::setShell(ShellState* shell) {
  if (m_shell == shell) return;
  if (m_shell != nullptr) disconnect(m_shell, nullptr, this, nullptr);
  // controller() reads m_shell, so the old controller has to be disconnected before m_shell is
  // replaced. Done later, this would look up the new shell's controller and leave the old one
  // still triggering changed.
  if (VantorController* old = controller()) disconnect(old, nullptr, this, nullptr);
  m_shell = shell;
  if (shell != nullptr) {
    connect(shell, &ShellState::changed, this, &SettingsModel::changed);
    connect(shell, &ShellState::layoutChanged, this, &SettingsModel::changed);
  }
  if (VantorController* c = controller()) {
    // The braces form one initializer list, so the signals must all have the same member pointer
    // type; one with other parameters needs its own connect. A getter that starts to read another
    // controller property needs that property's signal here, or its binding goes stale.
    for (const auto signal :
         {&VantorController::themeModeChanged, &VantorController::languageChanged,
          &VantorController::ruleSourceChanged, &VantorController::connectionMethodChanged,
          &VantorController::phaseChanged, &VantorController::localProxyPortChanged,
          &VantorController::connectOnLaunchChanged, &VantorController::launchAtLoginChanged,
          &VantorController::keepRunningOnCloseChanged, &VantorController::notificationsEnabledChanged,
          &VantorController::notificationsDeniedChanged}) {
      connect(c, signal, this, &SettingsModel::changed);
    }
  }
  // Sent even when the new shell is null, so that bindings drop the values of the previous one.
  emit changed();
}

// Null when there is no shell, when the shell has been destroyed (QPointer clears itself) or when
// its controller object is of another type. The getters and commands below rely on this one check.
VantorController* SettingsModel::controller() const {
  return m_shell != nullptr ? qobject_cast<VantorController*>(m_shell->controllerObject()) : nullptr;
}

bool SettingsModel::hasDesktopGroup() const { return settingsHasDesktopGroup(settingsPlatform(m_shell)); }

bool SettingsModel::hasMethodRow() const { return settingsHasMethodRow(settingsPlatform(m_shell)); }

QString SettingsModel::methodValue() const {
  const VantorController* c = controller();
  return c != nullptr ? connectionMethodValue(settingsL10n(m_shell), c->connectionMethod()) : QString();
}

QString SettingsModel::closeValue() const {
  const VantorController* c = controller();
  return c != nullptr ? closeBehaviourValue(settingsL10n(m_shell), c->keepRunningOnClose()) : QString();
}

QString SettingsModel::themeValue() const {
  const VantorController* c = controller();
  return c != nullptr ? themeModeValue(settingsL10n(m_shell), c->themeMode()) : QString();
}

QString SettingsModel::languageValue() const {
  // The language in effect, never the follow-the-system entry.
  return m_shell != nullptr ? appLanguageLabel(m_shell->language(), settingsL10n(m_shell)) : QString();
}

QString SettingsModel::ruleSourceValue() const {
  const VantorController* c = controller();
  // The namespace is spelled out because the member of the same name hides the free function;
  // terminalProxyDetail below needs it for the same reason.
  return c != nullptr ? vantor::ruleSourceValue(settingsL10n(m_shell), c->ruleSource()) : QString();
}

namespace {

// Both terminal-proxy getters go through here, so the row is present exactly when there is a view
// to describe. A null shell never gets past the first check when called from this class, because
// controller() is then null too.
std::optional<TerminalProxyView> settingsTerminalView(const VantorController* c, const ShellState* shell) {
  if (c == nullptr) return std::nullopt;
  return terminalProxyViewOf(c->phase(), c->connectionMethod(), settingsPlatform(shell), c->localProxyPort(),
                             hostTerminals());
}

}  // namespace

bool SettingsModel::hasTerminalProxyRow() const { return settingsTerminalView(controller(), m_shell).has_value(); }

QString SettingsModel::terminalProxyDetail() const {
  const auto view = settingsTerminalView(controller(), m_shell);
  return view ? vantor::terminalProxyDetail(settingsL10n(m_shell), *view) : QString();
}

bool SettingsModel::launchAtLogin() const { return controller() != nullptr && controller()->launchAtLogin(); }
bool SettingsModel::autoConnect() const { return controller() != nullptr && controller()->connectOnLaunch(); }
bool SettingsModel::keepRunningOnClose() const {
  return controller() != nullptr && controller()->keepRunningOnClose();
}
bool SettingsModel::notificationsEnabled() const {
  return controller() != nullptr && controller()->notificationsEnabled();
}
bool SettingsModel::notificationsDenied() const {
  return controller() != nullptr && controller()->notificationsDenied();
}

QString SettingsModel::themeMode() const {
  return controller() != nullptr ? enumName(controller()->themeMode()) : QString();
}

// Reads the controller's stored choice, whereas languageValue reads the shell's effective
// language. With "system" stored and German in effect, this gives "system" and languageValue gives
// the label for German.
QString SettingsModel::language() const {
  return controller() != nullptr ? enumName(controller()->language()) : QString();
}

QString SettingsModel::connectionMethod() const {
  return controller() != nullptr ? enumName(controller()->connectionMethod()) : QString();
}

QStringList SettingsModel::languageNames() const {
  QStringList names;
  for (AppLanguage language : settingsLanguageChoices()) names.append(enumName(language));
  return names;
}

// A name that matches no AppLanguage gives an empty label.
QString SettingsModel::languageLabel(const QString& language) const {
  const auto value = enumFromName<AppLanguage>(language);
  return value ? appLanguageLabel(*value, settingsL10n(m_shell)) : QString();
}

void SettingsModel::chooseTheme(const QString& mode) {
  // An unknown name gives no value and the command is dropped, leaving the current theme in place.
  const auto value = enumFromName<ui::ThemeMode>(mode);
  if (controller() != nullptr && value) controller()->setThemeMode(*value);
}

void SettingsModel::chooseLanguage(const QString& language) {
  // The name goes on unparsed, unlike in chooseTheme, so handling an unknown language name is up
  // to the controller.
  if (controller() != nullptr) controller()->setLanguageName(language);
}

void SettingsModel::chooseConnectionMethod(const QString& method) {
  const auto value = enumFromName<ui::ConnectionMethod>(method);
  // The row check repeats the screen's own condition, so a call from QML on a platform without the
  // row cannot switch the method.
  if (controller() != nullptr && value && hasMethodRow()) controller()->setConnectionMethod(*value);
}

void SettingsModel::chooseKeepRunningOnClose(bool keep) {
  if (controller() != nullptr) controller()->setKeepRunningOnClose(keep);
}

void SettingsModel::setLaunchAtLogin(bool on) {
  if (controller() != nullptr) controller()->setLaunchAtLogin(on);
}

void SettingsModel::setAutoConnect(bool on) {
  if (controller() != nullptr) controller()->setAutoConnect(on);
}

void SettingsModel::setNotificationsEnabled(bool on) {
  if (controller() != nullptr) controller()->setNotificationsEnabled(on);
}

void SettingsModel::openNotificationSettings() {
  if (controller() != nullptr) controller()->openNotificationSettings();
}

}  // namespace vantor
