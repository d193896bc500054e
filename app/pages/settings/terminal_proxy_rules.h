#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "base/async/clock.h"
#include "core/model/terminal_proxy_view.h"
#include "models/interface_enums.h"
#include "ui/layout_profile.h"

namespace vantor {

class AppLocalizations;

// Which shell the terminals of the machine we run on speak.
enum class HostTerminals { windows, posix };

// The machine's own terminals, read once from the running system.
HostTerminals hostTerminals();

// The terminal-proxy view of the controller's state for a window of `platform`; none
// where the sheet is not offered. A Windows-layout window on a machine with POSIX
// terminals follows the Windows rules (quick mode, the real port) but offers the posix
// command, because PowerShell and cmd commands would run in no terminal there.
std::optional<TerminalProxyView> terminalProxyViewOf(ui::ConnectionPhase phase, ui::ConnectionMethod method,
                                                     VantorPlatform platform, std::optional<int> localProxyPort,
                                                     HostTerminals host = HostTerminals::windows);

// The one-line value of the settings row.
QString terminalProxyDetail(const AppLocalizations& l10n, const TerminalProxyView& view);

// The section label above a shell's command; "PowerShell" in every language.
QString terminalShellLabel(const AppLocalizations& l10n, TerminalShell shell);

// The fixed-pitch families of the address and command texts, in order of preference.
// The ones behind the two named families are installed here (scripts/setup), so a
// command never falls back to a proportional face.
QStringList terminalCommandFamilies(const QList<TerminalShell>& shells);

// The sheet's copy state: the shell copied last (shown as copied for 2 s after the
// last good copy) and whether the last copy failed.
class TerminalProxyCopyMark final {
 public:
  static constexpr std::chrono::milliseconds kMarkDuration{2000};

  // `changed` runs after every change of the state, also when the mark clears.
  TerminalProxyCopyMark(Clock& clock, std::function<void()> changed);

  // Records the outcome of putting `shell`'s command on the clipboard. A failed copy
  // leaves the mark and its timer alone.
  void recordCopy(TerminalShell shell, bool succeeded);
  // The sheet closed: no later change.
  void close();

  std::optional<TerminalShell> copiedShell() const { return m_copied; }
  bool copyFailed() const { return m_failed; }

 private:
  Clock& m_clock;
  std::function<void()> m_changed;
  std::optional<TerminalShell> m_copied;
  bool m_failed = false;
  bool m_closed = false;
  TimerHandle m_reset;
};

}  // namespace vantor
