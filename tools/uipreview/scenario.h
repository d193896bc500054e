#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/engine/engine_event.h"
#include "core/engine/engine_state.h"
#include "core/model/latency_view.h"
#include "core/model/retest_one.h"
#include "core/model/traffic_series.h"
#include "core/model/connection_check_report.h"
#include "core/update/update_control.h"

namespace vantor::preview {

// A sample engine's state and the events it sends once the window shows, read from a
// scenario file of tests/data/ui.
struct Scenario {
  EngineState state;
  QList<EngineEvent> events;
  LatencyView latency;
  TrafficSeries traffic;
  QStringList expanded;                   // subscription ids whose groups start open
  std::optional<RetestNote> retestNote;   // what every single-server retest answers
  QString qrLink;                         // what every QR image reads as
  QString ruleSaveFailure;                // the core text every rule save fails with
  std::optional<int> proxyPort;
  QString kernelVersion;
  QString diagnosticText;
  // With an update section the preview runs a sample update center in this state.
  std::optional<UpdateState> update;
  // The report every connection check the preview runs ends on; none: checks stay running.
  std::optional<ConnectionCheckReport> checkReport;
};

// The scenario in `path`, relative times counted from `nowMs` (milliseconds since the
// epoch); an error text when the file cannot be read or is malformed.
std::optional<Scenario> loadScenario(const QString& path, qint64 nowMs, QString* error);

}  // namespace vantor::preview
