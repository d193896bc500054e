#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

enum class TerminalShell { posix, powerShell, cmd };
enum class TerminalProxyStatus { ready, needsConnection, notNeededInTun };

template <>
struct EnumNames<TerminalShell> {
  static constexpr std::string_view type = "TerminalShell";
  static constexpr std::array<std::string_view, 3> names{"posix", "powerShell", "cmd"};
};
template <>
struct EnumNames<TerminalProxyStatus> {
  static constexpr std::string_view type = "TerminalProxyStatus";
  static constexpr std::array<std::string_view, 3> names{"ready", "needsConnection", "notNeededInTun"};
};

// The model behind the sheet of ready-made terminal proxy commands.
struct TerminalProxyView {
  static constexpr int kFixedPort = 12450;

  TerminalProxyStatus status = TerminalProxyStatus::needsConnection;
  std::optional<int> port{};  // the local proxy port
  QList<TerminalShell> shells{};  // to show, in order
  bool fixedPort = false;  // the built-in 12450 rather than the running quick-mode port

  bool operator==(const TerminalProxyView&) const = default;

  // The view for this platform and state, or none where the sheet is not offered.
  static std::optional<TerminalProxyView> resolve(bool connected, bool isMacOS, bool isQuickMode, bool isWindows,
                                                  std::optional<int> localProxyPort);
  // "127.0.0.1:<port>", or none without a port.
  std::optional<QString> address() const;
  // The command that points a shell at http://127.0.0.1:<port>; none for a
  // port outside 1–65535.
  static std::optional<QString> command(TerminalShell shell, int port);
};

}  // namespace vantor
