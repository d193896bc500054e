#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/model/node_entry.h"
#include "core/model/outbounds_text.h"

namespace vantor {

// A subscription text turned into nodes and their outbound list.
struct ParsedSubscription {
  QList<NodeEntry> nodes{};
  OutboundsText outboundsJson{};  // the outbound list as JSON text
  QStringList notices{};    // notes about the import
  QStringList warnings{};   // import warnings

  bool operator==(const ParsedSubscription&) const = default;
};

}  // namespace vantor
