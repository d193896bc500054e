#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <concepts>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "core/contracts/connection_check_context.h"
#include "core/contracts/tunnel_platform_records.h"
#include "core/model/check_row.h"
#include "core/model/clock_reading.h"
#include "core/model/connection_check_report.h"
#include "core/model/connection_snapshot.h"
#include "core/model/enum_text.h"
#include "core/model/network_snapshot.h"
#include "core/model/subscription_fetch_exception.h"
#include "core/model/subscription_user_info.h"
#include "core/model/time_point.h"
#include "core/model/vantor_failure.h"

namespace vantor {

// The four slots of a check, in the order of the report's rows.
enum class CheckSlot { localNetwork, subscriptions, currentNode, proxy };

template <>
struct EnumNames<CheckSlot> {
  static constexpr std::string_view type = "CheckSlot";
  static constexpr std::array<std::string_view, 4> names{"localNetwork", "subscriptions", "currentNode", "proxy"};
};

// The check's own fetch of the subscription: what it returned…
struct SubscriptionProbeFetched {
  std::optional<SubscriptionUserInfo> userInfo{};
  bool operator==(const SubscriptionProbeFetched&) const = default;
};
// …or how it failed.
struct SubscriptionProbeFailed {
  FetchFailureKind kind = FetchFailureKind::transport;
  std::optional<int> status{};
  bool certificateDate = false;  // the server's certificate looked expired: the device date is off
  bool operator==(const SubscriptionProbeFailed&) const = default;
};
using SubscriptionProbeOutcome = std::variant<SubscriptionProbeFetched, SubscriptionProbeFailed>;

// What a line test measured: tag → ms, and the tags that were tried…
struct LineResults {
  QMap<QString, int> ms{};
  QStringList tested{};
  bool operator==(const LineResults&) const = default;
};
// …or that no measurement could be made.
struct LineTestFailed {
  bool operator==(const LineTestFailed&) const = default;
};
using LineMeasurement = std::variant<LineResults, LineTestFailed>;

// The named inputs of the current line's row beyond the facts.
struct LineRowInputs {
  std::optional<LineMeasurement> measurement{};
  std::optional<ClockReading> clock{};
  bool certificateDateSeen = false;
  bool localNetworkPassed = true;
  std::optional<bool> targetTimeSensitive{};  // none: unknown
};

// One reachability request through the running tunnel.
enum class AccessOutcome { ok, failed, timedOut };

template <>
struct EnumNames<AccessOutcome> {
  static constexpr std::string_view type = "AccessOutcome";
  static constexpr std::array<std::string_view, 3> names{"ok", "failed", "timedOut"};
};

// The fixed form of one row code: state and priority, and the patterns of
// the detail line, the advice and the short text ("{name}" placeholders).
struct CheckTemplate {
  CheckRowState state = CheckRowState::skipped;
  int priority = 0;
  QString title{};
  std::optional<QString> advice{};
  std::optional<QString> shortText{};

  bool operator==(const CheckTemplate&) const = default;
};

// A value filled into a placeholder: a text, or an integer in decimal.
struct CheckArg {
  CheckArg(QString value) : text(std::move(value)) {}  // NOLINT: implicit on purpose
  CheckArg(const char* value) : text(QString::fromUtf8(value)) {}  // NOLINT
  template <std::integral I>
  CheckArg(I value) : text(QString::number(value)) {}  // NOLINT
  QString text;
};
using CheckArgs = QHash<QString, CheckArg>;

// A row asked for with a code the table does not hold (a programming error).
class CheckArgumentError final : public std::invalid_argument {
 public:
  CheckArgumentError(QString argument, QString message, QString invalidValue)
      : std::invalid_argument((argument + QStringLiteral(": ") + message + QStringLiteral(" (") + invalidValue +
                               u')')
                                  .toStdString()),
        m_argument(std::move(argument)),
        m_message(std::move(message)),
        m_invalidValue(std::move(invalidValue)) {}

  const QString& argument() const { return m_argument; }
  const QString& message() const { return m_message; }
  const QString& invalidValue() const { return m_invalidValue; }

