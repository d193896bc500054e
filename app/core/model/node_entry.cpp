/*
 * Classifies a node by its display name, not its tag, afresh on each call.
 */
#include "core/model/node_entry.h"

#include "core/model/informational_name_rule.h"

namespace vantor {

bool NodeEntry::informational() const { return InformationalNameRule::matches(displayName); }

QString NodeEntry::toString() const { return QStringLiteral("NodeEntry(") + tag + u')'; }

}  // namespace vantor
