#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "core/model/node_text_info.h"

namespace vantor {

// Reads remaining traffic, plan expiry and days to the next reset from
// informational node names. Stateless; never throws on any input.
class NodeTextInfoParser final {
 public:
  NodeTextInfoParser() = delete;

  // The first readable value of each kind, in name order; none when nothing was found.
  static std::optional<NodeTextInfo> parse(const QStringList& names);
  // "1,234.5 GB", "800 MiB", "0": bytes (every unit in powers of 1024), rounded
  // half up; a negative size with a unit is 0; a bare number other than 0, or
  // a result above the signed 64-bit range, is none.
  static std::optional<qint64> parseSize(const QString& text);
  // A long-term word ("永久", "never", …) or a date "2025-01-31",
  // "2025年1月31日", "2025/1/31 23:59"; none for anything else or a date
  // that is not in the calendar.
  static std::optional<NodeTextExpire> parseExpire(const QString& text);
  // "12", "12 天", "3 days": the reset days, or none.
  static std::optional<int> parseResetDays(const QString& text);
};

}  // namespace vantor
