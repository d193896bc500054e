#pragma once

#include <QString>

#include <optional>

#include "core/update/update_control.h"

namespace vantor {

class AppLocalizations;

// The texts and decisions of the version line and the update sheet, as pure
// functions of the update state.

// The download progress of the state's offer, 0–100.
int updatePercent(const UpdateState& state);

// The status after the version name, or none; the manual check's outcome shows only
// while the line's own check is being followed. Until the user starts another
// install, one that the old build came back from is said first.
std::optional<QString> aboutVersionLine(const AppLocalizations& l10n, const UpdateState& state,
                                        bool afterManualCheck);
// "0.3.5", or "0.3.5 · " and the status.
QString aboutVersionLineText(const AppLocalizations& l10n, const QString& versionName, const UpdateState& state,
                             bool afterManualCheck);
// The line is in the accent colour while an offer waits to be taken.
bool aboutVersionLineAccented(const UpdateState& state);

// `text` with its paths set to break before a "/" and never after one: a
// line never ends in a lone "/". The marks added are invisible.
QString withPathBreaks(const QString& text);

// Why updates are off, naming the folder that keeps them off; none when they may run.
std::optional<QString> updateRefusal(const AppLocalizations& l10n, const UpdateState& state);

// Without updates the line does nothing, unless a folder keeps them off: the
// sheet then says why.
enum class VersionLinePress { nothing, check, openSheet };
VersionLinePress versionLinePress(bool updateSupported, const UpdateState& state);

// After the line's own check, a prompt the check raised opens the update sheet by
// itself, unless this line already has it open.
bool versionLineOpensOnPrompt(bool afterManualCheck, bool sheetOpen, const UpdateState& state);

// The kernel line of the about sheet, from the kernel's own version text.
QString aboutKernelLine(const AppLocalizations& l10n, const QString& kernelVersion);

// A ready package is ready, also after an install that failed in this run;
// only one the old build came back from says it did not finish.
QString updateSheetTitle(const AppLocalizations& l10n, const UpdateState& state);

// The update sheet's main button.
QString updateMainButtonLabel(const AppLocalizations& l10n, const UpdateState& state);
bool updateMainButtonEnabled(const UpdateState& state);

// What the sheet does to the offer once it has closed, whatever closed it.
enum class UpdateSheetClosing { nothing, background, postpone };
UpdateSheetClosing updateSheetClosing(const UpdateState& state);

}  // namespace vantor
