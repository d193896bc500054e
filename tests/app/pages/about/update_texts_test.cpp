/*
 * Checks the functions that turn an UpdateState into what the user reads and can do: the version
 * line, the sheet's title, its main button and what closing it means. Small builders make the
 * states, and tables pair each state with its expected result. Most expected texts come from the
 * same localizations the functions get, so these cases test which text is chosen; a few literals
 * pin the exact wording.
 */
#include <gtest/gtest.h>

#include <QTextBoundaryFinder>

#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "pages/about/update_texts.h"

namespace vantor {
namespace {

const AppLocalizations& en() { return lookupAppLocalizations(UiLocale(QStringLiteral("en"))); }

// Phase and offer are set independently, so a state can be idle and still carry an offer. The
// version is 0.4.0 throughout, and the texts that name a version are compared with it.
UpdateState offered(UpdatePhase phase, qint64 size = 1000, qint64 received = 0, bool forced = false) {
  UpdateState s;
  s.phase = phase;
  UpdateOffer offer;
  offer.release.version = QStringLiteral("0.4.0");
  offer.release.size = size;
  offer.forced = forced;
  s.offer = offer;
  s.received = received;
  return s;
}

// Ready on disk, but its install failed in this run.
UpdateState failedReady() {
  // Sets only the error, not unfinishedInstall. That keeps the ready texts in place, where the
  // same phase passed through unfinished() reads as failed.
  UpdateState s = offered(UpdatePhase::ready);
  s.error = QStringLiteral("没能启动安装程序，请稍后再试");
  return s;
}

// The old build runs again after its install was handed over.
UpdateState unfinished(UpdateState s) {
  // Takes any state by value, so the flag can be laid over each phase to see which of the two
  // wins.
  s.unfinishedInstall = true;
  s.error = QStringLiteral("新版本没能装好，已换回原来的版本，请稍后再试");
  return s;
}

// Fixes which text wins when several could apply. A running install beats everything, an
// unfinished install beats ready and available, and the result of a check shows only if the line
// itself asked for it.
TEST(UpdateTexts, VersionLine) {
  const auto& l = en();
  const QString v = QStringLiteral("0.3.5");
  UpdateState checking;
  checking.checking = true;
  UpdateState upToDate;
  upToDate.manualResult = ManualCheckResult::upToDate;
  UpdateState failed;
  failed.manualResult = ManualCheckResult::failed;
  UpdateState notConfigured;
  notConfigured.manualResult = ManualCheckResult::notConfigured;
  // Has a phase but no offer, so the installing text must not depend on one.
  UpdateState installing;
  installing.phase = UpdatePhase::installing;
  // The manual flag says whether the check was the line's own. In the download rows, 421 of 1000
  // bytes reads as 42 percent, and a size of 0 must give 0 instead of a division by zero.
  struct Case {
    const char* name;
    UpdateState state;
    bool manual;
    QString text;
  } cases[] = {
      {"idle", UpdateState{}, false, v},
      {"idle after a check", UpdateState{}, true, v},
      {"downloading", offered(UpdatePhase::downloading, 1000, 421), false, v + " · " + l.aboutUpdateDownloading("42")},
      {"downloading size 0", offered(UpdatePhase::downloading, 0, 500), false, v + " · " + l.aboutUpdateDownloading("0")},
      {"ready", offered(UpdatePhase::ready), false, v + " · " + l.updateReadyTitle()},
      {"ready, its install failed", failedReady(), false, v + " · " + l.updateReadyTitle()},
      {"the old build came back, before a check", unfinished(UpdateState{}), false, v + " · " + l.updateFailedTitle()},
      {"the old build came back, ready again", unfinished(offered(UpdatePhase::ready)), false, v + " · " + l.updateFailedTitle()},
      {"the old build came back, offered again", unfinished(offered(UpdatePhase::available)), false,
       v + " · " + l.updateFailedTitle()},
      {"the old build came back, another install runs", unfinished(offered(UpdatePhase::installing)), false,
       v + " · " + l.updateInstalling()},
      {"installing without offer", installing, false, v + " · " + l.updateInstalling()},
      {"available", offered(UpdatePhase::available), false, v + " · " + l.aboutUpdateAvailable("0.4.0")},
      {"checking, not the line's check", checking, false, v},
      {"checking", checking, true, v + " · " + l.aboutUpdateChecking()},
      {"up to date", upToDate, true, v + " · " + l.aboutUpToDate()},
      {"up to date, not the line's check", upToDate, false, v},
      {"check failed", failed, true, v + " · " + l.aboutCheckFailed()},
      {"not configured", notConfigured, true, v + " · " + l.aboutUpdatesNotConfigured()},
  };
  for (const auto& c : cases) EXPECT_EQ(aboutVersionLineText(l, v, c.state, c.manual), c.text) << c.name;
  // The table compares one lookup with another and would not notice a changed text, so these two
  // spell out the separator and the curly apostrophe.
  EXPECT_EQ(aboutVersionLineText(l, v, upToDate, true), QStringLiteral("0.3.5 · You’re up to date"));
  EXPECT_EQ(aboutVersionLineText(l, v, notConfigured, true), QStringLiteral("0.3.5 · Updates aren’t set up in this build"));
}

TEST(UpdateTexts, VersionLineAccentAndPress) {
  EXPECT_TRUE(aboutVersionLineAccented(offered(UpdatePhase::available)));
  EXPECT_TRUE(aboutVersionLineAccented(offered(UpdatePhase::ready)));
  EXPECT_FALSE(aboutVersionLineAccented(offered(UpdatePhase::downloading)));
  EXPECT_FALSE(aboutVersionLineAccented(UpdateState{}));

  // With the first argument false an available offer does not react to a press, while the refused
  // folder at the end of this test still opens the sheet.
  EXPECT_EQ(versionLinePress(false, offered(UpdatePhase::available)), VersionLinePress::nothing);
  EXPECT_EQ(versionLinePress(true, UpdateState{}), VersionLinePress::check);
  // The phase decides, not the offer: an idle state that holds one still starts a check.
  EXPECT_EQ(versionLinePress(true, offered(UpdatePhase::idle)), VersionLinePress::check);
  EXPECT_EQ(versionLinePress(true, offered(UpdatePhase::available)), VersionLinePress::openSheet);
  EXPECT_EQ(versionLinePress(true, offered(UpdatePhase::downloading)), VersionLinePress::openSheet);
  UpdateState refused;
  refused.refusedFolder = QStringLiteral("/home/u/.cache");
  EXPECT_EQ(versionLinePress(false, refused), VersionLinePress::openSheet);
}

TEST(UpdateTexts, AFolderThatKeepsUpdatesOffIsNamed) {
  UpdateState refused;
  refused.refusedFolder = QStringLiteral("/home/u/.cache");
  EXPECT_EQ(updateRefusal(en(), refused),
            QStringLiteral("In-app updates are off for safety: other accounts may be able to change the folder "
                           "/home/u/.cache. Make it yours and writable only by you, or download the new version "
                           "from the website."));
  // Without a refused folder there is no text at all, rather than an empty one.
  EXPECT_EQ(updateRefusal(en(), UpdateState{}), std::nullopt);
  // No update was tried: the title says updates are off.
  EXPECT_EQ(updateSheetTitle(en(), refused), QStringLiteral("In-app updates are off"));
  EXPECT_EQ(updateSheetTitle(lookupAppLocalizations(UiLocale(QStringLiteral("zh"))), refused),
            QStringLiteral("应用内更新已停用"));
}

// A path breaks before a "/", never after one: no line ends in a lone "/".
TEST(UpdateTexts, PathsBreakBeforeTheirSlashes) {
  // Walks the places where Qt would allow a line break and looks at the character before each. The
  // loop ends at -1 or at the end of the text, so a slash that closes the text does not count, and
  // at - 1 stays in range.
  const auto breaksAfterASlash = [](const QString& text) {
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    for (qsizetype at = lines.toNextBoundary(); at > 0 && at < text.size(); at = lines.toNextBoundary()) {
      if (text.at(at - 1) == u'/') return true;
    }
    return false;
  };
  const QString text = QStringLiteral("the folder /home/u/.cache.");
  // Shows that the plain text does break after a slash. Otherwise the check on the changed text
  // could pass without withPathBreaks doing anything.
  ASSERT_TRUE(breaksAfterASlash(text));
  QString shown = withPathBreaks(text);
  EXPECT_FALSE(breaksAfterASlash(shown));
  // Only zero width spaces and word joiners may have been added: with both removed the path is the
  // original again. remove() changes the string in place, so this comes after the break check.
  EXPECT_EQ(shown.remove(QChar(0x200B)).remove(QChar(0x2060)), text);
}

// The version is picked out of the longer core string without its "v". Text with no version in it,
// or no text, reads as unknown.
TEST(UpdateTexts, KernelLine) {
  const auto& l = en();
  EXPECT_EQ(aboutKernelLine(l, QStringLiteral("vantor-core v1.10.0 linux amd64")), l.aboutKernelVersion("1.10.0"));
  EXPECT_EQ(aboutKernelLine(l, QStringLiteral("garbage")), l.aboutKernelVersion(l.commonUnknown()));
  EXPECT_EQ(aboutKernelLine(l, QString()), l.aboutKernelVersion(l.commonUnknown()));
}

TEST(UpdateTexts, SheetTitle) {
  const auto& l = en();
  // Both needs are set at once, so the permission title has to win over the metered one.
  UpdateState permission = offered(UpdatePhase::available);
  permission.needsPermission = true;
  permission.needsMeteredConsent = true;
  UpdateState metered = offered(UpdatePhase::available);
  metered.needsMeteredConsent = true;
  UpdateState gone;
  // The error stands without an offer, which leaves the failed title as the one to show.
  gone.error = QStringLiteral("下载失败");
  EXPECT_EQ(updateSheetTitle(l, permission), l.updatePermissionTitle());
  EXPECT_EQ(updateSheetTitle(l, metered), l.updateMeteredTitle());
  EXPECT_EQ(updateSheetTitle(l, gone), l.updateFailedTitle());
  EXPECT_EQ(updateSheetTitle(l, offered(UpdatePhase::ready)), l.updateReadyTitle());
  EXPECT_EQ(updateSheetTitle(l, failedReady()), l.updateReadyTitle());
  // An unfinished install turns the ready title into the failed one, but not while another install
  // runs: that phase keeps the ready title with or without the flag.
  EXPECT_EQ(updateSheetTitle(l, unfinished(offered(UpdatePhase::ready))), l.updateFailedTitle());
  EXPECT_EQ(updateSheetTitle(l, unfinished(offered(UpdatePhase::installing))), l.updateReadyTitle());
  EXPECT_EQ(updateSheetTitle(l, offered(UpdatePhase::installing)), l.updateReadyTitle());
  EXPECT_EQ(updateSheetTitle(l, offered(UpdatePhase::downloading)), l.updateAvailableTitle("0.4.0"));
}

// An error on an available offer turns the button into a retry that can be pressed. While
// downloading or installing it only reports progress and is disabled: 84 of 200 bytes gives 42.
TEST(UpdateTexts, MainButton) {
  const auto& l = en();
  UpdateState failed = offered(UpdatePhase::available);
  failed.error = QStringLiteral("下载失败");
  struct Case {
    const char* name;
    UpdateState state;
    QString label;
    bool enabled;
  } cases[] = {
      {"available", offered(UpdatePhase::available), l.updateNow(), true},
      {"downloading", offered(UpdatePhase::downloading, 200, 84), l.updateDownloading("42"), false},
      {"installing", offered(UpdatePhase::installing), l.updateInstalling(), false},
      {"error", failed, l.updateRetry(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updateMainButtonLabel(l, c.state), c.label) << c.name;
    EXPECT_EQ(updateMainButtonEnabled(c.state), c.enabled) << c.name;
  }
}

// The first row and the prompted one share a phase, so the pending prompt alone turns postpone
// into nothing. Likewise, forced alone turns a download's background into nothing.
TEST(UpdateTexts, ClosingRule) {
  UpdateState prompted = offered(UpdatePhase::available);
  prompted.prompt = UpdatePrompt::available;
  struct Case {
    const char* name;
    UpdateState state;
    UpdateSheetClosing closing;
  } cases[] = {
      {"available", offered(UpdatePhase::available), UpdateSheetClosing::postpone},
      {"downloading", offered(UpdatePhase::downloading), UpdateSheetClosing::background},
      {"installing", offered(UpdatePhase::installing), UpdateSheetClosing::nothing},
      {"prompt pending", prompted, UpdateSheetClosing::nothing},
      {"forced, downloading", offered(UpdatePhase::downloading, 1000, 0, true), UpdateSheetClosing::nothing},
      {"offer gone", UpdateState{}, UpdateSheetClosing::postpone},
  };
  for (const auto& c : cases) EXPECT_EQ(updateSheetClosing(c.state), c.closing) << c.name;
}

}  // namespace
}  // namespace vantor
