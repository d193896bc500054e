/*
 * Fetches the diagnostics text once through the shell's controller, cuts it into rows for a list,
 * and serves copy, export and a selection over those rows. readDiagnosticText hands the text to
 * onText, which cuts it directly or on a worker; both ways end in onLines. The coroutine callbacks
 * hold a bare pointer to the model, so a lifetime token guards each call.
 */
#include "diagnostics_model.h"

#include <QCoro/QCoroTask>

#include <limits>

#include "base/async/run_heavy.h"
#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "state/vantor_controller.h"

namespace vantor {

namespace {

// A request that throws reaches `done` as no value, which onText turns into the failed state. The
// token is checked after the wait, as the model may be gone by then.
QCoro::Task<void> readDiagnosticText(QCoro::Task<QString> request, LifetimeToken life,
                                     std::function<void(std::optional<QString>)> done) {
  std::optional<QString> text;
  try {
    text = co_await std::move(request);
  } catch (...) {
  }
  if (!life.expired()) done(std::move(text));
}

// Empty pieces are kept, so rows and line feeds stay in step: "a\nb\n" has two line feeds and
// gives three rows, the last one empty.
QVariantList diagnosticLines(const QString& text) {
  QVariantList rows;
  rows.reserve(text.count(u'\n') + 1);
  for (const QStringView line : QStringView(text).split(u'\n')) {
    rows.append(QVariant::fromValue(DiagnosticLine{line.toString()}));
  }
  return rows;
}

// The coroutine frame owns the text across the wait, so it is moved on only once the rows are
// back.
QCoro::Task<void> cutDiagnosticLines(QString text, LifetimeToken life,
                                     std::function<void(QString, QVariantList)> done) {
  QVariantList rows = co_await runHeavy(&diagnosticLines, text, kHeavyThreshold + 1);
  if (!life.expired()) done(std::move(text), std::move(rows));
}

}  // namespace

DiagnosticsModel::DiagnosticsModel(QObject* parent) : QObject(parent) {}

DiagnosticsModel::~DiagnosticsModel() { m_lifetime.end(); }

VantorController* DiagnosticsModel::controller() const {
  return m_shell != nullptr ? qobject_cast<VantorController*>(m_shell->controllerObject()) : nullptr;
}

void DiagnosticsModel::setShell(ShellState* shell) {
  if (m_shell == shell) return;
  if (m_shell != nullptr) disconnect(m_shell, nullptr, this, nullptr);
  // controller() reads m_shell, so the old controller has to be disconnected before m_shell is
  // replaced.
  if (VantorController* old = controller()) disconnect(old, nullptr, this, nullptr);
  m_shell = shell;
  VantorController* c = controller();
  if (c != nullptr) {
    connect(shell, &ShellState::changed, this, &DiagnosticsModel::changed);
    connect(c, &VantorController::kernelVersionChanged, this, &DiagnosticsModel::changed);
    connect(c, &VantorController::diagnosticsExported, this, &DiagnosticsModel::onExported);
  }
  emit changed();
  // Without a controller the flag stays clear, so a later shell can still make the one request.
  if (c != nullptr && !m_requested) {
    m_requested = true;
    readDiagnosticText(c->diagnosticText(), m_lifetime.token(),
                       [this](std::optional<QString> text) { onText(std::move(text)); });
  }
}

void DiagnosticsModel::setClipboard(Clipboard* clipboard) {
  if (m_clipboard == clipboard) return;
  m_clipboard = clipboard;
  emit changed();
}

void DiagnosticsModel::onText(std::optional<QString> text) {
  if (!text) {
    m_failed = true;
    emit changed();
    return;
  }
  // A short text is shown at once; a long one is cut into lines on a worker.
  if (text->size() <= kHeavyThreshold) {
    // Cut in a statement of its own: arguments are evaluated in no fixed order, so the move could
    // empty the text first.
    QVariantList rows = diagnosticLines(*text);
    onLines(std::move(*text), std::move(rows));
    return;
  }
  cutDiagnosticLines(std::move(*text), m_lifetime.token(),
                     [this](QString whole, QVariantList rows) { onLines(std::move(whole), std::move(rows)); });
}

// The emptiness check needs the text before it is moved away. The selection is dropped because its
// spots refer to the previous rows.
void DiagnosticsModel::onLines(QString text, QVariantList lines) {
  VantorController* c = controller();
  m_empty = c != nullptr && c->isDiagnosticTextEmpty(text);
  m_text = std::move(text);
  m_lines.setRows(std::move(lines));
  emit changed();
  clearSelection();
}

namespace {

std::optional<UiLocale> diagnosticsScope(const ShellState* shell) {
  return shell != nullptr ? std::optional<UiLocale>(appLocale(shell->language())) : std::nullopt;
}

}  // namespace

QString DiagnosticsModel::kernelLine() const {
  const AppLocalizations& l10n = VantorL10n::l10n(diagnosticsScope(m_shell));
  const QString version = controller() != nullptr ? controller()->kernelVersion() : QString();
  return l10n.diagKernel(version.isEmpty() ? l10n.commonUnknown() : version);
}

QString DiagnosticsModel::resultText() const {
  return m_result.isEmpty() ? QString() : VantorL10n::coreText(diagnosticsScope(m_shell), m_result);
}

QString DiagnosticsModel::errorText() const {
  return m_error.isEmpty() ? QString() : VantorL10n::coreText(diagnosticsScope(m_shell), m_error);
}

void DiagnosticsModel::copy() {
  if (!hasText() || m_clipboard == nullptr) return;
  if (!m_clipboard->copy(*m_text)) return;
  m_copied = true;
  emit changed();
}

void DiagnosticsModel::exportLog() {
  VantorController* c = controller();
  if (c == nullptr || !hasText() || m_exporting) return;
  m_exporting = true;
  m_result.clear();
  m_error.clear();
  emit changed();
  c->requestDiagnosticsExport();
}

void DiagnosticsModel::onExported(const QString& saved, const QString& error) {
  // The controller's signal reaches each connected model, so one not waiting for an export ignores
  // it.
  if (!m_exporting) return;
  m_exporting = false;
  m_result = saved;
  m_error = error;
  emit changed();
}

// In a row of 5 characters, offset 99 becomes 5 and -3 becomes 0; a row outside the list gives no
// spot.
std::optional<DiagnosticsModel::Spot> DiagnosticsModel::spotAt(int line, int offset) const {
  if (!hasText() || line < 0 || line >= m_lines.count()) return std::nullopt;
  const auto length = static_cast<int>(m_lines.get(line).value<DiagnosticLine>().line.size());
  return Spot{line, std::clamp(offset, 0, length)};
}

void DiagnosticsModel::setSelection(Spot anchor, Spot cursor) {
  if (anchor == m_anchor && cursor == m_cursor) return;
  m_anchor = anchor;
  m_cursor = cursor;
  emit selectionChanged();
}

void DiagnosticsModel::selectAt(int line, int offset, bool extend) {
  const std::optional<Spot> spot = spotAt(line, offset);
  if (!spot) return;
  // A plain press puts both ends on one spot, which counts as no selection until a drag moves the
  // cursor.
  setSelection(extend ? m_anchor : *spot, *spot);
}

void DiagnosticsModel::extendSelection(int line, int offset) {
  if (const std::optional<Spot> spot = spotAt(line, offset)) setSelection(m_anchor, *spot);
}

void DiagnosticsModel::selectAll() {
  const int last = m_lines.count() - 1;
  if (const std::optional<Spot> end = spotAt(last, std::numeric_limits<int>::max())) setSelection({}, *end);
}

void DiagnosticsModel::clearSelection() { setSelection({}, {}); }

// In "ab\ncde\nf", a selection from row 1 offset 1 to row 2 offset 1 starts at 3 + 1 = 4. The
// second search resumes at 4 - 1 = 3, the start of row 1, finds the line feed at 6 and ends at 7 +
// 1 = 8, giving "de\nf".
QString DiagnosticsModel::selectedText() const {
  if (!hasSelection() || !m_text) return {};
  // The lines are the text cut at each line feed, so a spot is found by counting them.
  const QString& text = *m_text;
  const auto position = [&text](Spot spot, qsizetype from, int fromLine) {
    qsizetype at = from;
    for (int line = fromLine; line < spot.line; ++line) at = text.indexOf(u'\n', at) + 1;
    return at + spot.offset;
  };
  // Spots compare by line, then by offset, so a backward drag is put in text order here.
  const Spot first = std::min(m_anchor, m_cursor);
  const Spot last = std::max(m_anchor, m_cursor);
  const qsizetype start = position(first, 0, 0);
  const qsizetype end = position(last, start - first.offset, first.line);
  return text.mid(start, end - start);
}

bool DiagnosticsModel::copySelection() {
  if (!hasSelection() || m_clipboard == nullptr) return false;
  return m_clipboard->copy(selectedText());
}

}  // namespace vantor
