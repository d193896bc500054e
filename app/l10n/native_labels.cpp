/*
 * Copies texts from a catalogue into the label structure for the native tray, window and menu. The
 * macOS flag selects between platform wordings for some labels and decides whether the main menu's
 * entries are added. The labels are built anew on each call, so a change of language needs another
 * call to reach them.
 */
#include "l10n/native_labels.h"

#include "l10n/generated/app_localizations.h"

namespace vantor {

// Only the starting, stopping and failed-disconnect texts and the extra menu depend on the flag;
// the other labels come from the same catalogue entry on both platforms.
TrayLabels nativeLabelsFor(const AppLocalizations& l10n, bool macOS) {
  TrayLabels labels;
  labels.connect = l10n.trayConnect();
  labels.disconnect = l10n.trayDisconnect();
  labels.open = l10n.trayOpenApp();
  labels.subscriptions = l10n.navSubscriptions();
  labels.settings = l10n.navSettings();
  labels.quit = l10n.quitApp();
  labels.tooltip = l10n.appName();
  labels.statusRunning = l10n.statusConnected();
  // macOS shares the general connecting text here, while its stopping text below is an entry of
  // its own.
  labels.statusStarting = macOS ? l10n.statusConnecting() : l10n.nativeWinStatusStarting();
  labels.statusStopping = macOS ? l10n.nativeMacStatusStopping() : l10n.nativeWinStatusStopping();
  labels.statusStopped = l10n.statusDisconnected();
  // This text and the two close-hint texts come from the Windows entries even when the flag asks
  // for macOS, so editing those entries changes both label sets.
  labels.statusUnknown = l10n.nativeWinStatusUnknown();
  labels.disconnectFailed = macOS ? l10n.nativeMacDisconnectFailed() : l10n.nativeWinDisconnectFailed();
  labels.closeHintTitle = l10n.nativeWinCloseHintTitle();
  labels.closeHintBody = l10n.nativeWinCloseHintBody();
  // Filled without looking at the flag, so the macOS prompt is also present in the labels built
  // for other platforms.
  labels.helperInstallPrompt = l10n.nativeMacHelperInstallPrompt();
  // Left at its default without the flag, so a reader of the labels must accept a structure
  // without menu entries.
  if (macOS) labels.extraMenu = macMainMenuLabels(l10n);
  return labels;
}

// Pairs a fixed key with a translated text. The key is the same in every language and identifies
// the item, so it must not be translated or renamed on one side only; the text is what changes
// with the catalogue.
QList<TrayLabels::Entry> macMainMenuLabels(const AppLocalizations& l10n) {
  // The result is a list and not a map, which keeps the order written here. The settings and quit
  // items use their own menu texts, separate from the tray's entries of the same purpose, so
  // rewording one leaves the other as it was.
  return {
      {QStringLiteral("about"), l10n.macMenuAbout()},
      {QStringLiteral("settings"), l10n.macMenuSettings()},
      {QStringLiteral("services"), l10n.macMenuServices()},
      {QStringLiteral("hide"), l10n.macMenuHide()},
      {QStringLiteral("hideOthers"), l10n.macMenuHideOthers()},
      {QStringLiteral("showAll"), l10n.macMenuShowAll()},
      {QStringLiteral("quit"), l10n.macMenuQuit()},
      {QStringLiteral("edit"), l10n.macMenuEdit()},
      {QStringLiteral("undo"), l10n.macMenuUndo()},
      {QStringLiteral("redo"), l10n.macMenuRedo()},
      {QStringLiteral("cut"), l10n.macMenuCut()},
      {QStringLiteral("copy"), l10n.macMenuCopy()},
      {QStringLiteral("paste"), l10n.macMenuPaste()},
      {QStringLiteral("pasteAndMatchStyle"), l10n.macMenuPasteAndMatchStyle()},
      {QStringLiteral("delete"), l10n.macMenuDelete()},
      {QStringLiteral("selectAll"), l10n.macMenuSelectAll()},
      {QStringLiteral("find"), l10n.macMenuFind()},
      {QStringLiteral("findEllipsis"), l10n.macMenuFindEllipsis()},
      {QStringLiteral("findAndReplace"), l10n.macMenuFindAndReplace()},
      {QStringLiteral("findNext"), l10n.macMenuFindNext()},
      {QStringLiteral("findPrevious"), l10n.macMenuFindPrevious()},
      {QStringLiteral("useSelectionForFind"), l10n.macMenuUseSelectionForFind()},
      {QStringLiteral("jumpToSelection"), l10n.macMenuJumpToSelection()},
      {QStringLiteral("spellingAndGrammar"), l10n.macMenuSpellingAndGrammar()},
      {QStringLiteral("showSpellingAndGrammar"), l10n.macMenuShowSpellingAndGrammar()},
      {QStringLiteral("checkDocumentNow"), l10n.macMenuCheckDocumentNow()},
      {QStringLiteral("checkSpellingWhileTyping"), l10n.macMenuCheckSpellingWhileTyping()},
      {QStringLiteral("checkGrammarWithSpelling"), l10n.macMenuCheckGrammarWithSpelling()},
      {QStringLiteral("correctSpellingAutomatically"), l10n.macMenuCorrectSpellingAutomatically()},
      {QStringLiteral("substitutions"), l10n.macMenuSubstitutions()},
      {QStringLiteral("showSubstitutions"), l10n.macMenuShowSubstitutions()},
      {QStringLiteral("smartCopyPaste"), l10n.macMenuSmartCopyPaste()},
      {QStringLiteral("smartQuotes"), l10n.macMenuSmartQuotes()},
      {QStringLiteral("smartDashes"), l10n.macMenuSmartDashes()},
      {QStringLiteral("smartLinks"), l10n.macMenuSmartLinks()},
      {QStringLiteral("dataDetectors"), l10n.macMenuDataDetectors()},
      {QStringLiteral("textReplacement"), l10n.macMenuTextReplacement()},
      {QStringLiteral("transformations"), l10n.macMenuTransformations()},
      {QStringLiteral("makeUpperCase"), l10n.macMenuMakeUpperCase()},
      {QStringLiteral("makeLowerCase"), l10n.macMenuMakeLowerCase()},
      {QStringLiteral("capitalize"), l10n.macMenuCapitalize()},
      {QStringLiteral("speech"), l10n.macMenuSpeech()},
      {QStringLiteral("startSpeaking"), l10n.macMenuStartSpeaking()},
      {QStringLiteral("stopSpeaking"), l10n.macMenuStopSpeaking()},
      {QStringLiteral("view"), l10n.macMenuView()},
      {QStringLiteral("enterFullScreen"), l10n.macMenuEnterFullScreen()},
      {QStringLiteral("window"), l10n.macMenuWindow()},
      {QStringLiteral("minimize"), l10n.macMenuMinimize()},
      {QStringLiteral("zoom"), l10n.macMenuZoom()},
      {QStringLiteral("bringAllToFront"), l10n.macMenuBringAllToFront()},
      {QStringLiteral("help"), l10n.macMenuHelp()},
  };
}

}  // namespace vantor
