/*
 * Holds the terminal-proxy rules that the settings row and the sheet share. terminalProxyViewOf
 * turns the controller's state into the arguments of TerminalProxyView::resolve, and the text
 * functions describe the resulting view. TerminalProxyCopyMark separately tracks the outcome of
 * copies, using a timer on the given clock and a callback for each change.
 */
#include "pages/settings/terminal_proxy_rules.h"

#include <QSysInfo>

#include "l10n/generated/app_localizations.h"

namespace vantor {

HostTerminals hostTerminals() {
  // Evaluated on the first call only. Any kernel type other than "winnt", such as "darwin" or
  // "linux", counts as posix.
  static const HostTerminals host =
      QSysInfo::kernelType() == QLatin1String("winnt") ? HostTerminals::windows : HostTerminals::posix;
  return host;
}

std::optional<TerminalProxyView> terminalProxyViewOf(ui::ConnectionPhase phase, ui::ConnectionMethod method,
                                                     VantorPlatform platform, std::optional<int> localProxyPort,
                                                     HostTerminals host) {
  if (platform == VantorPlatform::windows && host == HostTerminals::posix) {
    // Passes the same flags that a Windows window gets in the call below; only the shells and the
    // fixed-port flag are replaced afterwards.
    auto view = TerminalProxyView::resolve(phase == ui::ConnectionPhase::connected, false,
                                           method == ui::ConnectionMethod::quick, true, localProxyPort);
    if (view) {
      view->shells = {TerminalShell::posix};
      view->fixedPort = false;  // the fixed-port note belongs to the other system
    }
    return view;
  }
  return TerminalProxyView::resolve(phase == ui::ConnectionPhase::connected, platform == VantorPlatform::macos,
                                    method == ui::ConnectionMethod::quick, platform == VantorPlatform::windows,
                                    localProxyPort);
}

QString terminalProxyDetail(const AppLocalizations& l10n, const TerminalProxyView& view) {
  switch (view.status) {
    case TerminalProxyStatus::notNeededInTun:
      return l10n.terminalProxyTunSummary();
    case TerminalProxyStatus::ready:
      return view.address().value_or(QString());
    case TerminalProxyStatus::needsConnection:
      break;
  }
  // Still waiting for a connection: a known address is shown inside the after-connect text, and
  // without one the general text is used.
  const auto address = view.address();
  return address ? l10n.terminalProxyAddressAfterConnect(*address) : l10n.terminalProxyAfterConnect();
}

QString terminalShellLabel(const AppLocalizations& l10n, TerminalShell shell) {
  switch (shell) {
    case TerminalShell::powerShell:
      return QStringLiteral("PowerShell");
    case TerminalShell::cmd:
      return l10n.terminalProxyShellCmd();
    case TerminalShell::posix:
      break;
  }
  return l10n.terminalProxyShellPosix();
}

QStringList terminalCommandFamilies(const QList<TerminalShell>& shells) {
  const QString consolas = QStringLiteral("Consolas");
  const QString menlo = QStringLiteral("Menlo");
  // PowerShell among the shells puts Consolas first; any other list, including an empty one,
  // starts with Menlo.
  QStringList families = shells.contains(TerminalShell::powerShell) ? QStringList{consolas, menlo}
                                                                     : QStringList{menlo, consolas};
  families << QStringLiteral("DejaVu Sans Mono") << QStringLiteral("Noto Sans Mono")
           << QStringLiteral("Noto Sans Mono CJK SC");
  return families;
}

TerminalProxyCopyMark::TerminalProxyCopyMark(Clock& clock, std::function<void()> changed)
    : m_clock(clock), m_changed(std::move(changed)) {}

void TerminalProxyCopyMark::recordCopy(TerminalShell shell, bool succeeded) {
  if (m_closed) return;
  if (!succeeded) {
    // m_copied stays, so a failure within 2 s of a good copy shows both states at once. Only a
    // later good copy clears the failure; the timer does not.
    m_failed = true;
    if (m_changed) m_changed();
    return;
  }
  m_copied = shell;
  m_failed = false;
  // The new handle replaces that of an earlier copy, and the time counts from this one: good
  // copies at 0 and 1500 ms clear the mark at 3500 ms.
  m_reset = m_clock.singleShot(kMarkDuration, [this] {
    m_copied.reset();
    if (m_changed) m_changed();
  });
  if (m_changed) m_changed();
}

void TerminalProxyCopyMark::close() {
  // Nothing sets this back, so recordCopy is ignored for the rest of the object's life. Dropping
  // the timer handle runs no callback, and the copied and failed values stay as they were.
  m_closed = true;
  m_reset.reset();
}

}  // namespace vantor
