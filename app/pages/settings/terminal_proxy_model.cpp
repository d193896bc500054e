/*
 * Backs the terminal-proxy sheet: it derives the view from the controller afresh in each getter
 * and keeps only the shell names, a revision counter and the copy mark. Changes of the shell or
 * controller, and of the mark itself, all run through refresh, which updates that state before it
 * signals. copy takes a shell name, builds the command, hands it to the clipboard and reports the
 * outcome to the mark. Both a shell and a clipboard must be set before copy does anything.
 */
#include "terminal_proxy_model.h"

#include <QFontDatabase>

#include "l10n/app_language_locale.h"
#include "l10n/l10n.h"
#include "pages/settings/terminal_proxy_rules.h"
#include "state/vantor_controller.h"

namespace vantor {

namespace {

std::optional<TerminalProxyView> terminalViewOf(const VantorController* c, const ShellState* shell) {
  if (c == nullptr || shell == nullptr) return std::nullopt;
  return terminalProxyViewOf(c->phase(), c->connectionMethod(), shell->profile().platform(), c->localProxyPort(),
                             hostTerminals());
}

}  // namespace

TerminalProxyModel::TerminalProxyModel(QObject* parent) : QObject(parent) {}

// Defined here because the header only forward-declares TerminalProxyCopyMark, and unique_ptr
// needs the complete type to delete it.
TerminalProxyModel::~TerminalProxyModel() { close(); }

void TerminalProxyModel::setShell(ShellState* shell) {
  if (m_shell == shell) return;
  if (m_shell != nullptr) disconnect(m_shell, nullptr, this, nullptr);
  // Must come before m_shell changes, since controller() finds the old controller through it.
  if (VantorController* old = controller()) disconnect(old, nullptr, this, nullptr);
  m_shell = shell;
  // The mark holds a reference to the old controller's clock, so it goes with that controller. A
  // new shell therefore starts with nothing copied and no failure.
  m_mark.reset();
  if (VantorController* c = controller()) {
    connect(shell, &ShellState::changed, this, &TerminalProxyModel::refresh);
    connect(shell, &ShellState::layoutChanged, this, &TerminalProxyModel::refresh);
    for (const auto signal : {&VantorController::phaseChanged, &VantorController::connectionMethodChanged,
                              &VantorController::localProxyPortChanged}) {
      connect(c, signal, this, &TerminalProxyModel::refresh);
    }
    m_mark = std::make_unique<TerminalProxyCopyMark>(c->clock(), [this] { refresh(); });
  }
  refresh();
}

void TerminalProxyModel::refresh() {
  ++m_revision;
  QStringList names;
  const auto view = terminalViewOf(controller(), m_shell);
  if (view && view->port) {
    for (TerminalShell shell : view->shells) names.append(enumName(shell));
  }
  // Compared before the member is overwritten, and both signals follow the assignment, so handlers
  // already read the new names. If only the phase changes and the shells stay the same, changed
  // fires alone.
  const bool namesChanged = names != m_shellNames;
  m_shellNames = names;
  emit changed();
  if (namesChanged) emit shellNamesChanged();
}

void TerminalProxyModel::setClipboard(Clipboard* clipboard) {
  if (m_clipboard == clipboard) return;
  m_clipboard = clipboard;
  emit changed();
}

VantorController* TerminalProxyModel::controller() const {
  return m_shell != nullptr ? qobject_cast<VantorController*>(m_shell->controllerObject()) : nullptr;
}

bool TerminalProxyModel::hasView() const { return terminalViewOf(controller(), m_shell).has_value(); }

QString TerminalProxyModel::status() const {
  const auto view = terminalViewOf(controller(), m_shell);
  return view ? enumName(view->status) : QString();
}

bool TerminalProxyModel::showsCommands() const {
  const auto view = terminalViewOf(controller(), m_shell);
  // shellNames is filled whenever a port is known, even in tun mode; this status check is what
  // hides the commands there.
  return view && view->port && view->status != TerminalProxyStatus::notNeededInTun;
}

bool TerminalProxyModel::connected() const {
  return controller() != nullptr && controller()->phase() == ui::ConnectionPhase::connected;
}

QString TerminalProxyModel::address() const {
  const auto view = terminalViewOf(controller(), m_shell);
  return view ? view->address().value_or(QString()) : QString();
}

QString TerminalProxyModel::shellLabel(const QString& shell) const {
  const auto value = enumFromName<TerminalShell>(shell);
  if (!value || m_shell == nullptr) return {};
  return terminalShellLabel(VantorL10n::l10n(appLocale(m_shell->language())), *value);
}

QString TerminalProxyModel::command(const QString& shell) const {
  const auto value = enumFromName<TerminalShell>(shell);
  const auto view = terminalViewOf(controller(), m_shell);
  if (!value || !view || !view->port) return {};
  return TerminalProxyView::command(*value, *view->port).value_or(QString());
}

bool TerminalProxyModel::copied(const QString& shell) const {
  const auto value = enumFromName<TerminalShell>(shell);
  // Both sides are optionals, and two empty ones compare equal. Without the leading test of value,
  // an unknown shell name would count as copied whenever no mark is showing.
  return value && m_mark && m_mark->copiedShell() == value;
}

bool TerminalProxyModel::copyFailed() const { return m_mark && m_mark->copyFailed(); }

bool TerminalProxyModel::posix() const {
  const auto view = terminalViewOf(controller(), m_shell);
  // Reports the view's fixedPort flag, not whether the posix shell is offered. A Windows-layout
  // window on a POSIX machine offers that shell but gives false here.
  return view && view->fixedPort;
}

QStringList TerminalProxyModel::families() const {
  const auto view = terminalViewOf(controller(), m_shell);
  return terminalCommandFamilies(view ? view->shells : QList<TerminalShell>{});
}

QString TerminalProxyModel::fontFamily() const {
  const QStringList installed = QFontDatabase::families();
  for (const QString& family : families()) {
    // Case is ignored when matching, and the spelling from the preference list is returned. The
    // order of families decides, not the order of the installed fonts.
    if (installed.contains(family, Qt::CaseInsensitive)) return family;
  }
  return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

void TerminalProxyModel::copy(const QString& shellName) {
  const auto shell = enumFromName<TerminalShell>(shellName);
  const auto view = terminalViewOf(controller(), m_shell);
  // Everything is checked before the clipboard is touched, so a rejected call leaves both its
  // content and the copy mark unchanged.
  if (!shell || !view || !view->port || !m_mark || m_clipboard == nullptr) return;
  const auto command = TerminalProxyView::command(*shell, *view->port);
  if (!command) return;
  // The mark calls back into refresh, which raises the revision and makes bindings ask copied and
  // copyFailed again.
  m_mark->recordCopy(*shell, m_clipboard->copy(*command));
}

void TerminalProxyModel::close() {
  if (m_mark) m_mark->close();
}

}  // namespace vantor
