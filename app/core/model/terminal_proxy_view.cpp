/*
 * Decides what the terminal proxy view shows on each platform and builds the shell commands that
 * point a terminal at the local proxy. resolve picks status, port and shells; address and command
 * turn a port into text on 127.0.0.1.
 */
#include "core/model/terminal_proxy_view.h"

namespace vantor {

namespace {

bool validPort(int port) { return port >= 1 && port <= 65535; }

}  // namespace

std::optional<TerminalProxyView> TerminalProxyView::resolve(bool connected, bool isMacOS, bool isQuickMode,
                                                            bool isWindows, std::optional<int> localProxyPort) {
  const QList<TerminalShell> windowsShells = {TerminalShell::powerShell, TerminalShell::cmd};
  if (isWindows) {
    // The mode is checked before the connection, so outside quick mode the answer is the same
    // whether connected or not.
    if (!isQuickMode) return TerminalProxyView{TerminalProxyStatus::notNeededInTun, std::nullopt, windowsShells, false};
    if (!connected || !localProxyPort || !validPort(*localProxyPort)) {
      return TerminalProxyView{TerminalProxyStatus::needsConnection, std::nullopt, windowsShells, false};
    }
    return TerminalProxyView{TerminalProxyStatus::ready, localProxyPort, windowsShells, false};
  }
  if (isMacOS) {
    // localProxyPort is ignored here, and the fixed port is given even while disconnected.
    return TerminalProxyView{connected ? TerminalProxyStatus::ready : TerminalProxyStatus::needsConnection, kFixedPort,
                             {TerminalShell::posix}, true};
  }
  return std::nullopt;
}

std::optional<QString> TerminalProxyView::address() const {
  if (!port) return std::nullopt;
  return QStringLiteral("127.0.0.1:") + QString::number(*port);
}

std::optional<QString> TerminalProxyView::command(TerminalShell shell, int port) {
  // Ports outside 1 to 65535 give no command, so 0 never ends up in a proxy address.
  if (!validPort(port)) return std::nullopt;
  const QString p = QString::number(port);
  const QString u = QStringLiteral("http://127.0.0.1:") + p;
  switch (shell) {
    case TerminalShell::cmd:
      // The quotes enclose the whole assignment; without them cmd would take the space before "&"
      // into the value.
      return QStringLiteral("set \"HTTP_PROXY=") + u + QStringLiteral("\" & set \"HTTPS_PROXY=") + u + u'"';
    case TerminalShell::powerShell:
      return QStringLiteral("$env:HTTP_PROXY=\"") + u + QStringLiteral("\"; $env:HTTPS_PROXY=\"") + u + u'"';
    case TerminalShell::posix:
      return QStringLiteral("export https_proxy=") + u + QStringLiteral(" http_proxy=") + u +
             QStringLiteral(" all_proxy=socks5://127.0.0.1:") + p;
  }
  return std::nullopt;
}

}  // namespace vantor
