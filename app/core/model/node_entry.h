#pragma once

#include <QList>
#include <QString>

#include "core/model/utf8_text.h"

namespace vantor {

// One node of a subscription as the interface shows it; its configuration
// lives in the subscription's outbound JSON.
struct NodeEntry {
  QString tag{};          // unique within the merged node list; never empty
  QString displayName{};  // the name shown to the user
  Utf8Text rawLink{};     // the share link the subscription listed, or empty

  bool operator==(const NodeEntry&) const = default;

  // The display name reports information (remaining traffic, expiry, …)
  // rather than a server.
  bool informational() const;
  // "NodeEntry(<tag>)".
  QString toString() const;
};

}  // namespace vantor
