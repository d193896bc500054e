#pragma once

#include <QList>
#include <QString>

#include "core/model/app_language.h"
#include "models/interface_enums.h"
#include "ui/layout_profile.h"

namespace vantor {

class AppLocalizations;

// The values the settings rows show and which rows a window has.

QString connectionMethodValue(const AppLocalizations& l10n, ui::ConnectionMethod method);
QString closeBehaviourValue(const AppLocalizations& l10n, bool keepRunningOnClose);
QString themeModeValue(const AppLocalizations& l10n, ui::ThemeMode mode);
QString ruleSourceValue(const AppLocalizations& l10n, ui::RuleSource source);

// The desktop card (start at login, auto-connect, close behaviour) exists on desktops only.
bool settingsHasDesktopGroup(VantorPlatform platform);
// Choosing the connection method is a Windows matter.
bool settingsHasMethodRow(VantorPlatform platform);

// The language sheet's entries, the follow-the-system entry first.
const QList<AppLanguage>& settingsLanguageChoices();

}  // namespace vantor
