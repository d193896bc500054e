#pragma once

#include <QString>

#include <optional>

#include "core/model/node_text_info.h"

namespace vantor {

// A subscription's usage status read from its body (a status line or
// informational node names).
struct SubscriptionStatusInfo {
  std::optional<qint64> uploadBytes{};
  std::optional<qint64> downloadBytes{};
  std::optional<qint64> totalBytes{};
  std::optional<qint64> remainingBytes{};
  std::optional<NodeTextExpire> expire{};
  std::optional<QString> remarks{};  // the title a remarks line gave

  bool operator==(const SubscriptionStatusInfo&) const = default;
  // "SubscriptionStatusInfo(up: …, down: …, total: …, remaining: …, expire: …, remarks: …)".
  QString toString() const;
};

}  // namespace vantor
