#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

#include "core/model/app_preferences.h"
#include "core/model/outbounds_text.h"

namespace vantor {

// What the engine prepares for a connection or a latency test.
struct PreparedConfig {
  RoutingMode routingMode = RoutingMode::rule;
  QByteArray configJson{};  // the kernel configuration document, UTF-8 as the kernel reads it
  OutboundsText outboundsJson{};  // the outbound list the document was built from
  QSet<QString> tags{};     // node tags present in it
  std::optional<qint64> clockOffsetMs{};
  // Changes whenever the rules that shaped the document change: "global", or
  // "rule|" + the rule book's signature.
  QString rulesSignature{};
  QString targetTag{};  // empty when none
  bool rulesetsReady = false;  // the built-in rule-set files were in place

  bool operator==(const PreparedConfig&) const = default;
};

}  // namespace vantor