 private:
  QString m_argument;
  QString m_message;
  QString m_invalidValue;
};

// Row templates, texts and decision rules of the connection check. Static
// tables built once on first use; thread-safe after that.
class ConnectionCheckRules final {
 public:
  ConnectionCheckRules() = delete;

  // The 71 row templates by code, in table order.
  static const QList<QPair<QString, CheckTemplate>>& templates();
  // The row of `code` with its placeholders filled from `args`; a given
  // `advice` or `detail` is used as it is. Throws CheckArgumentError
  // ("code", "没有这个连接检查码") for a code outside the table.
  static CheckRow row(const QString& code, const CheckArgs& args = {},
                      const std::optional<QString>& advice = std::nullopt,
                      const std::optional<QString>& detail = std::nullopt);
  // Fills every "{word}" (ASCII word characters) whose word `args` holds, in
  // one pass: inserted values are not filled again.
  static QString fill(const QString& pattern, const CheckArgs& args);

  // The 14 Windows advice texts by the host's failure key, in table order.
  static const QList<QPair<QString, QString>>& windowsTexts();
  // The advice of a key of the table; none for a key outside it.
  static std::optional<QString> windowsText(const QString& key);

  // The node's protocol needs a correct device clock: "vmess", or
  // "shadowsocks"/"ss" with a "2022-…" method (or cipher when there is no method).
  static bool isTimeSensitiveOutbound(const nlohmann::ordered_json& outbound);

  // The refusal of a TUN start while another program's tunnel adapter is up,
  // naming the program when its name is known and not empty. Never fails.
  static QString windowsOtherVpnTunnel(const std::optional<QString>& programName);
  // Another program's tunnel adapter while quick mode runs; `programName` is not empty.
  static QString windowsOtherVpnQuick(const QString& programName);

  // Decisions. Pure: the time is passed in; dates use the local time zone.
  static CheckPhase checkPhaseOf(const ConnectionSnapshot& snapshot);
  static std::optional<FailureCode> lastFailureOf(const ConnectionSnapshot& snapshot);
  // The slot a failure of this code belongs to; none for codes of no slot.
  static std::optional<CheckSlot> failureSlot(FailureCode code);
  // `captiveHost` is the host of the captive-check address: a redirect there is no portal.
  static CheckRow localNetworkRow(PlatformKind kind, const std::optional<PhysicalProbeResult>& probe,
                                  const std::optional<NetworkSnapshot>& network, const QString& captiveHost);
  static CheckRow subscriptionRow(const CheckSubscriptionFacts& facts, TimePoint now,
                                  const std::optional<SubscriptionProbeOutcome>& outcome);
  // None for a cancelled probe.
  static std::optional<SubscriptionProbeFailed> probeOutcomeOfError(const std::exception_ptr& error);
  static bool shouldProbeSubscription(const CheckSubscriptionFacts& facts, bool alreadyProbed, bool escalation,
                                      std::optional<FailureCode> lastFailure, bool localNetworkFailed, TimePoint now,
                                      CheckPhase phase);
  static CheckRow lineRow(const CheckLineFacts& facts, bool localNetworkFailed, CheckPhase phase,
                          const LineRowInputs& inputs = {});
  static CheckRow proxyBusyRow(CheckPhase phase);
  // `conflictingApps` may hold empty names; they are skipped.
  static CheckRow proxyConnectedRow(const QStringList& conflictingApps, AccessOutcome domestic,
                                    const std::optional<QString>& localAdvice, AccessOutcome overseas,
                                    std::optional<bool> localNetworkPassed, bool systemProxyTakenOver);
  static CheckRow preflightRow(const TunnelPreflight& preflight, std::optional<FailureCode> lastFailure,
                               const std::optional<QString>& lastFailureText, TunnelMethod method, PlatformKind kind);
  // The target, then up to 2 lines of its subscription and the rest of 5
  // from others, each group in region preference order.
  static QStringList pickCandidates(const CheckLineFacts& facts);
  // bytes ÷ 2^30 to one decimal, halves away from zero; "12", "3.5".
  static QString gigabytes(qint64 bytes);
  // "2025-03-07", the local date.
  static QString localDate(TimePoint t);
};

}  // namespace vantor
