/*
 * Maps an update state to the wording and decisions of the about sheet's version line and of the
 * update sheet. The functions keep nothing between calls, and several depend on the order of their
 * tests, since more than one flag can be set at once. UpdateSheetModel asks them again whenever
 * its getters are read.
 */
#include "pages/about/update_texts.h"

#include "core/model/app_info.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/update_figures.h"

namespace vantor {

int updatePercent(const UpdateState& state) {
  return state.offer ? downloadPercent(state.received, state.offer->release.size) : 0;
}

std::optional<QString> aboutVersionLine(const AppLocalizations& l10n, const UpdateState& state,
                                        bool afterManualCheck) {
  const bool offered = state.offer.has_value();
  // Tested before the phases, so an unfinished install outranks a ready package; once a new
  // install runs, its own text shows.
  if (state.unfinishedInstall && state.phase != UpdatePhase::installing) return l10n.updateFailedTitle();
  if (state.phase == UpdatePhase::downloading && offered) {
    return l10n.aboutUpdateDownloading(QString::number(updatePercent(state)));
  }
  if (state.phase == UpdatePhase::ready && offered) return l10n.updateReadyTitle();
  if (state.phase == UpdatePhase::installing) return l10n.updateInstalling();
  if (state.phase == UpdatePhase::available && offered) {
    return l10n.aboutUpdateAvailable(state.offer->release.version);
  }
  if (afterManualCheck) {
    // Checking comes before the result, so an earlier outcome is not shown while a new check runs.
    if (state.checking) return l10n.aboutUpdateChecking();
    if (state.manualResult == ManualCheckResult::upToDate) return l10n.aboutUpToDate();
    if (state.manualResult == ManualCheckResult::failed) return l10n.aboutCheckFailed();
    if (state.manualResult == ManualCheckResult::notConfigured) return l10n.aboutUpdatesNotConfigured();
  }
  return std::nullopt;
}

QString aboutVersionLineText(const AppLocalizations& l10n, const QString& versionName, const UpdateState& state,
                             bool afterManualCheck) {
  const auto status = aboutVersionLine(l10n, state, afterManualCheck);
  return status ? versionName + QStringLiteral(" · ") + *status : versionName;
}

bool aboutVersionLineAccented(const UpdateState& state) {
  return state.offer && (state.phase == UpdatePhase::available || state.phase == UpdatePhase::ready);
}

// Each "/" becomes three characters, so "a/b" grows from 3 to 5; the result is for display and no
// longer matches the real path.
QString withPathBreaks(const QString& text) {
  static const QString slash = QStringLiteral("\u200B/\u2060");  // zero-width space, "/", word joiner
  QString out = text;
  return out.replace(u'/', slash);
}

std::optional<QString> updateRefusal(const AppLocalizations& l10n, const UpdateState& state) {
  if (!state.refusedFolder) return std::nullopt;
  return l10n.updateFolderNotSafe(*state.refusedFolder);
}

VersionLinePress versionLinePress(bool updateSupported, const UpdateState& state) {
  if (!updateSupported) return state.refusedFolder ? VersionLinePress::openSheet : VersionLinePress::nothing;
  // An offer left over in the idle phase does not count: a tap then checks again instead of
  // opening the sheet.
  if (!state.offer || state.phase == UpdatePhase::idle) return VersionLinePress::check;
  return VersionLinePress::openSheet;
}

bool versionLineOpensOnPrompt(bool afterManualCheck, bool sheetOpen, const UpdateState& state) {
  // The state can change again while its prompt stands; the sheetOpen test keeps such a change
  // from asking for the sheet twice.
  return afterManualCheck && !sheetOpen && state.prompt.has_value();
}

QString aboutKernelLine(const AppLocalizations& l10n, const QString& kernelVersion) {
  return l10n.aboutKernelVersion(kernelDisplayVersion(kernelVersion).value_or(l10n.commonUnknown()));
}

QString updateSheetTitle(const AppLocalizations& l10n, const UpdateState& state) {
  if (state.needsPermission) return l10n.updatePermissionTitle();
  if (state.needsMeteredConsent) return l10n.updateMeteredTitle();
  // Comes before the missing offer, or a folder that keeps updates off would be titled as a failed
  // update.
  if (state.refusedFolder) return l10n.updateOffTitle();
  if (!state.offer) return l10n.updateFailedTitle();
  if (state.unfinishedInstall && state.phase != UpdatePhase::installing) return l10n.updateFailedTitle();
  if (state.phase == UpdatePhase::ready || state.phase == UpdatePhase::installing) return l10n.updateReadyTitle();
  return l10n.updateAvailableTitle(state.offer->release.version);
}

QString updateMainButtonLabel(const AppLocalizations& l10n, const UpdateState& state) {
  // The running phases outrank an error, so the retry label shows only when
  // updateMainButtonEnabled lets the button be pressed.
  if (state.phase == UpdatePhase::installing) return l10n.updateInstalling();
  if (state.phase == UpdatePhase::downloading) return l10n.updateDownloading(QString::number(updatePercent(state)));
  if (state.error) return l10n.updateRetry();
  return l10n.updateNow();
}

bool updateMainButtonEnabled(const UpdateState& state) {
  return state.phase != UpdatePhase::downloading && state.phase != UpdatePhase::installing;
}

// Closing neither postpones a forced offer nor sends it to the background. For an unforced one,
// downloading gives background, and a ready package gives postpone unless a prompt is still set,
// in which case closing leaves it alone.
UpdateSheetClosing updateSheetClosing(const UpdateState& state) {
  if (state.offer && state.offer->forced) return UpdateSheetClosing::nothing;
  if (state.phase == UpdatePhase::installing) return UpdateSheetClosing::nothing;
  if (state.phase == UpdatePhase::downloading) return UpdateSheetClosing::background;
  return state.prompt ? UpdateSheetClosing::nothing : UpdateSheetClosing::postpone;
}

}  // namespace vantor
