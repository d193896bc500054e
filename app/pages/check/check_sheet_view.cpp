/*
 * Maps an optional check report to the sheet's texts, rows and button state in the language of the
 * given scope. It tells three cases apart: no report yet, a check still going, and a check that is
 * over because its report is finished or its stream has ended. The checks behind the report are
 * not run here.
 */
#include "pages/check/check_sheet_view.h"

#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"

namespace vantor {

ConnectionCheckReport checkStartingReport() {
  const CheckRow running{CheckRowState::running, QString()};
  ConnectionCheckReport report;
  report.localNetwork = running;
  report.subscriptions = running;
  report.currentNode = running;
  report.proxy = running;
  report.pending = false;
  return report;
}

CheckSheetView checkSheetView(const std::optional<UiLocale>& scope, const std::optional<ConnectionCheckReport>& report,
                              bool streamEnded) {
  const AppLocalizations& l10n = VantorL10n::l10n(scope);
  CheckSheetView view;
  if (!report) {
    view.headline = l10n.checkIntro();
    view.rowValues = {l10n.checkWaiting(), l10n.checkWaiting(), l10n.checkWaiting()};
    view.button = l10n.checkStart();
    return view;
  }
  const bool done = report->finished() || streamEnded;
  const auto valueOf = [&](const CheckRow& row) {
    switch (row.state) {
      case CheckRowState::waiting:
        return l10n.checkWaiting();
      case CheckRowState::running:
        // A row the ended check never got to was not checked.
        return done ? l10n.checkWaiting() : l10n.checkRowChecking();
      // In the remaining states the row carries its own core text, which is translated here.
      default:
        return VantorL10n::coreText(scope, row.detail);
    }
  };
  view.rowValues = {valueOf(report->localNetwork), valueOf(report->subscriptions), valueOf(report->currentNode)};
  if (done) {
    // This fourth value is what showsProxyRow() detects by counting, so the two cases above must
    // keep to three.
    view.rowValues << valueOf(report->proxy);
    view.headline = VantorL10n::coreText(scope, report->summary());
    view.button = l10n.checkRerun();
  } else {
    view.headline = l10n.checkRunning();
    view.button = l10n.checkRowChecking();
    // CheckModel::start() tests this flag too, so it blocks a restart as well as greying the
    // button.
    view.buttonEnabled = false;
  }
  return view;
}

}  // namespace vantor
