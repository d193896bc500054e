#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <optional>
#include <stdexcept>

#include "core/model/check_row.h"

namespace vantor {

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
};

}  // namespace vantor
