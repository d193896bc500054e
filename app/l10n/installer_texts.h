#pragma once

#include "core/model/app_language.h"
#include "core/model/installer_texts.h"

namespace vantor {

class AppLocalizations;

// The installer's language tag ("zh-Hans" for system, else the language's code) and
// the catalogue's administrator prompt. Pure.
InstallerTexts installerTextsFor(AppLanguage language, const AppLocalizations& l10n);

}  // namespace vantor
