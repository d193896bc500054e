#pragma once

#include <QList>

#include "core/model/tray_labels.h"

namespace vantor {

class AppLocalizations;

// The tray and window texts for the host in the catalogue's language. With the macOS
// flag the status and disconnect texts are the macOS ones and the main menu's labels
// travel along; without it the menu map is empty. Pure.
TrayLabels nativeLabelsFor(const AppLocalizations& l10n, bool macOS);

// The 51 labels of the macOS main menu, menu key to text, in menu order.
QList<TrayLabels::Entry> macMainMenuLabels(const AppLocalizations& l10n);

}  // namespace vantor
