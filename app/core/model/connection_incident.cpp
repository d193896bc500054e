/*
 * Turns an incident into text by dispatching on the variant's current alternative; only a tunnel
 * drop adds data, its hint.
 */
#include "core/model/connection_incident.h"

namespace vantor {

QString toString(const ConnectionIncident& incident) {
  struct Visitor {
    QString operator()(const TunnelCameUpIncident&) const { return QStringLiteral("TunnelCameUpIncident()"); }
    QString operator()(const TunnelDroppedIncident& i) const {
      return QStringLiteral("TunnelDroppedIncident(") + enumName(i.hint) + u')';
    }
    QString operator()(const ReconnectPausedIncident&) const { return QStringLiteral("ReconnectPausedIncident()"); }
    QString operator()(const UserStoppedIncident&) const { return QStringLiteral("UserStoppedIncident()"); }
  };
  // The visitor needs an overload for every alternative, so extending the variant without adding
  // one here stops compilation.
  return std::visit(Visitor{}, incident);
}

}  // namespace vantor
