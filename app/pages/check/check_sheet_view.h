#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "core/model/connection_check_report.h"
#include "l10n/ui_locale.h"

namespace vantor {

// What the connection check sheet shows for its latest report.
struct CheckSheetView {
  QString headline;
  // The local network, subscriptions and current node rows, then the proxy row once
  // the check is done.
  QStringList rowValues;
  QString button;
  bool buttonEnabled = true;

  bool showsProxyRow() const { return rowValues.size() == 4; }
};

// The report a check starts from: every row running, nothing pending.
ConnectionCheckReport checkStartingReport();

// `report` is none before the first start. `streamEnded` is set once the check's
// stream has ended or failed: the check is then over for the sheet even when its
// last report was not finished (a check cancelled from elsewhere), so the sheet
// never stays stuck with its button disabled.
CheckSheetView checkSheetView(const std::optional<UiLocale>& scope, const std::optional<ConnectionCheckReport>& report,
                              bool streamEnded);

}  // namespace vantor
