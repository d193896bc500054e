/*
 * Follows one connection check at a time and turns its reports into what the sheet displays.
 * start() takes a new run number, resets the state and subscribes to the controller's stream;
 * onReport() and onStreamEnded() then store what arrives and emit changed(). The displayed values
 * are not cached: each getter builds the view again from the shell's language, the last report and
 * the ended flag. Callbacks carry the number of the run they were made for, so a late one from an
 * earlier run is ignored.
 */
#include "check_model.h"

#include <memory>

#include "base/async/loop.h"
#include "l10n/app_language_locale.h"
#include "pages/check/check_sheet_view.h"
#include "state/vantor_controller.h"

namespace vantor {

namespace {

// Runs its action once the last listener copy holding it is gone: when the stream's
// publisher drops the stream (ended or failed), or when the sheet stops listening.
struct StreamEndWatch {
  std::function<void()> ended;
  ~StreamEndWatch() {
    // Posted rather than called here, so the action does not run in the middle of whatever
    // releases the last copy, such as the reset in close().
    if (ended) postToLoop(std::move(ended));
  }
};

}  // namespace

CheckModel::CheckModel(QObject* parent) : QObject(parent) {}

CheckModel::~CheckModel() {
  close();
  // Dropping the listener in close() can post an end action; once the lifetime has ended, that
  // action finds its token expired and leaves the destroyed object alone.
  m_lifetime.end();
}

void CheckModel::setShell(ShellState* shell) {
  if (m_shell == shell) return;
  if (m_shell != nullptr) disconnect(m_shell, nullptr, this, nullptr);
  m_shell = shell;
  if (shell != nullptr) connect(shell, &ShellState::changed, this, &CheckModel::changed);
  emit changed();
}

namespace {

CheckSheetView checkViewOf(const ShellState* shell, const std::optional<ConnectionCheckReport>& report, bool ended) {
  const std::optional<UiLocale> scope =
      shell != nullptr ? std::optional<UiLocale>(appLocale(shell->language())) : std::nullopt;
  return checkSheetView(scope, report, ended);
}

}  // namespace

QString CheckModel::headline() const { return checkViewOf(m_shell, m_report, m_streamEnded).headline; }
QStringList CheckModel::rowValues() const { return checkViewOf(m_shell, m_report, m_streamEnded).rowValues; }
bool CheckModel::showsProxyRow() const { return checkViewOf(m_shell, m_report, m_streamEnded).showsProxyRow(); }
QString CheckModel::button() const { return checkViewOf(m_shell, m_report, m_streamEnded).button; }
bool CheckModel::buttonEnabled() const { return checkViewOf(m_shell, m_report, m_streamEnded).buttonEnabled; }

void CheckModel::start() {
  auto* controller = m_shell != nullptr ? qobject_cast<VantorController*>(m_shell->controllerObject()) : nullptr;
  // The button is disabled exactly while a check runs, so this one test also keeps a second check
  // from starting over it.
  if (controller == nullptr || !buttonEnabled()) return;
  const quint64 run = ++m_run;
  // If this releases the old watch, its posted end still carries the old number, say 1 against an
  // m_run of 2, and cannot end the new check.
  m_listening.reset();
  m_report = checkStartingReport();
  m_streamEnded = false;
  emit changed();

  const LifetimeToken life = m_lifetime.token();
  // The listener shares the watch; this local copy holds it until start() returns, so even a
  // stream that ends at once reports its end only after m_listening is set.
  auto watch = std::make_shared<StreamEndWatch>();
  watch->ended = [this, life, run] {
    if (!life.expired()) onStreamEnded(run);
  };
  // The stream is only listened to, never kept: its end is the publisher letting go.
  CheckReportStream stream = controller->runConnectionCheck();
  m_listening = stream->subscribe([this, life, run, watch](const ConnectionCheckReport& report) {
    if (!life.expired()) onReport(run, report);
  });
}

void CheckModel::close() {
  ++m_run;
  m_listening.reset();
}

void CheckModel::onReport(quint64 run, const ConnectionCheckReport& report) {
  if (run != m_run) return;
  m_report = report;
  emit changed();
}

void CheckModel::onStreamEnded(quint64 run) {
  if (run != m_run || m_streamEnded) return;
  m_streamEnded = true;
  emit changed();
}

}  // namespace vantor
