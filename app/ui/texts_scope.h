#pragma once

#include <optional>

#include "l10n/ui_locale.h"

class QObject;

namespace vantor {

class AppLocalizations;

// The catalogue of a `Texts` object handed to a page's C++ view (the Simplified
// Chinese one when `texts` is not one), and the locale core texts are translated to.
const AppLocalizations& textsL10n(const QObject* texts);
std::optional<UiLocale> textsScope(const QObject* texts);

}  // namespace vantor
